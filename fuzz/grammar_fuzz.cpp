// Any text either parses or fails with a validation error; whatever parses and has a code decodes
// back to an action with the same code.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "base/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool mac : {false, true}) {
    std::optional<std::uint16_t> code;
    try {
      common::shortcut_parts(text, mac);
      code = common::qmk("key:" + text, mac);
    } catch (const ValidationError&) {
      continue;
    }
    if (!code) continue;
    auto action = common::decoded(*code, "top1", mac);
    if (!action || common::qmk(*action, mac) != code) std::abort();
  }
  return 0;
}
