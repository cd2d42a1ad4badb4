// Any pasted text is read or refused with a user-facing message; whatever is accepted is a
// fixed point of validation and expands within the limits on both systems. The first byte picks
// whether the rest is the whole text or a step list placed into a program, so the fuzzer reaches
// the step grammar without a seed corpus.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/runtime/programs.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  const unsigned mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool single = mode & 1, fences = mode & 2;
  std::string text;
  switch ((mode >> 2) % 3) {
    case 0:
      text = rest;
      break;
    case 1:
      text = R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":)" + rest + "}}";
      break;
    default:
      text = R"({"version":1,"app":"office","control":"top1","name":"P","steps":)" + rest + "}";
      break;
  }
  json::Value doc;
  try {
    doc = programs::read_document(text, fences, single);
  } catch (const ValidationError&) {
    return 0;
  }
  if (programs::validate(doc) != doc) std::abort();
  auto check = [](const json::Value& steps) {
    for (bool mac : {true, false}) {
      std::size_t n = programs::describe({{"steps", steps}}, mac).size();
      if (n == 0 || n > programs::MAX_ITEMS) std::abort();
    }
  };
  if (single) {
    check(doc["steps"]);
    if (programs::stored({{programs::identifier(doc), doc}}).size() != 1) std::abort();
  } else {
    for (const auto& [event, steps] : doc["events"].items()) check(steps);
  }
  return 0;
}
