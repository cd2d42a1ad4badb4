// Service supervision against a fake service: the address handshake, early ends, time-outs,
// the stop with its kill, the watcher and the self-test run.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "launcher/service.hpp"
#include "launcher/texts.hpp"
#include "tests/support/child_system.hpp"

namespace corvane::launcher {
namespace {

using namespace std::chrono_literals;

std::string fake() {
  const char* path = std::getenv("CORVANE_FAKE_SERVICE");
  return path ? path : "";
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The sentence a start fails with, or the address it accepted.
std::string startText(const std::vector<std::string>& args, ServiceTimes times = {}) {
  try {
    Service service(fake(), args, "", times);
    return "URL " + service.url();
  } catch (const Error& e) {
    return e.what();
  }
}

// What the watcher reports, waited for with a deadline.
class Ended {
 public:
  std::function<void(bool)> callback() {
    return [this](bool failed) {
      std::lock_guard hold(lock_);
      failed_ = failed;
      changed_.notify_all();
    };
  }
  std::optional<bool> wait(std::chrono::seconds limit = 30s) {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, limit, [&] { return failed_.has_value(); });
    return failed_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<bool> failed_;
};

TEST(ServiceStart, TheFirstLineDecides) {
  ASSERT_FALSE(fake().empty());
  const std::string url = "http://127.0.0.1:4321/#tok-en_1";
  struct Case {
    std::string output;
    std::string expected;
  };
  const Case cases[] = {
      {url + "\n", "URL " + url},
      {url + "\r\n", "URL " + url},
      {url + "\r\r\n", "URL " + url},
      {url + "\nhttp://127.0.0.1:1/\nmore\n", "URL " + url},  // only the first line counts
      {"hello\n", std::string(text::kBadURL)},
      {"\n", std::string(text::kBadURL)},
      {url + "\r\r\r\n", std::string(text::kBadURL)},
      {"http://127.0.0.1:04321/#t\n", std::string(text::kBadURL)},
      {"http://localhost:4321/#t\n", std::string(text::kBadURL)},
      {"http://127.0.0.1:4321/# t\n", std::string(text::kBadURL)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(startText({"serve", hexOf(c.output)}), c.expected) << c.output;
  // A last line without LF counts once the output has ended.
  EXPECT_EQ(startText({"write", hexOf(url)}), "URL " + url);
}

TEST(ServiceStart, EarlyEndsAndSilenceHaveTheirTexts) {
  EXPECT_EQ(startText({"exit", "0"}), text::kEndedEarly);
  EXPECT_EQ(startText({"exit", "7"}), text::kEndedEarly);
  ServiceTimes shortWait{1500ms, 3000ms};
  EXPECT_EQ(startText({"silent"}, shortWait), text::kStartTimeout);
  // A first line beyond 64 KiB with its LF is no line at all, and the address after it is
  // not read as the first line; at the limit it is a line (and not an address).
  EXPECT_EQ(startText({"long", std::to_string(kLineLimit + 1)}, shortWait), text::kStartTimeout);
  EXPECT_EQ(startText({"long", std::to_string(kLineLimit)}, shortWait), text::kBadURL);
  EXPECT_EQ(startText({}, shortWait), text::kEndedEarly);  // the fake's usage error
}

TEST(ServiceStart, AProgramThatCannotStart) {
  try {
    Service service(fake() + ".missing", {"silent"}, "");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), std::string(text::kStartFailed));
  }
}

// The release is fine when only its pipes cannot be made: the user sees the system's reason,
// not the advice to download the program again.
TEST(ServiceStart, APipeThatCannotBeMadeShowsTheSystemsText) {
  std::exception_ptr failure;
  {
    testing::DescriptorFlood flood;
    if (!flood.full()) GTEST_SKIP() << "this system cannot run out of descriptors on demand";
    // Nothing but the start happens while no descriptor is free: a sanitizer's own checks (of a
    // virtual call, say) need one.
    try {
      Service service(fake(), {"serve", hexOf("http://127.0.0.1:4321/\n")}, "");
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ASSERT_TRUE(failure) << "the start did not fail";
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), std::strerror(EMFILE));
  }
}

TEST(ServiceStart, TheAddressWaitIs45SecondsAndTheStop3) {
  ServiceTimes times;
  EXPECT_EQ(times.url, 45s);
  EXPECT_EQ(times.stop, 3s);
}

// A child that writes nothing and ignores its closed input: the time-out text comes only after
// its 3 s were over and it was killed.
TEST(ServiceStart, AHangingChildIsKilledBeforeTheTimeOutText) {
  std::filesystem::path pid_file =
      std::filesystem::temp_directory_path() /
      ("corvane-mute-" + std::to_string(testing::process_id()) + ".txt");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(startText({"mute", pid_file.string()}, {1000ms, 3000ms}), text::kStartTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3900ms);
  long pid = 0;
  std::ifstream(pid_file) >> pid;
  std::filesystem::remove(pid_file);
  ASSERT_GT(pid, 0);
  // The kill was asked for; the system may take a moment to finish it.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!testing::process_ended(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(testing::process_ended(pid));
}

TEST(ServiceStop, ClosedInputEndsACooperativeChildAndADeafOneIsKilled) {
  {
    Service service(fake(), {"serve", hexOf("http://127.0.0.1:4321/\n")}, "");
    Ended ended;
    service.watch(ended.callback());
    service.stop();
    EXPECT_EQ(ended.wait(), std::optional<bool>(false));  // exit code 0 after its input ended
  }
  {
    Service service(fake(), {"deaf"}, "");
    Ended ended;
    service.watch(ended.callback());
    EXPECT_FALSE(service.ended().has_value());
    auto start = std::chrono::steady_clock::now();
    service.stop();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);  // it had its 3 s
    EXPECT_EQ(ended.wait(), std::optional<bool>(true));           // then it was killed
  }
}

TEST(ServiceWatch, ReportsTheEndAfterTheOutputIsDrained) {
  struct Case {
    const char* code;
    bool failed;
  };
  for (Case c : {Case{"0", false}, Case{"5", true}}) {
    Service service(fake(), {"chatty", c.code}, "");
    EXPECT_EQ(service.url(), "http://127.0.0.1:4321/#token");
    Ended ended;
    service.watch(ended.callback());
    // The child ends by itself only when its 1 MiB after the address has been read.
    EXPECT_EQ(ended.wait(), std::optional<bool>(c.failed)) << c.code;
    // A late watcher sees the same result.
    Ended late;
    service.watch(late.callback());
    EXPECT_EQ(late.wait(), std::optional<bool>(c.failed));
  }
}

TEST(SelfTestRun, ExitCodeBecomesTheResult) {
  EXPECT_EQ(runSelfTest(fake(), {"exit", "0"}, ""), std::nullopt);
  EXPECT_EQ(runSelfTest(fake(), {"exit", "3"}, ""), std::optional<std::string>("exit status 3"));
  std::optional<std::string> missing = runSelfTest(fake() + ".missing", {"exit", "0"}, "");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->rfind(text::kExitStatus, 0), std::string::npos) << *missing;
  EXPECT_FALSE(missing->empty());
}

// The system's text for a file that is no program names no raw insert ("%1").
TEST(SelfTestRun, AFileThatIsNoProgramHasTheSystemsTextFilledIn) {
  std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("corvane-no-program-" + std::to_string(testing::process_id()) + ".exe");
  std::ofstream(file) << "not a program\n";
  std::optional<std::string> failure = runSelfTest(file.string(), {}, "");
  std::filesystem::remove(file);
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());
  EXPECT_EQ(failure->find('%'), std::string::npos) << *failure;
}

}  // namespace
}  // namespace corvane::launcher
