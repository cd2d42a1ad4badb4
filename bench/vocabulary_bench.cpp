// The hot paths of the vocabulary: identification runs every foreground poll, the grammar and key
// codes on every layout check, and the JSON reader on every document load and request.
#include <benchmark/benchmark.h>

#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "base/json.hpp"

namespace {

using namespace corvane;

void BM_shortcut_parts(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(common::shortcut_parts(" Cmd + Shift + Return ", true));
}
BENCHMARK(BM_shortcut_parts);

void BM_qmk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(common::qmk("key:Primary+Shift+S", false));
}
BENCHMARK(BM_qmk);

// A bare action's code comes from its fixed shortcut: the lease mask asks for it on every pass.
void BM_qmk_fixed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(common::qmk("copy", false));
}
BENCHMARK(BM_qmk_fixed);

void BM_decoded(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(common::decoded(0x0716, "top3", false));
}
BENCHMARK(BM_decoded);

void BM_identify(benchmark::State& state) {
  Foreground fg{"kimi work.exe", "Kimi Work", "C:\\Program Files\\Kimi\\Kimi Work.exe", 42, 7};
  std::map<std::string, std::string, std::less<>> aliases = {{"my client", "claude"}};
  for (auto _ : state) benchmark::DoNotOptimize(layouts::identify(fg, aliases));
}
BENCHMARK(BM_identify);

void BM_normalize_name(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(layouts::normalize_name("  C:\\Program Files\\Kimi\\Kimi Work.EXE "));
}
BENCHMARK(BM_normalize_name);

// About 100 KB of nested objects, arrays, numbers and non-ASCII strings.
std::string document() {
  json::Value doc = json::Value::object();
  for (int i = 0; doc.dump().size() < 100 * 1024; ++i) {
    json::Value entry = {
        {"name", "程序 " + std::to_string(i)},
        {"version", 1},
        {"steps", json::Value::array({{{"key", "Primary+A"}}, {{"wait_ms", 60}}})}};
    doc["kimi.key" + std::to_string(i)] = entry;
  }
  return doc.dump(2);
}

void BM_json_read_100k(benchmark::State& state) {
  const std::string text = document();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text, {.reject_duplicates = true}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_json_read_100k);

}  // namespace

namespace {
// nlohmann's own DOM parser on the same text, as the yardstick for the strict reader's overhead.
void BM_json_nlohmann_100k(benchmark::State& state) {
  const std::string text = document();
  for (auto _ : state) benchmark::DoNotOptimize(corvane::json::Value::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_json_nlohmann_100k);
}  // namespace
