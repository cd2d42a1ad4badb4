#pragma once
// The simulated keypad and desktop of simulation mode: the whole engine runs on them without
// hardware and without touching the desktop. Both keep their state under a lock of their own,
// since the engine calls them from its loops and, under its own lock, from commands.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/board/board.hpp"
#include "app/runtime/platform.hpp"
#include "base/json.hpp"

namespace corvane::engine {

class SimBoard final : public board::Connection {
 public:
  // mac: the office layer holds macOS' codes of the office defaults, else Windows'.
  explicit SimBoard(bool mac);

  board::Status connect(bool bluetooth) override;
  // Fails with "模拟设备已断开" while unplugged.
  board::Status status() override;
  board::Keymap read_layout() override;
  int save_layout(const board::Keymap& codes) override;
  std::vector<board::Event> poll(std::int64_t mask) override;
  void close() override;
  std::optional<int> link() const override;

  board::Keymap map() const;
  void store(const std::string& control, std::uint16_t code);  // as if the keypad held it
  bool zoom() const;
  void set_zoom(bool on);
  std::int64_t mask() const;
  int changes() const;
  bool usable() const;
  void set_usable(bool on);

 private:
  board::Status status_locked() const;

  const bool mac_;
  mutable std::mutex lock_;
  board::Keymap map_;
  bool zoom_ = false;
  std::int64_t mask_ = 0;
  int changes_ = 0;
  bool usable_ = true;
  std::optional<int> link_;
};

class SimPlatform final : public platform::Desktop {
 public:
  // recorded: called after each entry is added to the trace, outside the platform's lock.
  explicit SimPlatform(std::function<void()> recorded = {}) : recorded_(std::move(recorded)) {}

  platform::Permissions permissions(bool prompt) override;
  // The first identity name of the profile's client ("Notes" for office) as application
  // identifier, name and executable; process 100 plus the profile's position; window 1.
  Foreground foreground() override;
  bool in_text(const Foreground&) override { return true; }
  std::optional<bool> chat_surface(const Foreground&) override { return true; }
  bool send_shortcut(const Foreground& target, std::string_view text) override;
  bool send_binding(const Foreground& target, std::string_view text) override;
  bool invoke(const Foreground& target, std::string_view action) override;
  bool tile_window(const Foreground& target, std::string_view side) override;
  std::string think_level(const Foreground& target, std::string_view profile,
                          std::string_view level) override;
  bool insert_newline(const Foreground& target) override;
  void close() override {}

  std::string profile() const;
  void set_profile(std::string profile);
  // Appends one entry: an output's text, or ["board", control, code] for the keypad's own.
  void record(json::Value entry);
  // The last count entries (at most kKept), oldest first.
  json::Value trace(std::size_t count = kKept) const;

  // Only the snapshot reads the trace, and it shows this many; older entries are let go so a
  // long simulated session does not grow without end.
  static constexpr std::size_t kKept = 64;

 private:
  const std::function<void()> recorded_;
  mutable std::mutex lock_;
  std::string profile_ = "office";
  std::deque<json::Value> trace_;
};

}  // namespace corvane::engine
