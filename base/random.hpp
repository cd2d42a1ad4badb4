#pragma once
// Bytes from the operating system's cryptographic random source: the keypad's challenges and the
// service's access token.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane {

// Fills out; throws IoError when the system source fails.
void random_bytes(std::span<std::uint8_t> out);

// That many random bytes as URL-safe Base64 text (4 letters for 3 bytes): names and tokens that
// nobody can guess.
std::string random_text(std::size_t bytes);

}  // namespace corvane
