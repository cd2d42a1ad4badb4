#pragma once
// An in-process RM40: the keypad firmware's answers to 32-byte raw-HID reports (VIA keymap and
// encoder commands, the status request with its challenge, the event lease) and the HID
// interfaces through which a computer reaches it (cable, 2.4 GHz receiver, a paired Bluetooth
// port), with faults that a test can switch on. It implements the HID back end, so the real
// Board talks to it exactly as to hidapi.
//
// Time is the keypad's clock: real time by default, or a ManualClock that a test advances; a
// read that times out never sleeps, it only lets the clock's time pass (Clock::elapse).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/board/hid.hpp"
#include "app/board/protocol.hpp"
#include "base/clock.hpp"

namespace corvane::keypad_emulator {

using Report = std::array<std::uint8_t, 32>;

// The keypad runs on the service's clock (base/clock.hpp).
using clock::Clock;
using clock::ManualClock;
using clock::SteadyClock;

// How firmware without the event extension answers the event poll.
enum class Events { supported, unhandled, zeroed };

struct Firmware {
  std::uint16_t via_version = 0x000C;
  std::uint8_t layers = 5;
  bool status_extension = true;  // false: wired-only firmware (status byte 31 = 0)
  Events events = Events::supported;
  std::array<std::uint8_t, 5> signature = board::protocol::SIGNATURE;
  int lease_timeout_ms = 250;  // an unrenewed lease is dropped after this
  int select_delay_ms = 20;    // a host selection takes effect after this; negative: never
};

enum class WriteFault {
  readback_differs,  // acknowledged, but the keycode is not stored
  no_answer,         // neither stored nor answered
};

class Keypad {
 public:
  static constexpr int kLayers = 5, kRows = 3, kColumns = 7;
  // QMK system bytes.
  static constexpr std::uint8_t kWindows = 2, kMacos = 3;

  explicit Keypad(std::shared_ptr<Clock> clock = clock::steady());

  // Settings of the physical keypad; change them between requests.
  Firmware firmware;
  std::uint8_t link = 0;               // where its data goes: 0 cable, 6 receiver, 1-3 Bluetooth
  bool usb_ready = true;               // the cable's data link is up (status byte 12)
  bool wireless_connected = true;      // on air with the receiver or a Bluetooth host (byte 30)
  std::uint8_t cable_host = kWindows;  // the system that its own detection finds on the cable

  // The keymap: layer 1 Windows, 2 macOS, 3 and 4 their zoom layers (turns only; keys there are
  // transparent), 0 unused. Controls by name: the 17 positions, ccw, cw (and the zoom turns on
  // layers 3 and 4, given as ccw and cw).
  std::uint16_t code(std::string_view control, int layer) const;
  void set_code(std::string_view control, int layer, std::uint16_t code);

  // The host system recorded for a wireless link (0 while unknown).
  std::uint8_t host(std::uint8_t wireless) const;
  void set_host(std::uint8_t wireless, std::uint8_t system);
  bool zoom() const;
  void set_zoom(bool on);

  // Hands on the keypad. Turns are "ccw" and "cw" and only ever press.
  void press(std::string_view control);
  void release(std::string_view control);
  void tap(std::string_view control);
  // Key codes the keypad sent as its normal output, in order.
  std::vector<std::uint16_t> typed() const;
  // The lease in force now (an unrenewed one has expired) and the events waiting for a poll.
  std::uint32_t lease();
  std::size_t queued() const;

  // Set requests received so far, and a fault on the n-th set request from now (1 = next).
  int writes() const;
  void fail_write(int nth, WriteFault fault);

  // The firmware's answer to one report that reached it over link (nothing: no answer).
  std::optional<Report> answer(const Report& request, std::uint8_t via);

 private:
  std::uint8_t host_now(std::uint8_t via);
  std::uint8_t base_layer(std::uint8_t host) const;
  void expire();
  void status(Report& a, std::uint8_t via);
  void poll(Report& a);
  std::uint16_t* slot(int command, int layer, int a, int b);
  bool leased(int bit);
  void output(std::string_view control);

