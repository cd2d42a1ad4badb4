/*
 * Implements the peer with blocking Winsock sockets on the loopback address. The first peer starts
 * Winsock, and the socket is stored as the header's integer type and cast back for the system
 * calls.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <stdexcept>

#include "tests/support/raw_socket.hpp"

namespace corvane::test_support {

RawPeer::RawPeer(int port, int receive_buffer) {
  // A static local is initialized once, even with several threads, so later peers reuse the first
  // result, including a failure.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup");
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  // Has to come before connect, as the handshake already settles the window scaling from this
  // buffer.
  if (receive_buffer > 0) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                 sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A throwing constructor gets no destructor call, so the socket is closed here.
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    throw std::runtime_error("connect");
  }
  socket_ = static_cast<std::uintptr_t>(s);
}

RawPeer::~RawPeer() { ::closesocket(static_cast<SOCKET>(socket_)); }

std::size_t RawPeer::send(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Winsock takes the length as an int, so a remainder above INT_MAX goes out over several
    // passes.
    std::size_t rest = bytes.size() - sent;
    int n = ::send(static_cast<SOCKET>(socket_), bytes.data() + sent,
                   rest > INT_MAX ? INT_MAX : static_cast<int>(rest), 0);
    if (n <= 0) break;  // the server may close before it has read everything
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

void RawPeer::end_sending() { ::shutdown(static_cast<SOCKET>(socket_), SD_SEND); }

std::string RawPeer::receive(int timeout_ms) {
  std::string out;
  ended_ = false;
  char chunk[4096];
  WSAPOLLFD entry{static_cast<SOCKET>(socket_), POLLRDNORM, 0};
  // Each chunk restarts the timeout, so a server that keeps sending can hold this loop for longer
  // than timeout_ms.
  while (::WSAPoll(&entry, 1, timeout_ms) > 0) {
    int n = ::recv(static_cast<SOCKET>(socket_), chunk, sizeof chunk, 0);
    // 0 means the server closed in order, SOCKET_ERROR a reset or other failure; data received
    // before either is still returned.
    ended_ = n <= 0;
    if (ended_) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace corvane::test_support
