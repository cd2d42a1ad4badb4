/*
 * Implements the peer with blocking POSIX sockets on the loopback address. The descriptor is
 * stored as the header's integer type and cast back for the system calls.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/raw_socket.hpp"

namespace corvane::test_support {

RawPeer::RawPeer(int port, int receive_buffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // Set before connect because the handshake already settles the window scaling from this buffer.
  if (receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the descriptor is closed here.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  socket_ = static_cast<std::uintptr_t>(fd);
}

RawPeer::~RawPeer() { ::close(static_cast<int>(socket_)); }

std::size_t RawPeer::send(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the test
    // program.
    ssize_t n =
        ::send(static_cast<int>(socket_), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close before it has read everything
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

void RawPeer::end_sending() { ::shutdown(static_cast<int>(socket_), SHUT_WR); }

std::string RawPeer::receive(int timeout_ms) {
  std::string out;
  ended_ = false;
  char chunk[4096];
  pollfd entry{static_cast<int>(socket_), POLLIN, 0};
  // The timeout starts anew for each chunk: it bounds a pause, not the total time.
  while (::poll(&entry, 1, timeout_ms) > 0) {
    ssize_t n = ::recv(static_cast<int>(socket_), chunk, sizeof chunk, 0);
    // 0 is an orderly close and a negative count an error such as a reset; both count as the end.
    ended_ = n <= 0;
    if (ended_) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace corvane::test_support
