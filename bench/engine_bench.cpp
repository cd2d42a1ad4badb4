// What the HTTP threads wait for on the largest document (200 programs): one snapshot, and one
// bind commit (copy, validate, store with its flush to the disk, adopt), beside one serialize,
// one validate, one store and one copy of the same document, so the parts of a commit can be
// told apart. A commit copies and checks the document but for its programs, which it takes over
// from the committed one; the store (persist/1) serializes once and flushes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include "app/engine/engine.hpp"
#include "app/engine/engine_internal.hpp"
#include "base/json.hpp"
#include "bench/largest_document.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

struct Fixture {
  fs::path dir = fs::temp_directory_path() /
                 ("corvane-engine-bench-" + std::to_string(std::random_device{}()));
  std::string path = (dir / "layouts.json").string();
  json::Value doc;
  std::unique_ptr<engine::Engine> engine;
  explicit Fixture(json::Value document = bench::largest_document()) : doc(std::move(document)) {
    document::persist(path, doc);
    engine = std::make_unique<engine::Engine>(true, "win32", path);
  }
  ~Fixture() {
    engine.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_snapshot(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.engine->snapshot());
}
BENCHMARK(BM_snapshot)->Unit(benchmark::kMicrosecond);

// The answer to GET /api/state as the page polls it, on the default document: the snapshot and
// its compact text.
void BM_snapshot_default(benchmark::State& state) {
  Fixture f(document::defaults());
  for (auto _ : state) benchmark::DoNotOptimize(f.engine->snapshot().dump());
  state.SetLabel(std::to_string(f.engine->snapshot().dump().size()) + " bytes");
}
BENCHMARK(BM_snapshot_default)->Unit(benchmark::kMicrosecond);

void BM_bind_commit(benchmark::State& state) {
  Fixture f;
  // Two shortcuts in turn for an office key without a program: the document keeps its size,
  // and each bind changes it, so each is a full commit.
  const std::string first = f.doc["bindings"]["office"]["paste"];
  const json::Value bodies[2] = {
      {{"profile", "office"}, {"key", "paste"}, {"action", "key:Primary+Alt+Z"}},
      {{"profile", "office"}, {"key", "paste"}, {"action", first}}};
  int i = 0;
  for (auto _ : state) f.engine->command("bind", bodies[i++ % 2]);
  if (read_out(*f.engine).document()["macros"].size() != 200)
    state.SkipWithError("document shrank");
}
BENCHMARK(BM_bind_commit)->Unit(benchmark::kMicrosecond);

// GET /api/document: a copy of the stored bytes under the lock.
void BM_export(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.engine->stored_document());
  state.SetLabel(std::to_string(f.engine->stored_document().size()) + " bytes");
}
BENCHMARK(BM_export)->Unit(benchmark::kMicrosecond);

// The import command with the exported largest document, two versions in turn so that each is a
// full commit. The label is the page's request for the exported file, which must stay within the
// service's 512 KiB body limit.
void BM_import(benchmark::State& state) {
  Fixture f;
  json::Value other = f.doc;
  other["send"] = "enter";
  const json::Value bodies[2] = {{{"document", json::parse(f.engine->stored_document())}},
                                 {{"document", other}}};
  int i = 0;
  for (auto _ : state) f.engine->command("import", bodies[i++ % 2]);
  // The page sends the file's text as it is inside {"document": ...}.
  const std::size_t sent =
      f.engine->stored_document().size() + std::string_view(R"({"document":})").size();
  state.SetLabel("request of " + std::to_string(sent) + " bytes");
}
BENCHMARK(BM_import)->Unit(benchmark::kMicrosecond);

void BM_serialize(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(document::serialize(f.doc));
  state.SetLabel(std::to_string(document::serialize(f.doc).size()) + " bytes");
}
BENCHMARK(BM_serialize)->Unit(benchmark::kMicrosecond);

// Whole, and as a commit checks a document whose programs are the committed ones.
void BM_validate(benchmark::State& state) {
  Fixture f;
  const bool library_checked = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(&document::validate(f.doc, false, library_checked));
  state.SetLabel(library_checked ? "programs already checked" : "whole");
}
BENCHMARK(BM_validate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_persist(benchmark::State& state) {
  Fixture f;
  const bool flush = state.range(0) != 0;
  for (auto _ : state) document::persist(f.path, f.doc, flush);
  state.SetLabel(flush ? "flushed to disk" : "no flush");
}
BENCHMARK(BM_persist)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_copy(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    json::Value copy = f.doc;  // every command starts from a deep copy
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_copy)->Unit(benchmark::kMicrosecond);

}  // namespace
