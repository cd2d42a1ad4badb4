#pragma once
// The few socket calls the connection loop makes that differ between systems (net_posix.cpp,
// net_windows.cpp). A socket is passed as the system's handle widened to an integer.

#include <cstdint>

namespace corvane::service::net {

// 1 when the socket has input (or its end) waiting, 0 after timeout_ms without, -1 on failure.
int wait_readable(std::uintptr_t socket, int timeout_ms);

// Ends the sending direction: the peer reads the end of the data.
void shutdown_send(std::uintptr_t socket);

}  // namespace corvane::service::net
