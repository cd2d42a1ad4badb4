#pragma once
// Shared pieces of the engine suites: waiting for a condition with a deadline, engines on a
// temporary document, and an engine over a simulated keypad and the recording desktop.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/engine/engine.hpp"
#include "app/engine/sim.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "tests/fakes/fake_desktop.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::engine_test {

using namespace std::chrono_literals;

inline json::Value J(std::string_view text) { return json::parse(text); }

// Polls cond until it holds or limit passes (real time); true when it held.
template <class F>
bool eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A folder for one test's layout documents.
struct Documents {
  test_support::TempFolder folder{"corvane-engine-"};
  std::string path(const std::string& name = "layouts.json") const {
    return (folder.path() / name).string();
  }
  std::string bytes(const std::string& name = "layouts.json") const {
    const auto p = folder.path() / name;
    return std::filesystem::exists(p) ? test_support::slurp(p) : std::string("<absent>");
  }
};

// A real (not simulated) engine for Windows over the simulated keypad and the recording
// desktop, optionally on a manual clock.
struct Rig {
  explicit Rig(bool manual = false, std::string platform = "win32") {
    if (manual) clock = std::make_shared<clock::ManualClock>();
    engine = std::make_unique<engine::Engine>(
        false, platform, docs.path(),
        engine::Engine::Parts{clock ? std::shared_ptr<clock::Clock>(clock) : nullptr, keypad,
                              desktop});
  }
  Documents docs;
  std::shared_ptr<clock::ManualClock> clock;
  std::shared_ptr<engine::SimBoard> keypad = std::make_shared<engine::SimBoard>(false);
  std::shared_ptr<testing::FakeDesktop> desktop = std::make_shared<testing::FakeDesktop>();
  std::unique_ptr<engine::Engine> engine;
};

}  // namespace corvane::engine_test
