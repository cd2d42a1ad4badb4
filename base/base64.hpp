#pragma once
// Base64 in its standard alphabet with padding (RFC 4648, section 4).

#include <optional>
#include <string>
#include <string_view>

namespace corvane::base64 {

std::string encode(std::string_view bytes);
// The bytes, or nothing when text is not canonical padded Base64 (no line breaks, no blanks).
std::optional<std::string> decode(std::string_view text);

}  // namespace corvane::base64
