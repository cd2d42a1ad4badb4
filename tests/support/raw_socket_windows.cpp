#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "tests/support/raw_socket.hpp"

namespace corvane::test_support {

std::string raw_exchange(int port, std::string_view bytes, int timeout_ms) {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup");
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    throw std::runtime_error("connect");
  }
  while (!bytes.empty()) {
    int n = ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(s, SD_SEND);
  std::string out;
  char chunk[4096];
  WSAPOLLFD entry{s, POLLRDNORM, 0};
  while (::WSAPoll(&entry, 1, timeout_ms) > 0) {
    int n = ::recv(s, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::closesocket(s);
  return out;
}

}  // namespace corvane::test_support
