// Storing on Linux: a process killed at any moment while storing leaves one complete version.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/engine/document.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/os.hpp"
#include "base/os_internal.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::document {
namespace {

namespace fs = std::filesystem;

// A document near its largest: a full single-key library whose names mark the version.
json::Value version(char mark, int programs) {
  json::Value doc = defaults();
  // n runs on across both loops while break leaves just the inner one, so once the limit is
  // reached each later app stops at its first key. Ten apps with twenty keys make 200 programs;
  // version('b', 120) fills the first six apps.
  int n = 0;
  for (const char* app : {"office", "chatgpt", "claude", "grok", "gemini", "doubao", "deepseek",
                          "yuanbao", "qianwen", "kimi"})
    for (const char* key :
         {"top1",    "top2",    "top3",    "top4",    "top5",    "top6",    "dial",
          "middle1", "middle2", "middle3", "middle4", "middle5", "middle6", "copy",
          "dictate", "enter",   "paste",   "ccw",     "cw",      "zoom_ccw"}) {
      if (n++ >= programs) break;
      json::Value p = json::Value::object();
      p["version"] = 1;
      p["app"] = app;
      p["control"] = key;
      p["name"] = std::string(30, mark);
      p["steps"] = json::Value::array();
      for (int i = 0; i < 32; ++i) p["steps"].push_back({{"key", "Primary+Shift+A"}});
      doc["macros"][std::string(app) + "." + key] = p;
    }
  return doc;
}

using test_support::slurp;

// The replace step is set through a free function and outlives a test, and the lambda given to it
// below captures locals by reference, so TearDown clears it even after a failed assertion. dir_
// refers into temp_, so temp_ must stay declared first.
class Store : public ::testing::Test {
 protected:
  void TearDown() override { os::set_replace_step({}); }
  test_support::TempFolder temp_{"corvane-crash-"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(Store, KilledWriterLeavesOneCompleteVersion) {
  const std::string target = (dir_ / "layouts.json").string();
  const json::Value a = version('a', 200), b = version('b', 120);
  const std::string texts[2] = {serialize(a), serialize(b)};
  ASSERT_GT(texts[0].size(), 100000u);
  // Both versions are valid documents, so a file equal to either one is too.
  ASSERT_EQ(read(texts[0], false), a);
  ASSERT_EQ(read(texts[1], false), b);

  // Kill within a few store times, whatever this build's speed, so kills land in every phase.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) persist(target, i % 2 ? b : a);
  auto one = (std::chrono::steady_clock::now() - start) / 4;
  std::mt19937 rng(std::random_device{}());
  // If a store measures 500 microseconds, the delay ranges from 0 to 2000, so a kill can come
  // before the child's first store or during a later one.
  std::uniform_int_distribution<long long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(one * 4).count());
  int seen[2] = {0, 0}, changes = 0, inside = 0;
  std::string last = slurp(target);
  for (int round = 0; round < 200; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    // The child stays in this loop until it is killed or leaves by _exit, which skips destructors
    // and exit handlers, so the parent's fixture and test run are not wound up twice.
    if (child == 0) {
      for (int i = 0;; ++i) {
        try {
          persist(target, i % 2 ? a : b);
        } catch (...) {
          _exit(3);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Reaping the child before reading the target ensures that the writer is gone. A child that
    // already left by _exit(3) can still be signalled until it is reaped, so the status check is
    // what catches it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << status;

    std::string now = slurp(target);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(now.size()) + " bytes");
    // Comparing inside ASSERT_TRUE keeps the long texts out of the failure message.
    ASSERT_TRUE(now == texts[0] || now == texts[1]) << "neither version";
    ++seen[now == texts[1]];
    changes += now != last;
    last = now;
    // A killed store cannot remove its temporary file; clear them so they do not pile up.
    bool left = false;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "layouts.json") left = fs::remove(e.path());
    inside += left;
  }
  std::printf("versions seen: a %d, b %d; changed %d times; killed inside a store %d times\n",
              seen[0], seen[1], changes, inside);
  // If each kill came before the first replace, the checks in the loop would pass without testing
  // anything; these two counts rule that out.
  EXPECT_GT(changes, 0) << "the writer never replaced the document before it was killed";
  EXPECT_GT(inside, 0) << "no kill landed while a temporary file was open";
}

TEST_F(Store, AccessDeniedIsNotRetriedHere) {
  const std::string target = (dir_ / "layouts.json").string();
  persist(target, defaults());
  const std::string before = slurp(target);
  int attempts = 0;
  // The step returns an error number and moves nothing, so the target must keep its old bytes and
  // persist must turn EACCES into an IoError after a single call.
  os::set_replace_step([&](const std::string&, const std::string&) -> unsigned long {
    ++attempts;
    return EACCES;
  });
  json::Value doc = defaults();
  doc["bluetooth"] = true;
  try {
    persist(target, doc);
    ADD_FAILURE() << "the store succeeded";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), std::strerror(EACCES));
  }
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(slurp(target), before);
  // One entry means that the refused store removed its temporary file, which a killed store cannot
  // do.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace corvane::document
