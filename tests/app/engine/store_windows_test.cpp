// Storing on Windows: the replace step retries while another handle keeps the old file from
// being replaced, and gives up after seven attempts with the system's text; a document held
// exclusively fails the load.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/engine/document.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/os.hpp"
#include "base/os_internal.hpp"
#include "base/os_windows.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::document {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test_support::slurp;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = (dir_ / "layouts.json").string();
    persist(target_, defaults());
    before_ = slurp(target_);
    changed_ = defaults();
    changed_["enabled"] = false;
  }
  void TearDown() override { os::set_replace_step({}); }

  // Counts the real replace attempts and their times.
  void count_attempts() {
    os::set_replace_step([this](const std::string& from, const std::string& to) -> unsigned long {
      times_.push_back(Clock::now());
      if (MoveFileExW(os::widen(from).c_str(), os::widen(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
      return GetLastError();
    });
  }

  // The message of a failed store, or "" when it succeeded.
  std::string store() {
    try {
      persist(target_, changed_);
    } catch (const IoError& e) {
      return e.what();
    }
    return "";
  }

  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  HANDLE hold() const {
    // Readers that do not share delete access keep the file from being replaced.
    return CreateFileW(os::widen(target_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  test_support::TempFolder temp_{"corvane-store-"};
  const fs::path& dir_ = temp_.path();
  std::string target_, before_;
  json::Value changed_;
  std::vector<Clock::time_point> times_;
};

TEST_F(Store, HeldFileFailsAfterSevenAttempts) {
  HANDLE h = hold();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  count_attempts();
  std::string message = store();
  CloseHandle(h);
  std::printf("a held file is refused with: %s\n", message.c_str());
  EXPECT_TRUE(message == os::error_text(ERROR_ACCESS_DENIED) ||
              message == os::error_text(ERROR_SHARING_VIOLATION))
      << message;
  ASSERT_EQ(times_.size(), 7u);
  for (std::size_t i = 1; i < times_.size(); ++i)
    EXPECT_GE(times_[i] - times_[i - 1], std::chrono::milliseconds(12 * i - 2)) << i;
  EXPECT_EQ(slurp(target_), before_);
  EXPECT_EQ(entries(), 1u) << "no temporary file remains";
}

TEST_F(Store, HolderThatLetsGoInTimeIsWaitedFor) {
  HANDLE h = hold();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  count_attempts();
  std::thread holder([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    CloseHandle(h);
  });
  std::string message = store();
  holder.join();
  EXPECT_EQ(message, "");
  EXPECT_GE(times_.size(), 2u);
  EXPECT_LT(times_.size(), 7u);
  EXPECT_EQ(slurp(target_), serialize(changed_));
  EXPECT_EQ(entries(), 1u);
}

// A document that another program holds exclusively cannot be looked at or read: the load fails
// with the system's text and nothing is written, instead of starting over from the defaults.
TEST_F(Store, ExclusivelyHeldDocumentFailsTheLoad) {
  HANDLE h = CreateFileW(os::widen(target_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string message = test_support::message_of([&] { load(target_, false); });
  CloseHandle(h);
  std::printf("an exclusively held document fails the load with: %s\n", message.c_str());
  const std::string prefix = "配置读取失败，已保留原文件。";
  EXPECT_TRUE(message == prefix + os::error_text(ERROR_SHARING_VIOLATION) ||
              message == prefix + os::error_text(ERROR_ACCESS_DENIED))
      << message;
  EXPECT_EQ(slurp(target_), before_);
  EXPECT_EQ(entries(), 1u);
}

// The schedule itself, without depending on how the system reports a held file.
TEST_F(Store, RetrySchedule) {
  struct Case {
    const char* label;
    std::vector<unsigned long> results;  // one per attempt; the last repeats
    std::size_t attempts;
    unsigned long error;  // 0: the store succeeds
  } cases[] = {
      {"access denied throughout", {ERROR_ACCESS_DENIED}, 7, ERROR_ACCESS_DENIED},
      {"sharing violation throughout", {ERROR_SHARING_VIOLATION}, 7, ERROR_SHARING_VIOLATION},
      {"denied twice", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, 0}, 3, 0},
      {"denied six times", {5, 5, 5, 5, 5, 5, 0}, 7, 0},
      {"other error", {ERROR_FILE_NOT_FOUND}, 1, ERROR_FILE_NOT_FOUND},
      {"denied, then another error", {ERROR_ACCESS_DENIED, ERROR_DISK_FULL}, 2, ERROR_DISK_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    persist(target_, defaults());
    times_.clear();
    os::set_replace_step([&](const std::string& from, const std::string& to) -> unsigned long {
      std::size_t i = std::min(times_.size(), c.results.size() - 1);
      times_.push_back(Clock::now());
      if (c.results[i]) return c.results[i];
      return MoveFileExW(os::widen(from).c_str(), os::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)
                 ? 0
                 : GetLastError();
    });
    std::string message = store();
    EXPECT_EQ(times_.size(), c.attempts);
    EXPECT_EQ(message, c.error ? os::error_text(c.error) : "");
    EXPECT_EQ(slurp(target_), c.error ? before_ : serialize(changed_));
    EXPECT_EQ(entries(), 1u);
    os::set_replace_step({});
  }
}

}  // namespace
}  // namespace corvane::document
