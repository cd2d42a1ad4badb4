#pragma once
// Bytes from the operating system's cryptographic random source, for the keypad challenges.

#include <cstdint>
#include <span>

namespace corvane::board {

// Fills out; throws IoError when the system source fails.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace corvane::board
