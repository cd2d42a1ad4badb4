#include "app/service/shared_snapshot.hpp"

#include <utility>

namespace corvane::service {

std::string SharedSnapshot::get() {
  std::unique_lock hold(lock_);
  const std::uint64_t wanted = started_ + 1;  // the first computation to start from now on
  while (done_ < wanted && running_) finished_.wait(hold);
  if (done_ >= wanted) {
    if (result_) return *result_;
    // The shared computation failed. Its exception object is not handed to other threads (a
    // rethrown exception_ptr is one object, caught and destroyed by whichever thread ends last):
    // this caller computes again on its own, which is still a computation started after it asked.
    hold.unlock();
    return make_();
  }
  // Nothing runs and nothing started since this call began: this caller computes for everyone
  // that is waiting now.
  started_ = wanted;
  running_ = true;
  hold.unlock();
  std::shared_ptr<const std::string> result;
  try {
    result = std::make_shared<const std::string>(make_());
  } catch (...) {
    hold.lock();
    done_ = wanted;
    running_ = false;
    result_ = nullptr;
    finished_.notify_all();
    throw;
  }
  hold.lock();
  done_ = wanted;
  running_ = false;
  result_ = result;
  finished_.notify_all();
  return *result;
}

}  // namespace corvane::service
