/*
 * Checks that detached work keeps its own data alive, and that release either joins a thread or
 * lets it go, leaving the std::thread object not joinable both times.
 */
#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace corvane::threads {
namespace {

TEST(Threads, DetachedWorkRunsOnItsOwnShare) {
  std::promise<int> done;
  std::future<int> result = done.get_future();
  {
    auto share = std::make_shared<int>(7);
    // The copied pointer keeps the 7 alive after the block ends.
    ASSERT_TRUE(start_detached([share, &done] { done.set_value(*share); }));
  }
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
}

TEST(Threads, ReleaseJoinsAnEndedThreadAndLeavesAStuckOne) {
  std::atomic<bool> ran{false};
  std::thread ended([&] {
    // The delay makes it likely that release has to wait, so ran shows a real join.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ran = true;
  });
  release(ended, true);
  EXPECT_FALSE(ended.joinable());
  EXPECT_TRUE(ran);  // joined: its work is done

  auto gate = std::make_shared<std::promise<void>>();
  // The thread waits on its own shared future until set_value below lets it finish.
  std::thread stuck([wait = gate->get_future().share()] { wait.wait(); });
  release(stuck, false);
  EXPECT_FALSE(stuck.joinable());
  gate->set_value();
}

}  // namespace
}  // namespace corvane::threads
