#include <winsock2.h>

#include "app/service/net.hpp"

namespace corvane::service::net {

int wait_readable(std::uintptr_t socket, int timeout_ms) {
  WSAPOLLFD entry{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  int n = ::WSAPoll(&entry, 1, timeout_ms);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

void shutdown_send(std::uintptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_SEND); }

}  // namespace corvane::service::net
