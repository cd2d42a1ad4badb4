/*
 * Counts accept calls and hands out failures armed from another thread.
 */
#include <atomic>

#include "tests/app/service/accept_fault.hpp"

namespace corvane::test_support {
namespace {

std::atomic<int> calls{0};
std::atomic<int> failures_left{0};
std::atomic<int> failure_code{0};

}  // namespace

void fail_accepts(int count, int code) {
  // Set before the count, which lets calls read it.
  failure_code = code;
  failures_left = count;
}

int accept_calls() { return calls.load(); }

int next_accept_failure() {
  ++calls;
  int left = failures_left.load();
  while (left > 0) {
    // A lost race reloads left, so racing calls cannot overdraw the count.
    if (failures_left.compare_exchange_weak(left, left - 1)) return failure_code.load();
  }
  return 0;
}

}  // namespace corvane::test_support