  mutable std::recursive_mutex lock_;
  std::shared_ptr<Clock> clock_;
  std::array<std::array<std::array<std::uint16_t, kColumns>, kRows>, kLayers> keys_{};
  std::array<std::array<std::uint16_t, 2>, kLayers> encoders_{};
  std::map<std::uint8_t, std::uint8_t> hosts_;
  struct Selection {
    std::uint8_t link, system;
    std::int64_t due;
  };
  std::optional<Selection> selection_;
  bool zoom_ = false;
  std::uint32_t lease_ = 0;
  std::int64_t renewed_ = 0;
  std::deque<std::uint8_t> queue_;
  std::vector<std::uint16_t> typed_;
  int writes_ = 0;
  std::map<int, WriteFault> write_faults_;  // write number -> fault
};

enum class Via { cable, receiver, bluetooth };

// A raw-HID interface as the computer sees it, with its faults. Unlike Keypad it has no lock:
// change its faults and read its requests only while no Board call is running. Only plugging
// and unplugging at once (unplug_after(0), plug_in) may happen while another thread uses it.
class Interface {
 public:
  board::HidInterface info;
  std::shared_ptr<Keypad> keypad;
  Via via = Via::cable;
  std::uint8_t channel = 0;  // Bluetooth ports only

  bool silent = false;       // never answers: every read times out
  bool wrong_echo = false;   // alters the first byte of every answer
  bool busy = false;         // something else keeps sending reports: every read returns one
  int stale = 0;             // reports left unread from earlier traffic, waiting at every open
  bool short_write = false;  // the layer reports a write of 32 bytes
  // The layer reports a write of 32 bytes for the requests this picks (nothing reaches the
  // keypad then).
  std::function<bool(const Report& request)> short_write_if;
  std::optional<std::string> open_error;  // the HID layer's text for a failed open
  // Replaces the keypad's answer (nothing: no answer) for every report while set.
  std::function<std::optional<std::vector<std::uint8_t>>(const Report& request,
                                                         const std::optional<Report>& answer)>
      responder;

  // The next request is answered first by a late copy of the previous answer.
  void inject_late_answer() { late_ = true; }
  // The n-th request from now is taken, then the interface is gone (0: at once).
  void unplug_after(int count);
  void plug_in() { unplugged_ = false; }
  bool plugged() const { return !unplugged_; }

  // Every report received, oldest first, the time-out of every read, and the number of opens.
  std::vector<Report> requests;
  std::vector<int> read_timeouts;
  int opens = 0;
  // Bytes of the requests that the protocol leaves zero but that were not.
  struct StrayByte {
    std::size_t request;  // index into requests
    std::size_t offset;
    std::uint8_t value;
    bool operator==(const StrayByte&) const = default;
  };
  std::vector<StrayByte> stray;
  // Empties those three records, keeping their storage, for a caller that runs many sessions
  // through one interface.
  void forget();

 private:
  friend class EmulatedDevice;
  std::optional<std::vector<std::uint8_t>> handle(const Report& request);
  void note_stray_bytes(const Report& request);
  bool late_ = false;
  std::optional<std::vector<std::uint8_t>> last_;
  int unplug_countdown_ = -1;
  std::atomic<bool> unplugged_{false};
};

class Emulator final : public board::HidBackend {
 public:
  explicit Emulator(std::shared_ptr<Clock> clock = clock::steady());

  // enumerate lists every interface, whatever identifiers it is asked for, as a back end that
  // does not filter would; the Board must then tell the keypad's interfaces apart itself.
  bool lists_everything = false;

  // Plugs in an interface reaching keypad; the path defaults to one per kind.
  Interface& add(Via via, std::shared_ptr<Keypad> keypad, std::string path = {});
  // A port on a Bluetooth channel, opened, for the Board's open_paired.
  std::unique_ptr<board::HidDevice> open_bluetooth(std::shared_ptr<Keypad> keypad,
                                                   std::uint8_t channel);
  Interface& bluetooth_interface() { return *bluetooth_; }

  std::vector<board::HidInterface> enumerate(std::uint16_t vendor_id,
                                             std::uint16_t product_id) override;
  std::unique_ptr<board::HidDevice> device() override;

 private:
  friend class EmulatedDevice;
  std::shared_ptr<Interface> find(const std::string& path);
  std::shared_ptr<Clock> clock_;
  std::vector<std::shared_ptr<Interface>> interfaces_;
  std::shared_ptr<Interface> bluetooth_;
};

}  // namespace corvane::keypad_emulator
