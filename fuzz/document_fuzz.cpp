// Any stored bytes load or fail with the load message; a loaded document stores and loads back
// to itself. The first byte picks the system and whether the rest is the whole file or the value
// of one member of an otherwise valid document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/engine/document.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const bool mac = mode & 1;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const char* members[] = {"bindings", "aliases", "pending", "program", "macros"};
  std::string bytes;
  unsigned pick = (mode >> 1) % 6;
  if (pick == 0) {
    bytes = rest;
  } else {
    json::Value doc = document::defaults();
    doc.erase(members[pick - 1]);
    std::string text = json::dump(doc);
    bytes = text.substr(0, text.size() - 1) + ",\"" + members[pick - 1] + "\":" + rest + "}";
  }
  json::Value doc;
  try {
    doc = document::read(bytes, mac);
  } catch (const ValidationError& e) {
    if (!std::string_view(e.what()).starts_with("配置读取失败，已保留原文件。")) std::abort();
    return 0;
  }
  if (document::read(document::serialize(doc), mac) != doc) std::abort();
  return 0;
}
