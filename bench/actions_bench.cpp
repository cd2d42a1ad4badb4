// The performer's own overhead against a desktop that does nothing, and the facade's cached
// chat-surface answer (what the dispatch thread pays while a native query may be running).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "app/actions.hpp"
#include "app/runtime/platform.hpp"
#include "base/json.hpp"

namespace {

using corvane::Foreground;
using corvane::json::Value;
namespace platform = corvane::platform;

// Answers every request at once and with success, so that the time measured in perform is its own
// and no refusal cuts an action short.
class NoopDesktop final : public platform::Desktop {
 public:
  Foreground foreground() override { return {}; }
  platform::Permissions permissions(bool) override { return {{"accessibility", true}}; }
  bool in_text(const Foreground&) override { return true; }
  // A definite yes, not an empty optional, which would be no answer at all.
  std::optional<bool> chat_surface(const Foreground&) override { return true; }
  bool send_shortcut(const Foreground&, std::string_view) override { return true; }
  bool send_binding(const Foreground&, std::string_view) override { return true; }
  bool invoke(const Foreground&, std::string_view) override { return true; }
  bool tile_window(const Foreground&, std::string_view) override { return true; }
  std::string think_level(const Foreground&, std::string_view, std::string_view) override {
    return "ok";
  }
  bool insert_newline(const Foreground&) override { return true; }
  void close() override {}
};

// Stands beneath the real DesktopPlatform, so the facade's own caching is what runs while the
// layer under it costs next to nothing.
class NoopNative final : public platform::NativeLayer {
 public:
  Foreground foreground() override { return {}; }
  platform::Permissions permissions(bool) override { return {{"accessibility", true}}; }
  bool in_text(const Foreground&) override { return false; }
  std::optional<bool> chat_surface(const Foreground&) override { return true; }
  platform::Outcome send(const Foreground&, const std::vector<std::string>&, const std::string&,
                         bool) override {
    return platform::Outcome::success();
  }
  platform::Outcome invoke(const Foreground&, std::string_view) override {
    return platform::Outcome::success();
  }
};

// One fixed target for all three benchmarks, so their calls differ in the action and not in the
// window.
const Foreground kClient{"chatgpt.exe", "ChatGPT", "C:\\ChatGPT.exe", 42, 7};
// Stays true, so the validity check never stops an action midway.
const std::function<bool()> kValid = [] { return true; };
// Returns at once whatever time is asked for, which keeps requested pauses out of the measurement.
const std::function<bool(double)> kWait = [](double) { return false; };

void BM_PerformShortcut(benchmark::State& state) {
  NoopDesktop desk;
  const Value action = "capture";  // the last rule: a fixed shortcut
  for (auto _ : state)
    benchmark::DoNotOptimize(
        corvane::actions::perform(desk, false, kClient, "chatgpt", action, "auto", kValid, kWait));
}
BENCHMARK(BM_PerformShortcut);

void BM_PerformKeyProgram(benchmark::State& state) {
  NoopDesktop desk;
  // Parsed before the loop, so JSON parsing is not timed. With the repeat written out, the program
  // holds five key steps: A, C, Down, Down and V.
  const Value program =
      corvane::json::parse(R"({"version":1,"app":"chatgpt","control":"top1","name":"复制并粘贴",)"
                           R"("steps":[{"key":"Primary+A"},{"key":"Primary+C"},)"
                           R"({"repeat":2,"steps":[{"key":"Down"}]},{"key":"Primary+V"}]})");
  for (auto _ : state)
    benchmark::DoNotOptimize(
        corvane::actions::perform(desk, false, kClient, "chatgpt", program, "auto", kValid, kWait));
}
BENCHMARK(BM_PerformKeyProgram);

void BM_ChatSurfaceCached(benchmark::State& state) {
  // A clock that never moves: after the first refresh every call is the cached fast path.
  const auto frozen = std::chrono::steady_clock::now();
  // The facade shares ownership of the native layer and reads time only through the given clock,
  // which captures frozen by value.
  platform::DesktopPlatform facade(std::make_shared<NoopNative>(), false,
                                   [frozen] { return frozen; });
  // Keep this call and the wait ahead of the loop: the call sets off the first refresh and the
  // wait gives it up to five seconds to finish, so neither falls into the timed part.
  facade.chat_surface(kClient);
  facade.wait_for_refresh(std::chrono::seconds(5));
  for (auto _ : state) benchmark::DoNotOptimize(facade.chat_surface(kClient));
}
BENCHMARK(BM_ChatSurfaceCached);

}  // namespace
