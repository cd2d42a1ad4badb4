// The built service under load: 64 clients for 10 s, each mixing GET /api/state with bind
// commands. No request fails, every bind is one commit, and resident memory stays flat. Also a
// flood of header lines on one connection, and kills in the middle of bind storms.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/document.hpp"
#include "base/json.hpp"
#include "tests/support/raw_socket.hpp"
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

TEST(ServiceLoad, AHeaderFloodLeavesMemoryFlatAndOthersServed) {
  test_support::TempFolder folder("corvane-service-flood-");
  auto exe = test_support::lay_out_release(CORVANE_SERVICE, folder.path());
  test_support::ServiceProcess service(exe.string(), (folder.path() / "layouts.json").string());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  std::string flood = "GET / HTTP/1.1\r\n" + host;
  const std::string line = "X-Flood: " + std::string(88, 'f') + "\r\n";
  while (flood.size() < (std::size_t{32} << 20)) flood += line;
  flood += "\r\n";
  long at_start = service.resident_kib();

  std::atomic<bool> flooding{true};
  std::atomic<long> served{0}, failures{0}, peak_kib{at_start};
  std::thread other([&] {
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(60);
    while (flooding) {
      auto res = client.Get("/api/state", {{"X-Corvane-Token", service.token()}});
      (res && res->status == 200 ? served : failures)++;
      peak_kib = std::max(peak_kib.load(), service.resident_kib());
    }
  });
  test_support::RawPeer peer(service.port());
  std::size_t sent = peer.send(flood);
  std::string reply = peer.receive(10000);
  flooding = false;
  other.join();
  long at_end = service.resident_kib();
  std::printf(
      "flood: %zu of %zu bytes sent; resident %ld KiB at start, at most %ld KiB during, %ld KiB "
      "after; %ld state reads served meanwhile\n",
      sent, flood.size(), at_start, peak_kib.load(), at_end, served.load());
  EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 431 ")) << reply.substr(0, 80);
#ifndef CORVANE_SANITIZED
  constexpr long kFlatKib = 8192;
#else
  constexpr long kFlatKib = 32768;  // a sanitizer's shadow memory and quarantine come on top
#endif
  // A head kept whole would take several times the flood's 32 MiB.
  EXPECT_LT(std::max(peak_kib.load(), at_end) - at_start, kFlatKib);
  EXPECT_GT(served, 0);
  EXPECT_EQ(failures, 0);
  httplib::Client client("127.0.0.1", service.port());
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(service.stop(), 0);
}

// The service killed (SIGKILL) at random moments while clients store bindings: every time, the
// document loads, and each client's key holds the last binding acknowledged or the one in flight.
TEST(ServiceCrash, KilledDuringBindStormsTheDocumentHoldsAnAcknowledgedOrTheInFlightState) {
  constexpr int kKills = 200;
  constexpr int kClients = 4;
  test_support::TempFolder folder("corvane-service-crash-");
  auto exe = test_support::lay_out_release(CORVANE_SERVICE, folder.path());
  const std::filesystem::path document = folder.path() / "layouts.json";
  // Stored on a client profile: nothing is written to the keypad.
  auto stored = [](const json::Value& doc, int client) -> std::string {
    const json::Value& bindings = doc["bindings"];
    std::string key = "top" + std::to_string(client + 1);
    if (!bindings.contains("chatgpt") || !bindings["chatgpt"].contains(key)) return "";
    return bindings["chatgpt"][key].get<std::string>();
  };
  std::vector<std::string> acknowledged(kClients);  // "": nothing stored yet
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> storm_ms(0, 40);
  long binds = 0, in_flight_seen = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    std::vector<std::string> in_flight(kClients);
    {
      test_support::ServiceProcess service(exe.string(), document.string());
      std::atomic<bool> storming{true};
      std::vector<std::thread> clients;
      std::vector<long> done(kClients, 0);
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
          httplib::Client client("127.0.0.1", service.port());
          client.set_keep_alive(true);
          httplib::Headers headers = {{"X-Corvane-Token", service.token()}};
          std::string key = "top" + std::to_string(c + 1);
          for (long i = 0; storming; ++i) {
            // A value this client has not stored just before.
            std::string action =
                std::string("key:Primary+") + static_cast<char>('A' + (kill * 7 + i) % 26);
            if (action == acknowledged[static_cast<std::size_t>(c)]) continue;
            in_flight[static_cast<std::size_t>(c)] = action;
            json::Value body = {{"profile", "chatgpt"}, {"key", key}, {"action", action}};
            auto res = client.Post("/api/bind", headers, json::dump(body), "application/json");
            if (!res) break;  // killed
            ASSERT_EQ(res->status, 200) << res->body;
            acknowledged[static_cast<std::size_t>(c)] = action;
            in_flight[static_cast<std::size_t>(c)].clear();
            ++done[static_cast<std::size_t>(c)];
          }
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(storm_ms(random)));
      service.kill();
      storming = false;
      for (auto& t : clients) t.join();
      for (long n : done) binds += n;
    }
    json::Value doc;
    ASSERT_NO_THROW(doc = document::load(document.string(), false)) << "after kill " << kill;
    for (int c = 0; c < kClients; ++c) {
      SCOPED_TRACE("kill " + std::to_string(kill) + ", client " + std::to_string(c));
      std::string value = stored(doc, c);
      auto at = static_cast<std::size_t>(c);
      if (value == acknowledged[at]) continue;
      EXPECT_EQ(value, in_flight[at]) << "acknowledged: " << acknowledged[at];
      // What was in flight has been stored: it is the state from now on.
      acknowledged[at] = value;
      ++in_flight_seen;
    }
  }
  std::printf("crash: %d kills, %ld binds acknowledged, %ld in-flight binds found stored\n", kKills,
              binds, in_flight_seen);
  EXPECT_GT(binds, 0);
  EXPECT_GT(in_flight_seen, 0) << "no kill landed while a bind was being stored";
}

}  // namespace
}  // namespace corvane
