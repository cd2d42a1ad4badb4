#pragma once
// A Bluetooth LE central that sees one RM40 over its vendor GATT service: every request frame
// written to the write characteristic goes to the keypad firmware emulator, and its answer comes
// back as a notification from a radio thread of its own, as a platform delivers them. A test
// can change what the system lists, the GATT table, the MTU and the channel, and can drop,
// duplicate, delay or misroute notifications, hang the connect, the acknowledgement of a write or
// the disconnect, or drop the link. As on a real central, a notification reaches only the
// subscription of its own characteristic, and only a characteristic with the notify property
// can be subscribed to.
//
// Set the fields before the port is opened (or between requests while no call runs); counters
// and the written frames can be read at any time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/board/ble.hpp"
#include "tests/keypad_emulator/keypad_emulator.hpp"

namespace corvane::keypad_emulator {

class FakeCentral final : public board::ble::Central {
 public:
  explicit FakeCentral(std::shared_ptr<Keypad> keypad, std::uint8_t channel = 1);
  ~FakeCentral() override;
  FakeCentral(const FakeCentral&) = delete;
  FakeCentral& operator=(const FakeCentral&) = delete;

  std::shared_ptr<Keypad> keypad;
  std::uint8_t channel;  // the Bluetooth channel of this link; the keypad answers when it is on it

  // The system's connected devices: by default the keypad, paired.
  std::vector<board::ble::DeviceEntry> devices;
  // Called at the start of every lookup with its number (1: the first).
  std::function<void(int lookup)> on_lookup;
  // The GATT table: by default the vendor service with its two characteristics.
  std::vector<board::ble::Service> services;
  // The client's view of the connected device.
  std::string name = board::PRODUCT;
  std::string address = "C0:FF:EE:00:00:01";
  // Successive answers of the MTU; the last one repeats.
  std::vector<int> mtus = {247};
  int connect_delay_ms = 0;  // connect takes this long, unless stopped
  int connect_stuck_ms = 0;  // connect takes this long and ignores its stop
  // disconnect takes this long; honouring its stop (it gives up once the stop holds) or not.
  int disconnect_stuck_ms = 0;
  bool disconnect_ignores_stop = false;
  // Writes are acknowledged only after release_acks() (or after 5 s); their notifications still
  // arrive at once.
  bool hold_acks = false;

  struct Notification {
    board::ble::Characteristic source;
    std::vector<std::uint8_t> data;
    int delay_ms = 0;  // from the radio thread after this long; negative: before the write returns
    int to = 0;  // the handle whose subscription it reaches (a misrouting platform); 0: its own
  };
  // Turns the keypad's answer frame to a request (nothing: it did not answer) into the
  // notifications that arrive; by default the frame itself, at once, from the notify
  // characteristic.
  std::function<std::vector<Notification>(const Report& request,
                                          const std::optional<std::vector<std::uint8_t>>& frame)>
      radio;

  const board::ble::Characteristic& writer() const { return services.at(0).characteristics.at(0); }
  const board::ble::Characteristic& notifier() const {
    return services.at(0).characteristics.at(1);
  }

  void release_acks();
  // Ends a hung disconnect now.
  void release_disconnect();

  // The keypad goes away after delay_ms: the client reports the link lost, from the radio
  // thread.
  void drop_link(int delay_ms = 0);

  // Every frame written, oldest first, and the requests inside them.
  std::vector<std::vector<std::uint8_t>> written() const;
  std::vector<Report> requests() const;
  // The settings of the last client made, and the characteristics it subscribed to.
  board::ble::ClientSettings settings() const;
  std::vector<board::ble::Characteristic> subscribed() const;
  // disconnects counts the calls, disconnected the ones that returned.
  std::atomic<int> lookups = 0, clients = 0, mtu_checks = 0, disconnects = 0, disconnected = 0,
                   acks = 0;

  std::vector<board::ble::DeviceEntry> connected_devices(const board::ble::Stop& stop) override;
  std::unique_ptr<board::ble::Client> client(const board::ble::Target& target,
                                             const board::ble::ClientSettings& settings) override;

 private:
  friend class FakeClient;
  void deliver(std::function<void()> f, int delay_ms);
  void radio_loop();

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool connected_ = false;
  board::ble::ClientSettings settings_;
  bool acks_released_ = false, disconnect_released_ = false;
  std::vector<std::pair<board::ble::Characteristic, board::ble::Notify>> subscriptions_;
  std::vector<std::vector<std::uint8_t>> written_;
  struct Due {
    std::chrono::steady_clock::time_point at;
    std::function<void()> f;
  };
  std::vector<Due> due_;
  std::thread radio_thread_;
};

}  // namespace corvane::keypad_emulator
