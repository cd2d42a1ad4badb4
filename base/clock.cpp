/*
 * Blocks threads on an event's condition variable, with a real time-out or until manual time
 * reaches a deadline. A manual wait registers itself in waiters_, so that advance() can find and
 * wake it, and removes itself afterwards. advance() takes the clock's mutex before an event's;
 * wait() never holds both, which rules out a deadlock between them.
 */
#include "base/clock.hpp"

#include <algorithm>

namespace corvane::clock {

void Event::set() {
  std::lock_guard guard(mutex_);
  // Changed under the mutex so that a waiter between its test and its sleep cannot miss the
  // notification.
  set_ = true;
  changed_.notify_all();
}

void Event::clear() {
  std::lock_guard guard(mutex_);
  set_ = false;
}

void Clock::sleep(Duration timeout) {
  // Nobody else can reach this event, so only time ends the wait; on a ManualClock another thread
  // has to advance it.
  Event never;
  wait(never, timeout);
}

bool SteadyClock::wait(Event& event, Duration timeout) {
  std::unique_lock lock(event.mutex_);
  return event.changed_.wait_for(lock, timeout, [&] { return event.set_.load(); });
}

std::shared_ptr<Clock> steady() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

bool ManualClock::wait(Event& event, Duration timeout) {
  const TimePoint deadline = now() + timeout;
  {
    std::lock_guard guard(mutex_);
    // The entry keeps a plain pointer, so the event must outlive the wait.
    waiters_.push_back({&event, timeout, deadline});
    changed_.notify_all();
  }
  bool set;
  {
    std::unique_lock lock(event.mutex_);
    // advance() notifies under this mutex after moving now_, so no wake-up is lost.
    event.changed_.wait(lock, [&] { return event.set_.load() || now() >= deadline; });
    set = event.set_.load();
  }
  std::lock_guard guard(mutex_);
  // Waits equal in all three fields are interchangeable, so erasing the first match is enough.
  auto mine = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) {
    return w.event == &event && w.timeout == timeout && w.deadline == deadline;
  });
  if (mine != waiters_.end()) waiters_.erase(mine);
  changed_.notify_all();
  return set;
}

void ManualClock::advance(Duration d) {
  std::lock_guard guard(mutex_);
  // The load and the store are separate steps; holding mutex_ keeps two concurrent advances from
  // losing one.
  now_ = now_.load() + d;
  for (const Waiter& w : waiters_) {
    std::lock_guard event(w.event->mutex_);
    w.event->changed_.notify_all();
  }
  changed_.notify_all();
}

std::vector<Duration> ManualClock::pending_locked() {
  std::vector<Duration> out;
  for (const Waiter& w : waiters_)
    if (w.deadline > now()) out.push_back(w.timeout);
  return out;
}

std::vector<Duration> ManualClock::waits() {
  std::lock_guard guard(mutex_);
  return pending_locked();
}

bool ManualClock::until(const std::function<bool(const std::vector<Duration>&)>& ready,
                        std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // ready runs with mutex_ held, so it must not call advance(), waits() or other methods here that
  // lock it.
  return changed_.wait_for(lock, limit, [&] { return ready(pending_locked()); });
}

bool ManualClock::until_waiting(Duration timeout, std::chrono::milliseconds limit) {
  return until(
      [&](const std::vector<Duration>& w) {
        return std::find(w.begin(), w.end(), timeout) != w.end();
      },
      limit);
}

std::optional<Duration> ManualClock::remaining(Duration timeout) {
  std::lock_guard guard(mutex_);
  for (const Waiter& w : waiters_)
    if (w.timeout == timeout && w.deadline > now()) return w.deadline - now();
  return std::nullopt;
}

}  // namespace corvane::clock
