#pragma once
// The raw-HID back end the keypad link talks through: hidapi on a real machine, the firmware
// emulator in tests. Device errors are IoError (the HID layer's own text); a read that times out
// returns no bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::board {

// The keypad's USB identity; the receiver enumerates with the same pair.
inline constexpr std::uint16_t VID = 0x524D;
inline constexpr std::uint16_t PID = 0x0040;
inline constexpr char PRODUCT[] = "RM40 QMK AI";

// One enumerated HID interface.
struct HidInterface {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::string product_string;  // UTF-8
  std::string path;
  std::optional<int> bus_type;  // hidapi's hid_bus_type; absent when the back end has none
};

// One device handle: opened by path, then one write and one read at a time.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual void open_path(const std::string& path) = 0;
  // Writes one output report (report id first); returns the count the layer reports written.
  virtual int write(std::span<const std::uint8_t> report) = 0;
  // Reads one input report of at most size bytes; empty after timeout_ms without one.
  virtual std::vector<std::uint8_t> read(std::size_t size, int timeout_ms) = 0;
  virtual void close() = 0;
  // The Bluetooth channel a paired port was opened on; none for a HID interface.
  virtual std::optional<int> mode() const { return std::nullopt; }
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  virtual std::vector<HidInterface> enumerate(std::uint16_t vendor_id,
                                              std::uint16_t product_id) = 0;
  // A fresh, unopened device.
  virtual std::unique_ptr<HidDevice> device() = 0;
};

// The process-wide hidapi back end, initialised on first use. Throws BoardError when hidapi
// cannot be initialised (or, on macOS, lacks non-exclusive opens).
std::shared_ptr<HidBackend> hidapi_backend();

}  // namespace corvane::board
