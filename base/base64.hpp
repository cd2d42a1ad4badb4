#pragma once
// Base64 (RFC 4648): the standard alphabet with padding (section 4), and the URL-safe alphabet
// without padding (section 5) for texts that travel in addresses and headers.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::base64 {

std::string encode(std::string_view bytes);
// URL-safe, no padding.
std::string encode_url(std::string_view bytes);
// The bytes, or nothing when text is not canonical padded Base64 (no line breaks, no blanks).
std::optional<std::string> decode(std::string_view text);

}  // namespace corvane::base64
