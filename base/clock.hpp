#pragma once
// The monotonic clock that every timed part of the service runs on, and the event its waits
// can be interrupted by. The engine, the keypad link, the desktop facade's surface cache and the
// firmware emulator all take one, so tests and fuzzers drive time with a ManualClock instead of
// sleeping on the real one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::clock {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// A flag that threads wait on; setting it wakes every waiter at once.
class Event {
 public:
  void set();
  void clear();
  bool is_set() const { return set_.load(); }

 private:
  friend class SteadyClock;
  friend class ManualClock;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> set_{false};
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Waits until event is set or timeout has passed on this clock; true when it was set.
  virtual bool wait(Event& event, Duration timeout) = 0;
  // A time-out that passed without anyone sleeping through it (an emulated read): moves a manual
  // clock on, and is nothing on the real one.
  virtual void elapse(Duration) {}

  void sleep(Duration timeout);
};

// std::chrono::steady_clock.
class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  bool wait(Event& event, Duration timeout) override;
};

// The process's steady clock, shared.
std::shared_ptr<Clock> steady();

// Time that moves only when a test moves it. A wait returns when its event is set or the test
// has advanced past its deadline; the test can see which waits are in progress.
class ManualClock final : public Clock {
 public:
  TimePoint now() override { return TimePoint(now_.load()); }
  bool wait(Event& event, Duration timeout) override;
  void elapse(Duration d) override { advance(d); }

  void advance(Duration d);
  // The time-outs of the waits in progress whose deadline has not come, in the order they
  // began (a wait whose deadline came may take a moment to return).
  std::vector<Duration> waits();
  // Waits in real time, at most limit, until ready(waits()) holds; true when it did.
  bool until(const std::function<bool(const std::vector<Duration>&)>& ready,
             std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Until a wait of exactly this time-out is in progress and its deadline has not come.
  bool until_waiting(Duration timeout, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // How long until the deadline of the first wait in progress of exactly this time-out (the
  // time-out itself is not enough where the wait may have begun before the test's last step).
  std::optional<Duration> remaining(Duration timeout);

 private:
  struct Waiter {
    Event* event;
    Duration timeout;
    TimePoint deadline;
  };
  std::vector<Duration> pending_locked();
  std::atomic<Duration> now_{std::chrono::seconds(1000)};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Waiter> waiters_;
};

}  // namespace corvane::clock
