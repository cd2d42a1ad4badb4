// What the Windows layer's foreground costs, printed as figures (Google Benchmark is not built
// for the Windows cross build). Run under Wine with a display:
//   CORVANE_WINE_GUI=1 scripts/wine-run build/windows/bench/foreground_windows_bench.exe
// The cached path is what the foreground loop pays every 85 ms: it should cost the two user32
// calls and a lock, whatever a new record reads (image path, integrity level, hosted app).

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/runtime/win/layer.hpp"
#include "app/runtime/win/system.hpp"

namespace {

using corvane::platform::win::Win32System;
using corvane::platform::win::WindowsLayer;

std::atomic<std::uint64_t> sink{0};  // keeps the calls from being optimised away

void keep(std::uint64_t value) { sink.fetch_add(value, std::memory_order_relaxed); }

// Nanoseconds per call of each case: the median over rounds that run the cases in turn, so that
// a busy moment of the machine (or of the Wine server) does not favour one case.
std::vector<double> ns_per_call(const std::vector<std::pair<int, std::function<void()>>>& cases) {
  constexpr int kRounds = 9;
  std::vector<std::vector<double>> rounds(cases.size());
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const auto& [calls, call] = cases[c];
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) call();
      const std::chrono::duration<double, std::nano> spent =
          std::chrono::steady_clock::now() - start;
      rounds[c].push_back(spent.count() / calls);
    }
  }
  std::vector<double> medians;
  for (auto& r : rounds) {
    std::sort(r.begin(), r.end());
    medians.push_back(r[kRounds / 2]);
  }
  return medians;
}

// The new-record path without the integrity read: open, image path, close.
void open_and_read_path(DWORD pid) {
  HANDLE process = OpenProcess(0x1000, FALSE, pid);
  if (!process) return;
  wchar_t path[32768];
  DWORD units = 32768;
  QueryFullProcessImageNameW(process, 0, path, &units);
  CloseHandle(process);
  keep(units);
}

}  // namespace

int main() {
  HWND window = CreateWindowExW(0, L"STATIC", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                100, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(window);
  for (int i = 0; i < 500 && GetForegroundWindow() != window; ++i) Sleep(10);
  if (GetForegroundWindow() != window) {
    std::fprintf(stderr, "no window in front\n");
    return 1;
  }
  const DWORD pid = GetCurrentProcessId();
  WindowsLayer layer;
  Win32System sys;
  constexpr int kCalls = 5'000;
  constexpr int kMisses = 1'000;

  const std::vector<double> ns = ns_per_call({
      {kCalls, [&] { keep(layer.foreground().window); }},
      {kCalls,
       [] {
         DWORD owner = 0;
         GetWindowThreadProcessId(GetForegroundWindow(), &owner);
         keep(owner);
       }},
      {kMisses, [&] { keep(sys.process(pid)->image.size()); }},
      {kMisses, [&] { open_and_read_path(pid); }},
  });
  std::printf("foreground, cached record          %8.0f ns/call\n", ns[0]);
  std::printf("  its two user32 calls alone       %8.0f ns/call\n", ns[1]);
  std::printf("new record: open, path, integrity  %8.0f ns/call\n", ns[2]);
  std::printf("  open and path alone              %8.0f ns/call\n", ns[3]);
  DestroyWindow(window);
  return 0;
}
