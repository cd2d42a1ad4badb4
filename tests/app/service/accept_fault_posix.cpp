#include <dlfcn.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "tests/app/service/accept_fault.hpp"

// The server's net::accept calls accept4. This definition takes the executable's calls; the C
// library's own is found behind it.
extern "C" int accept4(int listener, sockaddr* address, socklen_t* length, int flags) {
  using Accept = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto system = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept4"));
  if (int code = corvane::test_support::next_accept_failure(); code != 0) {
    errno = code;
    return -1;
  }
  return system(listener, address, length, flags);
}

namespace corvane::test_support {

std::span<const AcceptFault> accept_faults() {
  static constexpr std::array<AcceptFault, 6> kFaults{{
      {"EMFILE", EMFILE, false},
      {"ENFILE", ENFILE, false},
      {"ENOBUFS", ENOBUFS, false},
      {"ENOMEM", ENOMEM, false},
      {"ECONNABORTED", ECONNABORTED, true},
      {"EINTR", EINTR, true},
  }};
  return kFaults;
}

}  // namespace corvane::test_support
