#pragma once
// The system's accept call, replaced in the test executable (accept_fault_posix.cpp,
// accept_fault_windows.cpp): on demand the next calls fail with a real error code of the system,
// as when descriptors run out, then calls reach the system again.

#include <span>
#include <string_view>

namespace corvane::test_support {

struct AcceptFault {
  std::string_view name;
  int code;     // errno, or the Winsock error
  bool passes;  // a failure that passes by itself (the peer gave up, a signal)
};

// The accept failures this system reports that a server must live through.
std::span<const AcceptFault> accept_faults();

// The next count calls of accept fail with code, taking no connection.
void fail_accepts(int count, int code);

// How many times the replaced accept has been entered, failing or not.
int accept_calls();

// For the replacements: counts the call, and gives the code it must fail with, or 0 when it must
// reach the system.
int next_accept_failure();

}  // namespace corvane::test_support
