#pragma once
// Bytes from the operating system's cryptographic random source: the keypad's challenges and the
// service's access token.

#include <cstdint>
#include <span>

namespace corvane {

// Fills out; throws IoError when the system source fails.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace corvane
