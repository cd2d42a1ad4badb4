// Figures for the built service, each against a baseline measured in the same run (printed, not
// asserted): start to URL line against a trivial process writing a line; resident memory after
// start; GET /api/state latency with 16 concurrent keep-alive pollers against a 1-byte static
// file of the same server, on the default document and on the largest one (200 programs).

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "bench/largest_document.hpp"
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

// The load average over the last minute: figures on a shared machine are read against it.
double load_average() {
  double one = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

void print_latency(const char* what, const std::vector<double>& times) {
  std::printf("  GET %s, 16 pollers: p50 %.3f ms, p99 %.3f ms (%zu requests)\n", what,
              percentile(times, 0.5), percentile(times, 0.99), times.size());
}

// GET /api/state against the 1-byte file of the same server, one after the other, on a service
// started on document; then a static file as large as the state's text, which is what moving
// that many bytes to each poller costs by itself.
int state_against_file(const std::string& exe, const std::filesystem::path& ui,
                       const std::string& document, const char* name) {
  test_support::ServiceProcess service(exe, document);
  httplib::Client client("127.0.0.1", service.port());
  auto answer = client.Get("/api/state", {{"X-Corvane-Token", service.token()}});
  const std::size_t size = answer ? answer->body.size() : 0;
  std::ofstream(ui / "probe-state.css", std::ios::binary) << std::string(size, 'x');
  auto state = poll(service, "/api/state");
  auto file = poll(service, "/probe.css");
  auto same_size = poll(service, "/probe-state.css");
  std::printf("%s document (%zu bytes of state), load %.1f:\n", name, size, load_average());
  print_latency("/api/state", state);
  print_latency("1-byte file", file);
  print_latency("file of the state's size", same_size);
  std::printf("  state/1-byte file: p50 ratio %.2f, p99 ratio %.2f (target: both within 2)\n",
              percentile(state, 0.5) / percentile(file, 0.5),
              percentile(state, 0.99) / percentile(file, 0.99));
  std::printf("  state/same-size file: p50 ratio %.2f, p99 ratio %.2f\n",
              percentile(state, 0.5) / percentile(same_size, 0.5),
              percentile(state, 0.99) / percentile(same_size, 0.99));
  return service.stop();
}

}  // namespace

int main() {
  test_support::TempFolder folder("corvane-service-bench-");
  std::string exe = test_support::lay_out_release(CORVANE_SERVICE, folder.path()).string();
  std::string document = (folder.path() / "layouts.json").string();
  std::string largest = (folder.path() / "largest.json").string();
  document::persist(largest, bench::largest_document());

  std::vector<double> service_starts, trivial_starts;
  for (int i = 0; i < 20; ++i) {
    trivial_starts.push_back(trivial_start_ms());
    test_support::ServiceProcess service(exe, document);
    service_starts.push_back(ms(service.url_time()));
  }
  double service_start = percentile(service_starts, 0.5);
  double trivial_start = percentile(trivial_starts, 0.5);
  std::printf(
      "start to URL line (load %.1f): median %.2f ms; trivial process %.2f ms; ratio %.2f "
      "(target: under 2x + 2 ms = %.2f ms)\n",
      load_average(), service_start, trivial_start, service_start / trivial_start,
      2 * trivial_start + 2);
  {
    test_support::ServiceProcess service(exe, document);
    std::printf("resident memory after start: %ld KiB (target: under 7 MB = 7168 KiB)\n",
                service.resident_kib());
  }

  const std::filesystem::path ui = folder.path() / "app" / "ui";
  int failed = state_against_file(exe, ui, document, "default");
  failed |= state_against_file(exe, ui, largest, "largest (200 programs)");
  return failed;
}
