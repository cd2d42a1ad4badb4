#pragma once
// Shared pieces of the engine suites: waiting for a condition with a deadline, engines on a
// temporary document, and an engine over a simulated keypad and the recording desktop.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/engine/engine.hpp"
#include "app/engine/sim.hpp"
#include "app/runtime/common.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "tests/fakes/fake_desktop.hpp"
#include "tests/keypad_emulator/keypad_emulator.hpp"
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

// The top-level members in which a kept state text differs from a fresh snapshot; empty when the
// text is exactly the snapshot's (json::dump_replacing), "member order" when only that differs.
inline std::string stale_members(const std::string& kept, const json::Value& fresh) {
  if (kept == json::dump_replacing(fresh)) return "";
  const json::Value old = json::parse(kept);
  std::string out;
  for (const auto& [name, value] : fresh.items())
    if (!old.contains(name) || old[name] != value) out += (out.empty() ? "" : " ") + name;
  return out.empty() ? "member order" : out;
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

// The emulated keypad with the office defaults in its Windows layers.
inline void hold_office_defaults(keypad_emulator::Keypad& keypad) {
  for (const auto& [control, action] : layouts::OFFICE) {
    const std::uint16_t code = *common::qmk(action, false);
    if (control.starts_with("zoom_"))
      keypad.set_code(std::string_view(control).substr(5), 3, code);
    else
      keypad.set_code(control, 1, code);
  }
}

// A real engine for Windows over the real Board, which talks to the firmware emulator on the
// cable (or behind its receiver, already knowing this computer), and the recording desktop.
// make() builds the engine, so a test can write the document, script the interface or choose
// how the paired Bluetooth port opens first.
struct Wired {
  explicit Wired(std::shared_ptr<clock::Clock> time = nullptr,
                 keypad_emulator::Via via = keypad_emulator::Via::cable)
      : clock(time ? std::move(time) : clock::steady()),
        emulator(std::make_shared<keypad_emulator::Emulator>(clock)),
        keypad(std::make_shared<keypad_emulator::Keypad>(clock)) {
    if (via == keypad_emulator::Via::receiver) {
      keypad->link = 6;
      keypad->set_host(6, keypad_emulator::Keypad::kWindows);
    }
    cable = &emulator->add(via, keypad);
    hold_office_defaults(*keypad);
  }
  engine::Engine& make() {
    engine = std::make_unique<engine::Engine>(
        false, "win32", docs.path(),
        engine::Engine::Parts{
            clock, std::make_shared<board::Board>("win32", emulator, open_paired, clock), desktop});
    return *engine;
  }
  ~Wired() {
    if (engine) engine->close();
  }
  void write(const json::Value& doc) const {
    std::ofstream(docs.path(), std::ios::binary) << json::dump_pretty(doc);
  }

  Documents docs;
  std::shared_ptr<clock::Clock> clock;
  std::shared_ptr<keypad_emulator::Emulator> emulator;
  std::shared_ptr<keypad_emulator::Keypad> keypad;
  keypad_emulator::Interface* cable;  // the interface the keypad is reached through
  board::OpenPaired open_paired;      // empty: the system's Bluetooth LE transport
  std::shared_ptr<testing::FakeDesktop> desktop = std::make_shared<testing::FakeDesktop>();
  std::unique_ptr<engine::Engine> engine;
};

}  // namespace corvane::engine_test
