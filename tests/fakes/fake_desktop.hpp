#pragma once
// A recording desktop for engine tests: the front window is whatever the test shows, every
// output (shortcut, binding, control, tiling, thinking level, line break) is recorded in order
// with the steady time it was made, and a test can hold an output behind a gate or make the
// foreground query hang. Safe to use from the engine's threads while the test changes it.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/layouts.hpp"
#include "app/runtime/platform.hpp"

namespace corvane::testing {

class FakeDesktop : public platform::Desktop {
 public:
  struct Output {
    std::string line;  // "shortcut Esc", "binding Primary+C", "invoke stop", "tile left", ...
    std::chrono::steady_clock::time_point at;
  };

  // The front window for a profile's client (office: a plain editor), as the simulated desktop
  // shows them: process 100 + position, window 1.
  static Foreground client(std::string_view profile, std::uint64_t window = 1) {
    Foreground fg;
    std::int64_t position = 0;
    for (const layouts::App& app : layouts::APPS) {
      if (app.id == profile) break;
      ++position;
    }
    const layouts::App* app = layouts::app(profile);
    fg.app_id = fg.name = fg.executable =
        app && !app->names.empty() ? std::string(app->names.front()) : "notepad";
    fg.pid = 100 + position;
    fg.window = window;
    return fg;
  }
  static Foreground program(std::string name, std::int64_t pid = 500, std::uint64_t window = 5) {
    Foreground fg;
    fg.app_id = fg.name = fg.executable = std::move(name);
    fg.pid = pid;
    fg.window = window;
    return fg;
  }

  void show(Foreground fg) {
    std::lock_guard guard(mutex_);
    front_ = std::move(fg);
  }
  void set_accessibility(bool on) { accessibility_ = on; }
  void set_in_text(bool on) { in_text_ = on; }
  // Runs before an output is recorded, on the dispatch thread (a gate, a clock reading).
  void before_output(std::function<void(const std::string&)> hook) {
    std::lock_guard guard(mutex_);
    before_ = std::move(hook);
  }
  // The output of this line fails with error as last_error (which may be empty).
  void fail(std::string line, std::string error) {
    std::lock_guard guard(mutex_);
    failures_[std::move(line)] = std::move(error);
  }
  // Runs inside every foreground query (a hang).
  void on_foreground(std::function<void()> hook) {
    std::lock_guard guard(mutex_);
    on_foreground_ = std::move(hook);
  }

  std::vector<Output> outputs() const {
    std::lock_guard guard(mutex_);
    return outputs_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const Output& o : outputs_) out.push_back(o.line);
    return out;
  }
  int closed() const { return closed_; }
  int prompts() const { return prompts_; }

  Foreground foreground() override {
    std::function<void()> hook;
    {
      std::lock_guard guard(mutex_);
      hook = on_foreground_;
    }
    if (hook) hook();
    std::lock_guard guard(mutex_);
    return front_;
  }
  platform::Permissions permissions(bool prompt) override {
    if (prompt) ++prompts_;
    return {{"accessibility", accessibility_.load()}};
  }
  bool in_text(const Foreground&) override { return in_text_; }
  std::optional<bool> chat_surface(const Foreground&) override { return true; }
  bool send_shortcut(const Foreground&, std::string_view text) override {
    return output("shortcut " + std::string(text));
  }
  bool send_binding(const Foreground&, std::string_view text) override {
    return output("binding " + std::string(text));
  }
  bool invoke(const Foreground&, std::string_view action) override {
    return output("invoke " + std::string(action));
  }
  bool tile_window(const Foreground&, std::string_view side) override {
    return output("tile " + std::string(side));
  }
  std::string think_level(const Foreground&, std::string_view, std::string_view level) override {
    return output("think " + std::string(level)) ? "ok" : "error";
  }
  bool insert_newline(const Foreground&) override { return output("newline"); }
  void close() override { ++closed_; }

 private:
  bool output(const std::string& line) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard guard(mutex_);
      hook = before_;
    }
    if (hook) hook(line);
    std::lock_guard guard(mutex_);
    outputs_.push_back({line, std::chrono::steady_clock::now()});
    auto failure = failures_.find(line);
    last_error = failure == failures_.end() ? "" : failure->second;
    return failure == failures_.end();
  }

  mutable std::mutex mutex_;
  Foreground front_;
  std::atomic<bool> accessibility_{true};
  std::atomic<bool> in_text_{false};
  std::function<void(const std::string&)> before_;
  std::function<void()> on_foreground_;
  std::vector<Output> outputs_;
  std::map<std::string, std::string> failures_;
  std::atomic<int> closed_{0};
  std::atomic<int> prompts_{0};
};

}  // namespace corvane::testing
