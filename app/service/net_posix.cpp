/*
 * Waits with poll, accepts with accept4 and sends without blocking. A signal restarts a wait or a
 * send here, but an interrupted accept goes back to the caller as a retry.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "app/service/net.hpp"

namespace corvane::service::net {
namespace {

int wait_for(std::uintptr_t socket, short events, int timeout_ms) {
  pollfd entry{static_cast<int>(socket), events, 0};
  for (;;) {
    int n = ::poll(&entry, 1, timeout_ms);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

int wait_readable(std::uintptr_t socket, int timeout_ms) {
  return wait_for(socket, POLLIN, timeout_ms);
}

int wait_writable(std::uintptr_t socket, int timeout_ms) {
  return wait_for(socket, POLLOUT, timeout_ms);
}

std::optional<std::uintptr_t> accept(std::uintptr_t listener, AcceptFailure& failure) {
  int socket = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0) {
    // With descriptors used up (EMFILE) the connection stays queued and the listener stays
    // readable, so retrying at once would spin.
    bool passing = errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ||
                   errno == ECONNABORTED || errno == EPROTO;
    failure = passing ? AcceptFailure::retry : AcceptFailure::pause;
    return std::nullopt;
  }
  return static_cast<std::uintptr_t>(socket);
}

long send_some(std::uintptr_t socket, const char* data, std::size_t size) {
  for (;;) {
    // The socket itself stays in blocking mode, so each send carries MSG_DONTWAIT. MSG_NOSIGNAL
    // turns a vanished peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

void shutdown_send(std::uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

}  // namespace corvane::service::net
