/*
 * Draws the raw bytes first, then encodes them, so 12 bytes come back as 16 letters.
 */
#include "base/random.hpp"

#include <vector>

#include "base/base64.hpp"

namespace corvane {

std::string random_text(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  random_bytes(raw);
  return base64::encode_url(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace corvane
