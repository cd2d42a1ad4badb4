#pragma once
// The few socket calls the server makes that differ between systems (net_posix.cpp,
// net_windows.cpp). A socket is passed as the system's handle widened to an integer.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane::service::net {

// 1 when the socket has input (or its end) waiting, 0 after timeout_ms without, -1 on failure.
int wait_readable(std::uintptr_t socket, int timeout_ms);

// 1 when the socket can take more output, 0 after timeout_ms without, -1 on failure.
int wait_writable(std::uintptr_t socket, int timeout_ms);

// Why accepting failed: a failure that passes by itself (the peer gave up first, a signal) is
// retried at once; any other (descriptors or buffers used up...) after a pause.
enum class AcceptFailure { retry, pause };

// A connection waiting on the listening socket, set up so that sends never block; nothing when
// accepting failed, with the reason in failure (read from the system's own error code: Winsock
// never sets errno).
std::optional<std::uintptr_t> accept(std::uintptr_t listener, AcceptFailure& failure);

// Sends what the socket takes at once: the byte count, 0 when it takes nothing now, -1 when the
// connection failed.
long send_some(std::uintptr_t socket, const char* data, std::size_t size);

// Ends the sending direction: the peer reads the end of the data.
void shutdown_send(std::uintptr_t socket);

}  // namespace corvane::service::net
