#pragma once
// Threads that may outlive whoever started them. Such a thread holds its own share (a copy, a
// shared_ptr) of everything it touches, or touches only what lives until the process ends.

#include <system_error>
#include <thread>
#include <utility>

namespace corvane::threads {

// Starts work on a thread that nobody joins. False, with work not run, when the system has no
// thread to spare.
template <class F>
[[nodiscard]] bool start_detached(F work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Gives up an owner's hold on a thread it started: joined when it has ended, else left to
// finish alone.
inline void release(std::thread& thread, bool ended) {
  if (ended)
    thread.join();
  else
    thread.detach();
}

}  // namespace corvane::threads
