#pragma once
// A scripted desktop: a NativeLayer that records every action it is asked for, in order, as one
// line each ("send ctrl+shift+s", "invoke stop", "tile left", ...) and answers as scripted.
// An action fails when its line is in `failures`, with that entry's text as its reason, and
// raises an IoError with the entry's text when its line is in `raises` (the queries under the
// lines "foreground", "permissions" and "in_text").

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/platform.hpp"
#include "base/errors.hpp"

namespace corvane::testing {

// A door a slow native query waits behind until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True when opened within the limit; a test that forgets to open never hangs.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class FakeNative : public platform::NativeLayer {
 public:
  // Scripted answers; set them before the facade is used.
  Foreground front;
  bool accessibility = true;
  bool text_field = false;
  std::map<std::string, std::string> failures;  // action line -> last_error
  std::map<std::string, std::string> raises;    // action line -> text of an IoError it raises
  std::string think_answer = "ok";
  bool tile_offered = true, think_offered = true, newline_offered = false, close_offered = true;
  // The chat-surface query; runs on the facade's refresh thread.
  std::function<std::optional<bool>(const Foreground&)> surface = [](const Foreground&) {
    return std::optional<bool>();
  };

  // Runs inside every action after its outcome is decided and before it returns: a test puts a
  // chat-surface refresh here to interleave it with the action.
  std::function<void()> during;
  // Like a real layer's own failed queries, a chat-surface query records this text (when set)
  // as the layer's latest failure.
  std::string surface_failure;

  std::atomic<int> surface_queries{0};
  std::atomic<int> closed{0};

  // The actions so far, and any line the test adds in between (waits, checks).
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }

  Foreground foreground() override {
    raise_if("foreground");
    return front;
  }
  platform::Permissions permissions(bool) override {
    raise_if("permissions");
    return {{"accessibility", accessibility}};
  }
  bool in_text(const Foreground&) override {
    raise_if("in_text");
    return text_field;
  }
  std::optional<bool> chat_surface(const Foreground& target) override {
    ++surface_queries;
    if (!surface_failure.empty()) {
      std::lock_guard lock(mutex_);
      latest_failure_ = surface_failure;
    }
    return surface(target);
  }
  platform::Outcome send(const Foreground&, const std::vector<std::string>& modifiers,
                         const std::string& key, bool binding) override {
    std::string combo;
    for (const auto& m : modifiers) combo += m + "+";
    return act((binding ? "bind " : "send ") + combo + key);
  }
  platform::Outcome invoke(const Foreground&, std::string_view action) override {
    return act("invoke " + std::string(action));
  }
  bool offers_tile_window() const override { return tile_offered; }
  platform::Outcome tile_window(const Foreground&, std::string_view side) override {
    return act("tile " + std::string(side));
  }
  bool offers_think_level() const override { return think_offered; }
  platform::LevelOutcome think_level(const Foreground&, std::string_view profile,
                                     std::string_view level) override {
    platform::Outcome done = act("think " + std::string(profile) + " " + std::string(level));
    if (!done.done) return {"error", done.error};
    return {think_answer, ""};
  }
  bool offers_insert_newline() const override { return newline_offered; }
  platform::Outcome insert_newline(const Foreground&) override { return act("newline"); }
  bool offers_close() const override { return close_offered; }
  void close() override { ++closed; }
  // What a layer with one shared error text would hold now: the latest action's reason (empty
  // after a success), or the text of a chat-surface query that ran after it.
  std::string latest_failure() const {
    std::lock_guard lock(mutex_);
    return latest_failure_;
  }

 private:
  // Queries are not logged, but raise like actions under their own names.
  void raise_if(const std::string& line) const {
    if (const auto raised = raises.find(line); raised != raises.end())
      throw IoError(raised->second);
  }

  platform::Outcome act(const std::string& line) {
    platform::Outcome outcome;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
      raise_if(line);
      const auto failure = failures.find(line);
      outcome = failure == failures.end() ? platform::Outcome::success()
                                          : platform::Outcome::failure(failure->second);
      latest_failure_ = outcome.error;
    }
    if (during) during();
    return outcome;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::string latest_failure_;
};

}  // namespace corvane::testing
