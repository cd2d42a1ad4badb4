// A failed accept never ends serving: whatever the system reports, the server goes on and answers
// the connection that was waiting once accepting works again. The failures come from this
// program's replacement of the system's accept call (support/accept_fault_*.cpp).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "app/service/guard.hpp"
#include "app/service/http_server.hpp"
#include "tests/app/service/accept_fault.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::test_support {

void PrintTo(const AcceptFault& fault, std::ostream* out) { *out << fault.name; }

}  // namespace corvane::test_support

namespace corvane::service {
namespace {

namespace fs = std::filesystem;
using test_support::accept_calls;
using test_support::AcceptFault;
using test_support::fail_accepts;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = "<!doctype html>";

// A server on its own thread over a static root that holds only the page.
class Served {
 public:
  Served() : folder_("corvane-service-accept-") {
    fs::create_directories(folder_.path() / "ui");
    std::ofstream(folder_.path() / "ui" / "index.html", std::ios::binary) << kPage;
    port_ = server_.bind();
    guard_.emplace(port_, make_token(), fs::canonical(folder_.path() / "ui"),
                   Api{[](std::string_view, const json::Value&) {},
                       [] { return std::make_shared<const std::string>("{}"); }, nullptr});
    serving_ = std::thread([this] {
      server_.serve(*guard_);
      ended_ = true;
    });
  }
  ~Served() {
    fail_accepts(0, 0);
    server_.stop();
    serving_.join();
    server_.close();
  }

  std::string get() const {
    return test_support::raw_exchange(
        port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  }
  bool ended() const { return ended_; }

 private:
  test_support::TempFolder folder_;
  std::optional<Guard> guard_;  // outlives the server
  HttpServer server_;
  int port_ = 0;
  std::atomic<bool> ended_{false};
  std::thread serving_;
};

class AcceptFailure : public testing::TestWithParam<AcceptFault> {};

TEST_P(AcceptFailure, ServingGoesOnAndTheWaitingConnectionIsAnswered) {
  const AcceptFault& fault = GetParam();
  // A failure that lasts (descriptors used up) is followed by a 50 ms pause; one that passes is
  // retried at once: 200 of those in a row still leave the reply well within the 5 s it may take,
  // where pausing after each would hold it back 10 s.
  const int failures = fault.passes ? 200 : 20;
  Served served;
  const int before = accept_calls();
  const auto start = Clock::now();
  fail_accepts(failures, fault.code);
  std::string reply = served.get();
  const auto waited = Clock::now() - start;
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 80);
  EXPECT_TRUE(reply.ends_with(kPage));
  // Every failure, then the call that took the connection: the replacement is what serves.
  EXPECT_EQ(accept_calls() - before, failures + 1);
  EXPECT_FALSE(served.ended());
  if (!fault.passes) {
    // No spinning while the failure lasts: one call per pause, with room for a short sleep.
    EXPECT_LE(failures, 1 + waited / std::chrono::milliseconds(25))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  }

  reply = served.get();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 80);
  EXPECT_EQ(accept_calls() - before, failures + 2);
  EXPECT_FALSE(served.ended());
}

INSTANTIATE_TEST_SUITE_P(System, AcceptFailure,
                         testing::ValuesIn(test_support::accept_faults().begin(),
                                           test_support::accept_faults().end()),
                         [](const testing::TestParamInfo<AcceptFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace corvane::service
