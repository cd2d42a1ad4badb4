// The UI-automation client's own cost, against the stand-in worker of the tests: one query's
// round trip (request record, Base64 line, pipe both ways, reader thread, answer queue), a
// worker's start up to its first answer, and building a thinking-level request line.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/runtime/automation/client.hpp"
#include "app/runtime/think_levels.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "tests/fakes/fake_input.hpp"

namespace corvane::automation {
namespace {

using testing::FakeInput;

Launcher fake() {
  return [] { return Launch{CORVANE_FAKE_WORKER, {}, base64::encode("script") + "\n"}; };
}

const Foreground target{"client.exe", "client", "C:\\client.exe", 42, 0};

void BM_QueryRoundTrip(benchmark::State& state) {
  FakeInput front;
  Client client(front, fake());
  client.query(target, "in_text");  // started and warm
  for (auto _ : state) benchmark::DoNotOptimize(client.query(target, "in_text"));
}
BENCHMARK(BM_QueryRoundTrip);

void BM_WorkerStartToFirstAnswer(benchmark::State& state) {
  FakeInput front;
  for (auto _ : state) {
    Client client(front, fake());
    benchmark::DoNotOptimize(client.query(target, "in_text"));
  }
}
BENCHMARK(BM_WorkerStartToFirstAnswer)->Unit(benchmark::kMillisecond);

void BM_ThinkMenuRequestLine(benchmark::State& state) {
  const think_levels::Entry& entry = think_levels::CLIENTS.at("deepseek");
  for (auto _ : state) {
    json::Value record = json::Value::object();
    record["action"] = "think_menu";
    record["window"] = 123456;
    record["labels"] = json::Value::array();
    record["picker"] = entry.picker;
    record["submenu"] = entry.submenu;
    record["ordered"] = entry.ordered;
    record["words"] = think_levels::level_words(entry);
    record["want"] = entry.words("deep");
    record["recommended"] = think_levels::RECOMMENDED;
    benchmark::DoNotOptimize(request_line(record));
  }
}
BENCHMARK(BM_ThinkMenuRequestLine);

}  // namespace
}  // namespace corvane::automation
