// The reader accepts or rejects any bytes with its own error kinds, and whatever it accepts
// writes out and reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    json::Value v = json::parse(text, {.reject_duplicates = (size % 2) == 0});
    if (json::parse(json::dump(v)) != v) std::abort();
  } catch (const ValidationError&) {
  } catch (const TooDeepError&) {
  }
  return 0;
}
