#pragma once
// A raw TCP exchange with a local server, for requests no HTTP client would send
// (raw_socket_posix.cpp, raw_socket_windows.cpp).

#include <string>
#include <string_view>

namespace corvane::test_support {

// Connects to 127.0.0.1:port, sends bytes, ends the sending direction and returns everything
// the server sends until it closes (or until timeout_ms pass without data).
std::string raw_exchange(int port, std::string_view bytes, int timeout_ms = 5000);

}  // namespace corvane::test_support
