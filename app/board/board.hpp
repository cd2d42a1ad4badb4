#pragma once
// The keypad link: one verified raw-HID connection to the RM40 (cable, receiver or a paired
// Bluetooth port), speaking VIA plus the firmware's status and event-lease extension. It never
// reconnects by itself; after any failure the caller closes it and connects again.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/board/hid.hpp"
#include "app/board/protocol.hpp"
#include "app/layouts.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

namespace corvane::board {

// Every keypad failure; the text is a complete sentence shown to the user unchanged.
class BoardError : public Error {
 public:
  using Error::Error;
};

struct PlatformInfo {
  std::string_view name;  // win32, darwin
  std::uint8_t system;    // QMK's os variant number
  std::uint8_t base;      // base layer
  std::uint8_t zoom;      // zoom layer
  std::string_view host;  // host name of the status record
};

inline constexpr std::array<PlatformInfo, 2> PLATFORMS = {{
    {"win32", 2, 1, 3, "windows"},
    {"darwin", 3, 2, 4, "macos"},
}};

using protocol::SIGNATURE;

// The status record of status() and connect().
struct Status {
  std::string host;
  std::string platform;
  int base = 0;
  bool wired = false;
  bool zoom = false;
  bool live = false;
  bool operator==(const Status&) const = default;
};

// One key event: control name and whether it went down.
using Event = std::pair<std::string, bool>;
// Control name to 16-bit keycode, in KEYS order (read_layout) or the caller's order.
using Keymap = layouts::OrderedMap<std::uint16_t>;

// Opens the paired Bluetooth port within timeout seconds; throws its own errors. The default
// is the Bluetooth LE transport on the system's central (app/board/ble.hpp).
using OpenPaired = std::function<std::unique_ptr<HidDevice>(double timeout)>;

// Whether code may be written for key on platform: the no-key code, plain and modified keys,
// and for the dial the toggle of the platform's zoom layer.
bool writable(std::string_view key, std::int64_t code, const PlatformInfo& platform);

// What the engine needs of a keypad: the real Board, or the engine's simulated keypad. Every
// failure is a BoardError; close() never fails.
class Connection {
 public:
  virtual ~Connection() = default;
  // Opens the keypad over Bluetooth LE, or over the cable or receiver, and answers its status.
  virtual Status connect(bool bluetooth) = 0;
  virtual Status status() = 0;
  // The 21 codes of this system's office layer, in KEYS order.
  virtual Keymap read_layout() = 0;
  // Writes the given codes into that layer, each confirmed by reading it back; answers how many
  // differed.
  virtual int save_layout(const Keymap& mapping) = 0;
  // Renews the lease for exactly the controls in mask and answers the events since the last
  // poll; poll(0) releases it and answers nothing.
  virtual std::vector<Event> poll(std::int64_t mask) = 0;
  virtual void close() = 0;
  // 0 cable, 6 receiver, 1-3 Bluetooth; nothing until connected.
  virtual std::optional<int> link() const = 0;
};

class Board final : public Connection {
 public:
  // platform: win32 or darwin (default: the running system); backend: instead of hidapi; clock:
  // the pause after a wireless host selection.
  explicit Board(std::optional<std::string> platform = std::nullopt,
                 std::shared_ptr<HidBackend> backend = nullptr, OpenPaired open_paired = nullptr,
                 std::shared_ptr<clock::Clock> clock = clock::steady());
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Status connect(bool bluetooth) override;
  Status connect() { return connect(false); }
  Status status() override;
  Keymap read_layout() override { return read_layout(std::nullopt); }
  Keymap read_layout(std::optional<std::string> platform);
  // mapping must be a JSON object of control name to integer keycode.
  int save_layout(const json::Value& mapping, std::optional<std::string> platform = std::nullopt);
  int save_layout(const Keymap& mapping) override { return save_layout(mapping, std::nullopt); }
  int save_layout(const Keymap& mapping, std::optional<std::string> platform);
  std::vector<Event> poll(std::int64_t mask) override;
  void close() override;

  // The keypad's link once a status query succeeded: 0 cable, 6 receiver, 1-3 Bluetooth.
  std::optional<int> link() const override;
  bool bt() const;
  std::string_view platform() const { return platform_->name; }

 private:
  struct Address {
    std::uint8_t get;  // 0x04 keycode or 0x14 encoder
    std::uint8_t layer, a, b;
  };
  using Report = std::array<std::uint8_t, 32>;

  void hid_connect();
  std::unique_ptr<HidDevice> open_hid(HidBackend& backend, const std::string& path);
  Report exchange(HidDevice* device, std::span<const std::uint8_t> prefix,
                  std::span<const std::uint8_t> bytes = {}, int timeout_ms = 1000,
                  bool probe = false);
  std::pair<Report, int> query(HidDevice* device, std::uint8_t system, std::uint8_t target);
  Report send_poll(std::uint32_t mask, bool probe);
  std::vector<Event> decode(const Report& answer, std::uint32_t mask);
  Address address(std::string_view key, const PlatformInfo& platform) const;
  std::uint16_t read_key(const Address& a);
  // Refuses a layout before anything of it is written: an unknown key, or a code it cannot take.
  void check_key(const std::string& key, std::optional<std::int64_t> code,
                 const PlatformInfo& platform) const;
  // The checked keys and codes of a layout, in the order they are written.
  using Plan = std::vector<std::pair<std::string, std::uint16_t>>;
  int save_planned(const Plan& plan, const PlatformInfo& platform);
  Status record(int base, bool zoom) const;

  const PlatformInfo* platform_;
  std::shared_ptr<HidBackend> backend_;
  OpenPaired open_paired_;
  std::shared_ptr<clock::Clock> clock_;
  mutable std::recursive_mutex lock_;
  std::unique_ptr<HidDevice> device_;
  bool live_ = false;
  std::uint32_t mask_ = 0;
  std::optional<int> link_;
  bool bt_ = false;
  bool attached_ = false;  // connect succeeded; the support log notes the detach
};

}  // namespace corvane::board
