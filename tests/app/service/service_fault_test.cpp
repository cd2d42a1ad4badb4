// A failure to allocate where no guard of the request handling reaches (while a reply is being
// written) ends that one connection: the server serves on. Allocations are failed on demand by
// this program's own operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "app/service/guard.hpp"
#include "app/service/http_server.hpp"
#include "base/json.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/test_support.hpp"

namespace {

// The next allocation whose size lies in [low, high] fails; low 0: none.
std::atomic<std::size_t> fail_low{0};
std::atomic<std::size_t> fail_high{0};
std::atomic<int> failed{0};

}  // namespace

void* operator new(std::size_t size) {
  std::size_t low = fail_low.load();
  if (low != 0 && size >= low && size <= fail_high.load() && fail_low.exchange(0) != 0) {
    ++failed;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvane::service {
namespace {

namespace fs = std::filesystem;

TEST(ServiceFault, AFailedAllocationWhileAReplyIsWrittenEndsOnlyThatConnection) {
  test_support::TempFolder folder("corvane-service-fault-");
  fs::path ui = folder.path() / "ui";
  fs::create_directories(ui);
  // A file large enough that the reply's buffer is the only allocation of about its size: the
  // file is read in 64 KiB pieces into a string that doubles.
  const std::size_t size = 5'000'000;
  std::ofstream(ui / "large.html", std::ios::binary) << std::string(size, 'x');
  std::ofstream(ui / "index.html", std::ios::binary) << "<!doctype html>";
  HttpServer server;
  int port = server.bind();
  Guard guard(port, make_token(), fs::canonical(ui),
              Api{[](std::string_view, const json::Value&) {},
                  [] { return std::make_shared<const std::string>("{}"); }, nullptr});
  std::thread serving([&] { server.serve(guard); });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  fail_high = size + 4096;
  fail_low = size + 1;
  std::string reply =
      test_support::raw_exchange(port, "GET /large.html HTTP/1.1\r\n" + host + "\r\n");
  fail_low = 0;
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(reply, "");  // that connection closed without a reply
  std::string next = test_support::raw_exchange(port, "GET / HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << next.substr(0, 80);
  EXPECT_TRUE(next.ends_with("<!doctype html>"));

  server.stop();
  serving.join();
  server.close();
}

}  // namespace
}  // namespace corvane::service
