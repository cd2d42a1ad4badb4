#include "app/service/shared_snapshot.hpp"

#include <utility>

namespace corvane::service {

std::string SharedSnapshot::get() {
  std::unique_lock hold(lock_);
  const std::uint64_t wanted = started_ + 1;  // the first computation to start from now on
  while (done_ < wanted && running_) finished_.wait(hold);
  if (done_ < wanted) {
    // Nothing runs and nothing started since this call began: this caller computes for everyone
    // that is waiting now.
    started_ = wanted;
    running_ = true;
    hold.unlock();
    std::shared_ptr<const std::string> result;
    std::exception_ptr failure;
    try {
      result = std::make_shared<const std::string>(make_());
    } catch (...) {
      failure = std::current_exception();
    }
    hold.lock();
    done_ = wanted;
    running_ = false;
    result_ = result;
    failure_ = failure;
    finished_.notify_all();
  }
  if (!result_) std::rethrow_exception(failure_);
  return *result_;
}

}  // namespace corvane::service
