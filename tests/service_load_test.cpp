// The built service under load: 64 clients for 10 s, each mixing GET /api/state with bind
// commands. No request fails, every bind is one commit, and resident memory stays flat.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "tests/support/service_process.hpp"
#include "tests/support/test_support.hpp"

namespace corvane {
namespace {

constexpr int kClients = 64;
constexpr auto kRun = std::chrono::seconds(10);

TEST(ServiceLoad, SixtyFourClientsForTenSeconds) {
  test_support::TempFolder folder("corvane-service-load-");
  auto exe = test_support::lay_out_release(CORVANE_SERVICE, folder.path());
  test_support::ServiceProcess service(exe.string(), (folder.path() / "layouts.json").string());
  long at_start = service.resident_kib();

  std::atomic<long> binds{0}, reads{0}, failures{0};
  std::atomic<long> warm_kib{0};
  auto until = std::chrono::steady_clock::now() + kRun;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", service.port());
      client.set_keep_alive(true);
      // Sanitized builds are many times slower; a reply is late only after this long.
      client.set_read_timeout(60);
      httplib::Headers headers = {{"X-Corvane-Token", service.token()}};
      // A client profile: its bindings put nothing on the keypad, so only binds commit.
      std::string key = "top" + std::to_string(c % 6 + 1);
      for (long i = 0; std::chrono::steady_clock::now() < until; ++i) {
        if (i % 3 == 2) {
          json::Value body = {{"profile", "chatgpt"},
                              {"key", key},
                              {"action", i % 2 ? "key:Primary+C" : "key:Primary+V"}};
          auto res = client.Post("/api/bind", headers, json::dump(body), "application/json");
          (res && res->status == 200 ? binds : failures)++;
        } else {
          auto res = client.Get("/api/state", headers);
          (res && res->status == 200 ? reads : failures)++;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  warm_kib = service.resident_kib();
  // Half-way: the allocator's per-thread arenas are grown by now, so what still comes after
  // this point is growth with the work itself.
  std::this_thread::sleep_until(until - kRun / 2);
  long halfway = service.resident_kib();
  for (auto& t : clients) t.join();
  long at_end = service.resident_kib();

  httplib::Client client("127.0.0.1", service.port());
  auto state = client.Get("/api/state", {{"X-Corvane-Token", service.token()}});
  ASSERT_TRUE(state && state->status == 200);
  std::printf(
      "load: %ld state reads, %ld binds, %ld failures; resident %ld KiB at start, %ld KiB "
      "after 2 s, %ld KiB half-way, %ld KiB at the end\n",
      reads.load(), binds.load(), failures.load(), at_start, warm_kib.load(), halfway, at_end);
  EXPECT_EQ(failures, 0);
  EXPECT_GT(binds, 0);
  EXPECT_EQ(json::parse(state->body)["revision"], binds.load());
#ifndef CORVANE_SANITIZED
  // Flat: what the 64 connection threads hold once they run, and no growth in the second half
  // of the run. (A sanitizer's quarantine makes the figure meaningless.)
  EXPECT_LT(at_end - halfway, 4096);
#endif
  EXPECT_EQ(service.stop(), 0);
}

}  // namespace
}  // namespace corvane
