// Measures the keypad loop over the firmware emulator on the cable, with the real Board and a
// recording desktop, while an AI client is in front (so the loop leases and polls every 7 ms):
//   1. CPU time of each engine thread over 10 s, as a share of one core (Linux: /proc schedstat),
//      beside a bare thread that only waits 7 ms at a time on the same clock, measured at the
//      same time: what any thread that wakes every 7 ms costs on this machine; and beside one
//      that also renews the same lease on an emulated keypad of its own after each wait;
//   2. the time from a press appearing in the keypad's poll answer to the desktop's output, over
//      1000 presses (p50, p99, max), beside a bare hand-over between two threads measured at the
//      same time.
// Usage: engine_loop_measure [seconds] [presses]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "app/engine/engine.hpp"
#include "tests/app/engine/engine_support.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// Time on the CPU of every thread of this process, in seconds, by thread id (schedstat's first
// field, in nanoseconds).
std::map<int, double> thread_cpu() {
  std::map<int, double> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) out[std::stoi(task.path().filename().string())] = ns / 1e9;
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int presses = argc > 2 ? std::atoi(argv[2]) : 1000;

  engine_test::Wired w;
  std::mutex answers_lock;
  std::vector<Clock::time_point> answered;  // when a press appeared in a poll answer
  w.cable->responder = [&](const keypad_emulator::Report& request,
                           const std::optional<keypad_emulator::Report>& answer)
      -> std::optional<std::vector<std::uint8_t>> {
    if (!answer) return std::nullopt;
    const keypad_emulator::Report& a = *answer;
    if (request[0] == 0x08 && request[2] == 0x55)
      for (int i = 0; i < a[13]; ++i)
        if ((a[static_cast<std::size_t>(14 + i)] & 0x80) == 0) {
          std::lock_guard guard(answers_lock);
          answered.push_back(Clock::now());
        }
    return std::vector<std::uint8_t>(a.begin(), a.end());
  };
  w.desktop->show(testing::FakeDesktop::client("chatgpt"));
  engine::Engine& e = w.make();
  const std::map<int, double> before_start = thread_cpu();
  e.start();
  if (!engine_test::eventually([&] { return w.keypad->lease() != 0; })) {
    std::fprintf(stderr, "the engine never leased\n");
    return 1;
  }

  // 1. CPU while leasing and idle otherwise. Beside the bare waker, another thread renews the
  // same lease on a keypad of its own every 7 ms and does nothing else: what the exchange with
  // the (emulated) keypad costs by itself.
  engine_test::Wired other;
  board::Board renewer("win32", other.emulator, board::OpenPaired{}, other.clock);
  renewer.connect(false);
  const std::uint32_t lease = w.keypad->lease();
  std::atomic<int> bare_tid{0}, renewer_tid{0};
  clock::Event bare_stop;
  std::thread bare([&] {
    bare_tid = static_cast<int>(syscall(SYS_gettid));
    while (!clock::steady()->wait(bare_stop, std::chrono::milliseconds(7))) {
    }
  });
  std::thread renewing([&] {
    renewer_tid = static_cast<int>(syscall(SYS_gettid));
    while (!clock::steady()->wait(bare_stop, std::chrono::milliseconds(7))) renewer.poll(lease);
  });
  while (!bare_tid || !renewer_tid) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::map<int, double> start_cpu = thread_cpu();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::map<int, double> end_cpu = thread_cpu();
  bare_stop.set();
  bare.join();
  renewing.join();
  std::printf("CPU over %.1f s while leasing at 7 ms (share of one core):\n", wall);
  int n = 0;
  const char* names[] = {"foreground loop", "dispatch loop", "keypad loop"};
  for (const auto& [tid, cpu] : end_cpu) {
    if (before_start.count(tid)) continue;  // the main thread
    const double used = cpu - (start_cpu.count(tid) ? start_cpu.at(tid) : 0.0);
    const char* name = tid == bare_tid      ? "bare 7 ms waits"
                       : tid == renewer_tid ? "7 ms waits, each with a poll"
                       : n < 3              ? names[n++]
                                            : "other";
    std::printf("  %-28s %6.3f %%\n", name, 100.0 * used / wall);
  }

  // 2. Latency from the poll answer to the output, beside the bare hand-over it contains: a
  // thread that sets an event every 7 ms and one that waits on it, as the keypad loop hands an
  // item to the dispatch loop. On a busy machine both are bound by the time a woken thread waits
  // for a CPU.
  std::vector<double> latency_us, handover_us;
  std::atomic<bool> handing{true};
  std::atomic<std::int64_t> set_at{0};
  clock::Event handed, handing_stop;
  auto since_epoch = [] { return Clock::now().time_since_epoch().count(); };
  std::thread waker([&] {
    while (!clock::steady()->wait(handing_stop, std::chrono::milliseconds(7))) {
      set_at = since_epoch();
      handed.set();
    }
  });
  std::thread taker([&] {
    while (handing) {
      if (!clock::steady()->wait(handed, std::chrono::milliseconds(120))) continue;
      const std::int64_t woke = since_epoch();
      handed.clear();
      handover_us.push_back(static_cast<double>(woke - set_at.load()) / 1e3);
    }
  });
  for (int i = 0; i < presses; ++i) {
    const std::size_t outputs = w.desktop->outputs().size();
    w.keypad->tap("top1");
    if (!engine_test::eventually([&] { return w.desktop->outputs().size() > outputs; })) {
      std::fprintf(stderr, "press %d was not performed: %s\n", i,
                   e.snapshot()["error"].get<std::string>().c_str());
      return 1;
    }
  }
  const auto outputs = w.desktop->outputs();
  {
    std::lock_guard guard(answers_lock);
    if (answered.size() != outputs.size()) {
      std::fprintf(stderr, "%zu answers, %zu outputs\n", answered.size(), outputs.size());
      return 1;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i)
      latency_us.push_back(
          std::chrono::duration<double, std::micro>(outputs[i].at - answered[i]).count());
  }
  handing = false;
  handing_stop.set();
  handed.set();
  waker.join();
  taker.join();
  std::printf("poll answer to output over %zu presses: p50 %.0f us, p99 %.0f us, max %.0f us\n",
              latency_us.size(), percentile(latency_us, 0.5), percentile(latency_us, 0.99),
              percentile(latency_us, 1.0));
  std::printf(
      "bare hand-over between two threads, %zu times meanwhile: p50 %.0f us, p99 %.0f us, "
      "max %.0f us\n",
      handover_us.size(), percentile(handover_us, 0.5), percentile(handover_us, 0.99),
      percentile(handover_us, 1.0));
  std::printf("load average: %s", [] {
    static char line[64] = "?\n";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (!std::fgets(line, sizeof line, f)) line[0] = 0;
      std::fclose(f);
    }
    return line;
  }());
  e.close();
  return 0;
}
