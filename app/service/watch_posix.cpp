/*
 * Finds out through isatty, read and kill whether input can be watched, when it ends and when a
 * process is gone.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "app/service/watch.hpp"
#include "base/os.hpp"

namespace corvane::service::watch {

bool input_is_watchable() {
  // isatty also returns 0 for a closed descriptor, so errno is cleared first and EBADF then tells
  // that case from a pipe or file.
  errno = 0;
  return ::isatty(STDIN_FILENO) == 0 && errno != EBADF;
}

void drain_input() {
  char chunk[128];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void wait_for_end(std::int64_t pid) {
  // kill(0) and negative ids address process groups, never one process.
  if (pid <= 0 || pid > INT_MAX) return;
  while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) os::sleep_ms(500);
}

}  // namespace corvane::service::watch
