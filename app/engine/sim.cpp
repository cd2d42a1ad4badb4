/*
 * Simulates the keypad and the desktop in memory, so the engine can run without either. The keypad
 * half keeps a key map, a link, an event mask and switches that setters change; its connect,
 * status, save and poll calls pass through one usability check that throws while the keypad is set
 * unusable. The desktop half performs nothing: each action appends a text to a bounded trace, and
 * the foreground is derived from the chosen profile. Each half guards its state with its own lock.
 */
#include "app/engine/sim.hpp"

#include <utility>

#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "app/texts.hpp"

namespace corvane::engine {

SimBoard::SimBoard(bool mac) : mac_(mac) {
  // An action for which qmk gives no code leaves its control out of the map, so a later save to
  // that control counts as a change.
  for (const auto& [control, action] : layouts::OFFICE)
    if (std::optional<std::uint16_t> code = common::qmk(action, mac)) map_[control] = *code;
}

// The caller must already hold lock_. Besides building the status, this is the usability check:
// save_layout and poll call it only for its throw.
board::Status SimBoard::status_locked() const {
  if (!usable_) throw board::BoardError(texts::kSimUnplugged);
  board::Status s;
  s.host = mac_ ? "macos" : "windows";
  s.platform = mac_ ? "darwin" : "win32";
  s.base = mac_ ? 2 : 1;
  s.wired = true;
  s.zoom = zoom_;
  s.live = true;
  return s;
}

board::Status SimBoard::connect(bool bluetooth) {
  std::lock_guard guard(lock_);
  link_ = bluetooth ? 1 : 0;
  return status_locked();
}

board::Status SimBoard::status() {
  std::lock_guard guard(lock_);
  return status_locked();
}

board::Keymap SimBoard::read_layout() { return map(); }

int SimBoard::save_layout(const board::Keymap& codes) {
  std::lock_guard guard(lock_);
  // Throws before the map is touched, so a failed save leaves both the map and changes_ as they
  // were.
  status_locked();
  int changed = 0;
  for (const auto& [control, code] : codes) {
    // Only a new control or a different code counts: saving two controls of which one already
    // holds its code returns 1.
    auto held = map_.find(control);
    if (held == map_.end() || held->second != code) ++changed;
    map_[control] = code;
  }
  changes_ += changed;
  return changed;
}

std::vector<board::Event> SimBoard::poll(std::int64_t mask) {
  std::lock_guard guard(lock_);
  status_locked();
  mask_ = mask;
  return {};
}

void SimBoard::close() {
  std::lock_guard guard(lock_);
  mask_ = 0;
}

std::optional<int> SimBoard::link() const {
  std::lock_guard guard(lock_);
  return link_;
}

board::Keymap SimBoard::map() const {
  std::lock_guard guard(lock_);
  return map_;
}

// Bypasses the usability check and leaves changes_ alone, unlike save_layout.
void SimBoard::store(const std::string& control, std::uint16_t code) {
  std::lock_guard guard(lock_);
  map_[control] = code;
}

bool SimBoard::zoom() const {
  std::lock_guard guard(lock_);
  return zoom_;
}

void SimBoard::set_zoom(bool on) {
  std::lock_guard guard(lock_);
  zoom_ = on;
}

std::int64_t SimBoard::mask() const {
  std::lock_guard guard(lock_);
  return mask_;
}

int SimBoard::changes() const {
  std::lock_guard guard(lock_);
  return changes_;
}

bool SimBoard::usable() const {
  std::lock_guard guard(lock_);
  return usable_;
}

void SimBoard::set_usable(bool on) {
  std::lock_guard guard(lock_);
  usable_ = on;
}

platform::Permissions SimPlatform::permissions(bool) { return {{"accessibility", true}}; }

Foreground SimPlatform::foreground() {
  std::lock_guard guard(lock_);
  Foreground fg;
  std::int64_t position = 0;
  for (const layouts::App& app : layouts::APPS) {
    if (app.id == profile_) break;
    ++position;
  }
  const layouts::App* app = layouts::app(profile_);
  std::string name = app && !app->names.empty() ? std::string(app->names.front()) : "Notes";
  fg.app_id = fg.name = fg.executable = name;
  // The pid follows the profile's place in APPS: index 2 gives 102, and an unknown profile gives
  // 100 plus the size of APPS.
  fg.pid = 100 + position;
  fg.window = 1;
  return fg;
}

bool SimPlatform::send_shortcut(const Foreground&, std::string_view text) {
  record(std::string(text));
  return true;
}

bool SimPlatform::send_binding(const Foreground&, std::string_view text) {
  record(std::string(text));
  return true;
}

bool SimPlatform::invoke(const Foreground&, std::string_view action) {
  record(std::string(action));
  return true;
}

bool SimPlatform::tile_window(const Foreground&, std::string_view side) {
  record(std::string(side));
  return true;
}

std::string SimPlatform::think_level(const Foreground&, std::string_view, std::string_view level) {
  record(std::string(level));
  return "ok";
}

bool SimPlatform::insert_newline(const Foreground& target) { return invoke(target, "newline"); }

std::string SimPlatform::profile() const {
  std::lock_guard guard(lock_);
  return profile_;
}

void SimPlatform::set_profile(std::string profile) {
  std::lock_guard guard(lock_);
  profile_ = std::move(profile);
}

void SimPlatform::record(json::Value entry) {
  {
    std::lock_guard guard(lock_);
    trace_.push_back(std::move(entry));
    if (trace_.size() > kKept) trace_.pop_front();
  }
  // Called after the lock is released, so the callback can read trace() or profile() without
  // deadlocking.
  if (recorded_) recorded_();
}

json::Value SimPlatform::trace(std::size_t count) const {
  std::lock_guard guard(lock_);
  json::Value out = json::Value::array();
  // The comparison keeps the unsigned subtraction from wrapping. With 5 entries and count 3,
  // copying starts at index 2, oldest first.
  std::size_t from = trace_.size() > count ? trace_.size() - count : 0;
  for (std::size_t i = from; i < trace_.size(); ++i) out.push_back(trace_[i]);
  return out;
}

}  // namespace corvane::engine
