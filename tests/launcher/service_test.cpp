// Service supervision against a fake service: the address handshake, early ends, time-outs,
// the stop with its kill, the watcher and the self-test run.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "launcher/service.hpp"
#include "launcher/texts.hpp"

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

}  // namespace
}  // namespace corvane::launcher
