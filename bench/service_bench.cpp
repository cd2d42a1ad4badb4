// Figures for the built service, each against a baseline measured in the same run (printed, not
// asserted): start to URL line against a trivial process writing a line; GET /api/state latency
// with 16 concurrent pollers against a 1-byte static file of the same server; resident memory.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "tests/support/service_process.hpp"
#include "tests/support/test_support.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Time from starting /bin/echo to reading its line, the same way the service is started.
double trivial_start_ms() {
  auto started = Clock::now();
  os::Process echo("/bin/echo", {"x"});
  echo.read_line();
  double took = ms(Clock::now() - started);
  echo.wait();
  return took;
}

// Latencies of GET path from 16 keep-alive pollers for 3 s.
std::vector<double> poll(const test_support::ServiceProcess& service, const std::string& path) {
  std::vector<double> all;
  std::mutex lock;
  auto until = Clock::now() + std::chrono::seconds(3);
  std::vector<std::thread> pollers;
  for (int p = 0; p < 16; ++p) {
    pollers.emplace_back([&] {
      httplib::Client client("127.0.0.1", service.port());
      client.set_keep_alive(true);
      httplib::Headers headers = {{"X-Corvane-Token", service.token()}};
      std::vector<double> mine;
      while (Clock::now() < until) {
        auto started = Clock::now();
        auto res = client.Get(path, headers);
        if (res && res->status == 200) mine.push_back(ms(Clock::now() - started));
      }
      std::lock_guard hold(lock);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : pollers) t.join();
  return all;
}

}  // namespace

int main() {
  test_support::TempFolder folder("corvane-service-bench-");
  std::string exe = test_support::lay_out_release(CORVANE_SERVICE, folder.path()).string();
  std::string document = (folder.path() / "layouts.json").string();

  std::vector<double> service_starts, trivial_starts;
  for (int i = 0; i < 20; ++i) {
    trivial_starts.push_back(trivial_start_ms());
    test_support::ServiceProcess service(exe, document);
    service_starts.push_back(ms(service.url_time()));
  }
  double service_start = percentile(service_starts, 0.5);
  double trivial_start = percentile(trivial_starts, 0.5);
  std::printf(
      "start to URL line: median %.2f ms; trivial process %.2f ms; ratio %.2f "
      "(target: under 2x + 5 ms = %.2f ms)\n",
      service_start, trivial_start, service_start / trivial_start, 2 * trivial_start + 5);

  test_support::ServiceProcess service(exe, document);
  long after_start = service.resident_kib();
  auto state = poll(service, "/api/state");
  auto file = poll(service, "/probe.css");
  long after_polls = service.resident_kib();
  std::printf("GET /api/state, 16 pollers: p50 %.3f ms, p99 %.3f ms (%zu requests)\n",
              percentile(state, 0.5), percentile(state, 0.99), state.size());
  std::printf("GET 1-byte file, 16 pollers: p50 %.3f ms, p99 %.3f ms (%zu requests)\n",
              percentile(file, 0.5), percentile(file, 0.99), file.size());
  std::printf("p99 ratio state/file: %.2f (target: within 2)\n",
              percentile(state, 0.99) / percentile(file, 0.99));
  std::printf(
      "resident memory: %ld KiB after start (target: under 10 MB), %ld KiB after the "
      "pollers\n",
      after_start, after_polls);
  return service.stop();
}
