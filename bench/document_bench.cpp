// Validating and storing the largest layout document: 200 single-key programs of 32 steps, all
// ten profiles with 21 bindings each, and 21 pending office codes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/engine/document.hpp"
#include "app/layouts.hpp"
#include "app/runtime/common.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

json::Value program(const std::string& profile, std::string_view control) {
  json::Value steps = json::Value::array();
  for (int i = 0; i < 31; ++i)
    steps.push_back({{"key", "Primary+Shift+F" + std::to_string(i % 12 + 1)}});
  steps.push_back({{"wait_ms", 40}});
  std::string id = profile + "." + std::string(control);
  return {{"version", 1},
          {"app", profile},
          {"control", std::string(control)},
          {"name", "程序 " + id},
          {"steps", steps}};
}

json::Value largest_document() {
  json::Value doc = document::defaults();
  // The nine AI profiles bind every key to its own program (189); office keys carry key codes,
  // so each can wait to be written into the keypad, and 11 office programs fill the library.
  for (const auto& app : layouts::APPS) {
    std::string profile(app.id);
    char letter = 'A';
    for (std::string_view key : layouts::KEYS) {
      std::string control(key), id = profile + "." + control;
      if (profile == "office") {
        std::string action = std::string("key:Primary+Alt+") + letter++;
        doc["bindings"][profile][control] = action;
        doc["pending"][control] = *common::qmk(action, false);
      } else {
        doc["bindings"][profile][control] = "program:" + id;
        doc["macros"][id] = program(profile, key);
      }
    }
  }
  for (std::string_view key : layouts::KEYS)
    if (doc["macros"].size() < 200)
      doc["macros"]["office." + std::string(key)] = program("office", key);
  return doc;
}

const json::Value& fixture(benchmark::State& state) {
  static const json::Value doc = largest_document();
  if (doc["macros"].size() != 200 || doc["pending"].size() != 21)
    state.SkipWithError("the document is not the largest one");
  try {
    document::validate(doc, false);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  return doc;
}

void BM_validate_largest(benchmark::State& state) {
  const json::Value& doc = fixture(state);
  for (auto _ : state) benchmark::DoNotOptimize(&document::validate(doc, false));
}
BENCHMARK(BM_validate_largest)->Unit(benchmark::kMicrosecond);

void BM_read_largest(benchmark::State& state) {
  const std::string bytes = document::serialize(fixture(state));
  for (auto _ : state) benchmark::DoNotOptimize(document::read(bytes, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_read_largest)->Unit(benchmark::kMicrosecond);

void BM_persist_largest(benchmark::State& state) {
  const json::Value& doc = fixture(state);
  const bool flush = state.range(0) != 0;
  fs::path dir =
      fs::temp_directory_path() / ("corvane-bench-" + std::to_string(std::random_device{}()));
  std::string target = (dir / "layouts.json").string();
  for (auto _ : state) document::persist(target, doc, flush);
  state.SetLabel(flush ? "flushed to disk" : "no flush");
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * document::serialize(doc).size()));
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_persist_largest)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
