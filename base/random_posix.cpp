/*
 * Loops over getrandom until the span is full, since one call may return fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/errors.hpp"
#include "base/random.hpp"

namespace corvane {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal came before any bytes were delivered, so done still holds.
      if (errno == EINTR) continue;
      throw IoError(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace corvane
