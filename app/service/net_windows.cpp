/*
 * Does the same socket work through Winsock, where failures are read from WSAGetLastError.
 * Accepted sockets are switched to non-blocking mode as a whole, and the sends rely on that to
 * report a full buffer as 0.
 */
#include <winsock2.h>

#include <climits>

#include "app/service/net.hpp"

namespace corvane::service::net {
namespace {

int wait_for(std::uintptr_t socket, SHORT events, int timeout_ms) {
  WSAPOLLFD entry{static_cast<SOCKET>(socket), events, 0};
  int n = ::WSAPoll(&entry, 1, timeout_ms);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

}  // namespace

int wait_readable(std::uintptr_t socket, int timeout_ms) {
  return wait_for(socket, POLLRDNORM, timeout_ms);
}

int wait_writable(std::uintptr_t socket, int timeout_ms) {
  return wait_for(socket, POLLWRNORM, timeout_ms);
}

std::optional<std::uintptr_t> accept(std::uintptr_t listener, AcceptFailure& failure) {
  SOCKET socket = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (socket == INVALID_SOCKET) {
    int code = ::WSAGetLastError();
    bool passing = code == WSAEINTR || code == WSAEWOULDBLOCK || code == WSAECONNRESET;
    failure = passing ? AcceptFailure::retry : AcceptFailure::pause;
    return std::nullopt;
  }
  u_long non_blocking = 1;
  // This send passes no per-call flag against blocking, so a socket that cannot be switched is
  // closed and given up rather than handed out.
  if (::ioctlsocket(socket, static_cast<long>(FIONBIO), &non_blocking) != 0) {
    ::closesocket(socket);
    failure = AcceptFailure::pause;
    return std::nullopt;
  }
  return static_cast<std::uintptr_t>(socket);
}

long send_some(std::uintptr_t socket, const char* data, std::size_t size) {
  // Winsock takes the length as an int. A larger buffer is cut to INT_MAX, and the returned count
  // tells the caller how much is left.
  int n = ::send(static_cast<SOCKET>(socket), data,
                 size > INT_MAX ? INT_MAX : static_cast<int>(size), 0);
  if (n != SOCKET_ERROR) return n;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void shutdown_send(std::uintptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_SEND); }

}  // namespace corvane::service::net
