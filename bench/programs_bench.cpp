// Reading the largest keyboard program a user can paste, and how soon a running program notices
// that the service is stopping.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/runtime/programs.hpp"
#include "base/json.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// 36 events, each expanding to 32 items on both systems through repeats and branches.
std::string largest_keyboard_program() {
  std::string events;
  for (std::string_view event : programs::KEYBOARD_EVENTS) {
    if (!events.empty()) events += ",";
    events += "\"" + std::string(event) + "\":[";
    // The items of one event add up to 32: 12 keys here (F1 to F12), 4 x 4 = 16 from the first
    // repeat (key, wait, branch, wait) and 2 x 2 = 4 from the second.
    for (int i = 0; i < 12; ++i)
      events += R"({"key":"Primary+Shift+F)" + std::to_string(i + 1) + "\"},";
    // Both branches hold one key, so the event expands to the same count on either system.
    events += R"({"repeat":4,"steps":[{"key":"Alt+Tab"},{"wait_ms":25},)"
              R"({"mac":[{"key":"Cmd+Option+Left"}],"windows":[{"key":"Win+Ctrl+Left"}]},)"
              R"({"wait_ms":25}]},)";
    events += R"({"repeat":2,"steps":[{"key":"PageDown"},{"key":"Primary+C"}]}])";
  }
  return R"({"kind":"keyboard","version":2,"name":"整机 · 最大","events":{)" + events + "}}";
}

void BM_read_document_largest_keyboard(benchmark::State& state) {
  const std::string text = largest_keyboard_program();
  json::Value doc = programs::read_document(text);
  // Checked before timing: a change to the text or to how it expands skips the benchmark instead
  // of timing a smaller program.
  for (std::string_view e : programs::KEYBOARD_EVENTS)
    if (programs::describe({{"steps", doc["events"][std::string(e)]}}, false).size() != 32)
      state.SkipWithError("an event does not expand to 32 items");
  for (auto _ : state) benchmark::DoNotOptimize(programs::read_document(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_read_document_largest_keyboard);

void BM_describe_32_items(benchmark::State& state) {
  json::Value doc = programs::read_document(largest_keyboard_program());
  // describe takes a program with steps, so the event's list is wrapped in one, outside the timed
  // loop.
  json::Value event = {{"steps", doc["events"]["top1"]}};
  for (auto _ : state) benchmark::DoNotOptimize(programs::describe(event, true));
}
BENCHMARK(BM_describe_32_items);

// From the moment the quit event is raised to the moment run returns, during a 5 s wait.
void BM_run_stop_latency(benchmark::State& state) {
  // The wait is far longer than the stopper's 20 ms sleep, so the stop falls inside it.
  json::Value program = json::parse(R"({"steps":[{"key":"A"},{"wait_ms":5000}]})");
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool quit = false;
    Clock::time_point raised;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // raised is a plain variable: it is written under the lock before quit, and read below only
      // after the join.
      std::lock_guard lock(m);
      raised = Clock::now();
      quit = true;
      cv.notify_all();
    });
    // The first two callbacks always agree, so no key is really sent and only the third one can
    // end the run early.
    bool done = programs::run(
        program, false, [] { return true; }, [](const std::string&) { return true; },
        [&](double seconds) {
          std::unique_lock lock(m);
          // Returns true once quit is set and false when the time runs out. The predicate also
          // covers a notify that comes before the wait begins.
          return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return quit; });
        });
    // Taken before the join, so that the thread's end is not counted.
    Clock::time_point stopped = Clock::now();
    stopper.join();
    if (done) state.SkipWithError("the program ran to its end");
    state.SetIterationTime(std::chrono::duration<double>(stopped - raised).count());
  }
}
// The count is fixed because the manual time leaves out the 20 ms sleep: at 50 us each, filling
// half a second would take 10,000 iterations, or over 200 s.
BENCHMARK(BM_run_stop_latency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// The same when the stop arrives without a wake-up (interrupted only polls a flag): the bound
// is then the 50 ms slice.
void BM_run_stop_latency_polled(benchmark::State& state) {
  json::Value program = json::parse(R"({"steps":[{"key":"A"},{"wait_ms":5000}]})");
  for (auto _ : state) {
    std::atomic<bool> quit{false};
    std::atomic<Clock::rep> raised{0};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Stored before quit, as a tick count that fits an atomic; the time point is rebuilt from it
      // below.
      raised = Clock::now().time_since_epoch().count();
      quit = true;
    });
    programs::run(
        program, false, [] { return true; }, [](const std::string&) { return true; },
        [&](double seconds) {
          // Nothing cuts this sleep short, so a quit raised during it is seen only at its end: 20
          // ms into a 50 ms sleep, it is noticed about 30 ms late.
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
          return quit.load();
        });
    Clock::time_point stopped = Clock::now();
    stopper.join();
    state.SetIterationTime(
        std::chrono::duration<double>(stopped - Clock::time_point(Clock::duration(raised.load())))
            .count());
  }
}
BENCHMARK(BM_run_stop_latency_polled)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
