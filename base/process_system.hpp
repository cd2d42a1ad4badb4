#pragma once
// What process.cpp needs from the per-system half of Process.

#include <chrono>
#include <cstddef>

#include "base/process.hpp"

namespace corvane::os {

// Reads what the child's output has (at most size bytes), waiting at most timeout for the
// first byte: the number of bytes, 0 at end of output (a broken pipe or any other read error
// ends it too), -1 when the time ran out.
long read_some(Process::System& system, char* buffer, std::size_t size,
               std::chrono::milliseconds timeout);

}  // namespace corvane::os
