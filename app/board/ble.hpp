#pragma once
// The Bluetooth LE transport: a port that looks to the keypad link exactly like a raw-HID device
// (33-byte output reports in, 32-byte answers out) and carries each report as one acknowledged
// write to the keypad's vendor characteristic, each answer as one notification on a second one.
//
// It only uses a keypad that the system has already bonded and connected, checks its name, bond,
// address and a fresh challenge before handing the port out, bridges only the requests that the
// keypad link sends, and never retries: a request not answered in time closes the port. All
// Bluetooth work runs on the port's private thread "Corvane BLE"; the caller only submits one
// request at a time and waits for its answer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/board/ble_central.hpp"
#include "app/board/hid.hpp"
#include "app/board/protocol.hpp"
#include "base/errors.hpp"

namespace corvane::board::ble {

inline constexpr char SERVICE[] = "0000fff0-0000-1000-8000-00805f9b34fb";
inline constexpr char WRITE[] = "0783b03e-8535-b5a0-7140-a304d2495cb8";
inline constexpr char NOTIFY[] = "0783b03e-8535-b5a0-7140-a304d2495cba";
inline constexpr char HID[] = "00001812-0000-1000-8000-00805f9b34fb";  // finds the keypad on macOS

// Frame headers: a request is the 32-byte report behind three bytes, an answer behind two.
inline constexpr std::array<std::uint8_t, 3> REQUEST_HEADER = {0xAA, 0x22, 0xA1};
inline constexpr std::array<std::uint8_t, 2> ANSWER_HEADER = {0x05, 0xAF};
// 35 bytes of value plus 3 of ATT header: a request never has to be split.
inline constexpr int MIN_MTU = 38;

// A failure of the port. An I/O error, so that the keypad link reports every failure of an open
// port as a broken link; open_paired passes its failures on as BoardError with the same text.
class BleError : public IoError {
 public:
  using IoError::IoError;
};

// The request filter: the answer prefix that the answer to report (32 bytes) must begin with,
// given the port's channel (none while the port is opened). Throws BleError for a request that
// the port does not bridge or that does not fit the channel.
std::vector<std::uint8_t> prefix(std::span<const std::uint8_t> report, std::optional<int> mode);

// Whether answer is the keypad's good status answer to request over a Bluetooth channel (mode
// checked only once the port has one).
bool check_status(std::span<const std::uint8_t> answer, const protocol::Report& request,
                  std::optional<int> mode);

// A device address as "AA:BB:CC:DD:EE:FF", or nothing when it is not six hexadecimal pairs or
// is all zeros or all ones.
std::optional<std::string> address(std::string_view text);

// The port's waits; tests shorten them.
struct Timing {
  int mtu_checks = 20;
  std::chrono::milliseconds mtu_interval{50};
  std::chrono::milliseconds ready_grace{500};  // the caller's wait for ready beyond the time-out
  std::chrono::milliseconds disconnect{2000};  // the client's disconnect on the way out
  std::chrono::milliseconds close_wait{2200};  // close() waiting for the thread
};

// Opens the port on the system's central within timeout seconds (above 0, at most 60). Throws
// ValidationError for a time-out out of range and BoardError when the port cannot be opened.
std::unique_ptr<HidDevice> open_paired(double timeout = 8.0);
std::unique_ptr<HidDevice> open_paired(double timeout, std::shared_ptr<Central> central,
                                       const Timing& timing = {});

}  // namespace corvane::board::ble

namespace corvane::board {

// Loads the system's Bluetooth LE back end (on Windows the Windows Runtime entry points of
// combase.dll); throws BoardError naming the component when it cannot. Nothing to load elsewhere.
void load_bluetooth();

}  // namespace corvane::board
