#pragma once
// Concurrent requests for the engine's snapshot share one computation. Each caller gets the
// result of a computation that started after it asked, so no reply is older than its request
// (nor, after a command, older than the command); while one computation runs, every caller that
// arrives meanwhile waits for the next one, which then serves them all. The engine builds its
// snapshot under its one lock, so sixteen pollers would otherwise queue up behind each other.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::service {

class SharedSnapshot {
 public:
  // make: one computation, the serialized snapshot; it may throw.
  explicit SharedSnapshot(std::function<std::string()> make) : make_(std::move(make)) {}

  // The text of a computation started after this call began. A failure reaches only the caller
  // whose own computation failed; a waiter on a failed shared computation computes again.
  std::string get();

 private:
  std::function<std::string()> make_;
  std::mutex lock_;
  std::condition_variable finished_;
  std::uint64_t started_ = 0;  // computations started so far
  std::uint64_t done_ = 0;     // the last finished computation's number
  bool running_ = false;
  std::shared_ptr<const std::string> result_;  // of computation done_, or null when it failed
};

}  // namespace corvane::service
