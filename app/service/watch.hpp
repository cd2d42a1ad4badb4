#pragma once
// How the service learns that its launcher is gone: its input ends, or its parent process does
// (watch_posix.cpp, watch_windows.cpp).

#include <cstdint>

namespace corvane::service::watch {

// True when standard input exists and is not an interactive terminal.
bool input_is_watchable();

// Reads standard input in chunks of at most 128 bytes, discarding them, until its end or a
// failure.
void drain_input();

// Returns once the process with that id has ended, or at once when it cannot be watched (no such
// process). Windows waits on the process; elsewhere it looks every 0.5 s.
void wait_for_end(std::int64_t pid);

}  // namespace corvane::service::watch
