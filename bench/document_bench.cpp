// Validating and storing the largest layout document: 200 single-key programs of 32 steps, all
// ten profiles with 21 bindings each, and 21 pending office codes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/engine/document.hpp"
#include "base/json.hpp"
#include "bench/largest_document.hpp"

namespace {

using namespace corvane;
using bench::largest_document;
namespace fs = std::filesystem;

// The document is built on the first call and shared by all three benchmarks. Each call checks it
// again, outside the timed loops. After SkipWithError it is still returned, and the caller's loop
// then runs no iterations.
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
  // validate returns a reference, so its address is enough to keep the call alive without copying
  // the document.
  for (auto _ : state) benchmark::DoNotOptimize(&document::validate(doc, false));
}
BENCHMARK(BM_validate_largest)->Unit(benchmark::kMicrosecond);

void BM_read_largest(benchmark::State& state) {
  // Serialized once before the loop, so that only the read is timed.
  const std::string bytes = document::serialize(fixture(state));
  for (auto _ : state) benchmark::DoNotOptimize(document::read(bytes, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_read_largest)->Unit(benchmark::kMicrosecond);

void BM_persist_largest(benchmark::State& state) {
  const json::Value& doc = fixture(state);
  const bool flush = state.range(0) != 0;
  // The random suffix keeps runs at the same time out of each other's directory.
  fs::path dir =
      fs::temp_directory_path() / ("corvane-bench-" + std::to_string(std::random_device{}()));
  std::string target = (dir / "layouts.json").string();
  for (auto _ : state) document::persist(target, doc, flush);
  state.SetLabel(flush ? "flushed to disk" : "no flush");
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * document::serialize(doc).size()));
  // With an error code, a failed cleanup does not throw out of the benchmark.
  std::error_code ec;
  fs::remove_all(dir, ec);
}
// Arg(1) flushes and Arg(0) does not; the difference between them is the cost of the flush.
BENCHMARK(BM_persist_largest)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
