#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "app/service/net.hpp"

namespace corvane::service::net {

int wait_readable(std::uintptr_t socket, int timeout_ms) {
  pollfd entry{static_cast<int>(socket), POLLIN, 0};
  for (;;) {
    int n = ::poll(&entry, 1, timeout_ms);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

void shutdown_send(std::uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

}  // namespace corvane::service::net
