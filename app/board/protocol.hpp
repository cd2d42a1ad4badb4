#pragma once
// The keypad's codes: the VIA commands the link uses, and the firmware extension's status request,
// event poll and their answers. One home for every command byte and field offset, shared by the
// raw-HID link, the Bluetooth port and the firmware emulator of the tests.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::board::protocol {

using Report = std::array<std::uint8_t, 32>;

// The raw-HID interface that carries VIA.
inline constexpr std::uint16_t USAGE_PAGE = 0xFF60;
inline constexpr std::uint16_t USAGE = 0x61;

// VIA's command bytes. A set command is its get command plus one.
inline constexpr std::uint8_t VIA_VERSION = 0x01;
inline constexpr std::uint8_t VIA_LAYERS = 0x11;
inline constexpr std::uint8_t VIA_GET_KEY = 0x04;
inline constexpr std::uint8_t VIA_SET_KEY = 0x05;
inline constexpr std::uint8_t VIA_GET_ENCODER = 0x14;
inline constexpr std::uint8_t VIA_SET_ENCODER = 0x15;
inline constexpr std::uint8_t VIA_CUSTOM = 0x08;     // the extension's requests start with it
inline constexpr std::uint8_t VIA_UNHANDLED = 0xFF;  // answer to a command VIA does not know

inline constexpr std::array<std::uint8_t, 3> STATUS = {VIA_CUSTOM, 0x00, 0x53};
inline constexpr std::array<std::uint8_t, 3> POLL = {VIA_CUSTOM, 0x00, 0x55};
// The signature that the firmware's status and poll answers carry.
inline constexpr std::array<std::uint8_t, 5> SIGNATURE = {'R', 'M', '4', '0', 0x01};
inline constexpr std::array<std::uint8_t, 4> CHALLENGE_TAG = {'C', 'V', 'N', '1'};
// The challenge: tag, system byte, target link, four random bytes.
inline constexpr std::size_t CHALLENGE_AT = 19;
inline constexpr std::size_t CHALLENGE_SIZE = 10;
inline constexpr std::size_t SYSTEM_AT = 23;
inline constexpr std::size_t TARGET_AT = 24;
inline constexpr std::size_t RANDOM_AT = 25;

// The status answer: the signature, then host system, base layer, zoom layer mask, wired flag and
// USB state; after the challenge, the link, the wireless state and the extension flag.
inline constexpr std::size_t STATUS_SIGNATURE_AT = 3;
inline constexpr std::size_t HOST_AT = 8;
inline constexpr std::size_t BASE_AT = 9;
inline constexpr std::size_t ZOOM_AT = 10;
inline constexpr std::size_t WIRED_AT = 11;
inline constexpr std::size_t USB_AT = 12;
inline constexpr std::size_t LINK_AT = 29;
inline constexpr std::size_t WIRELESS_AT = 30;
inline constexpr std::size_t EXTENSION_AT = 31;

// The event poll: the lease mask in bytes 3-5, two random bytes, the link in byte 8. Its answer
// carries the signature, the event count and the events, each an event bit with RELEASED set when
// the control was let go.
inline constexpr std::size_t MASK_AT = 3;
inline constexpr std::size_t POLL_RANDOM_AT = 6;
inline constexpr std::size_t POLL_LINK_AT = 8;
inline constexpr std::size_t POLL_SIGNATURE_AT = 8;
inline constexpr std::size_t COUNT_AT = 13;
inline constexpr std::size_t EVENTS_AT = 14;
inline constexpr std::size_t MAX_EVENTS = 18;
inline constexpr std::uint8_t RELEASED = 0x80;

// Whether a holds the bytes of b at offset at.
template <class A, class B>
bool same(const A& a, std::size_t at, const B& b) {
  return a.size() >= at + b.size() &&
         std::equal(b.begin(), b.end(), a.begin() + static_cast<std::ptrdiff_t>(at));
}

inline bool is_status(std::span<const std::uint8_t> report) { return same(report, 0, STATUS); }

// A status request: system 0 and target 0 only read; otherwise they select the host system for
// that link. random fills the challenge's four fresh bytes.
template <class Random>
Report status_request(std::uint8_t system, std::uint8_t target, Random&& random) {
  Report r{};
  std::copy(STATUS.begin(), STATUS.end(), r.begin());
  std::copy(CHALLENGE_TAG.begin(), CHALLENGE_TAG.end(), r.begin() + CHALLENGE_AT);
  r[SYSTEM_AT] = system;
  r[TARGET_AT] = target;
  random(std::span<std::uint8_t>(r.data() + RANDOM_AT, 4));
  return r;
}

// The fields of a 32-byte status answer.
class StatusAnswer {
 public:
  explicit StatusAnswer(const Report& answer) : a_(answer) {}

  bool echoed() const { return same(a_, 0, STATUS); }
  bool signed_() const { return same(a_, STATUS_SIGNATURE_AT, SIGNATURE); }
  std::uint8_t host() const { return a_[HOST_AT]; }
  std::uint8_t base() const { return a_[BASE_AT]; }
  std::uint8_t zoom_mask() const { return a_[ZOOM_AT]; }
  std::uint8_t wired() const { return a_[WIRED_AT]; }
  std::uint8_t usb_state() const { return a_[USB_AT]; }
  // Whether the answer carries the challenge of request.
  bool echoes(const Report& request) const {
    return std::equal(request.begin() + CHALLENGE_AT,
                      request.begin() + CHALLENGE_AT + CHALLENGE_SIZE, a_.begin() + CHALLENGE_AT);
  }
  std::uint8_t link() const { return a_[LINK_AT]; }
  std::uint8_t wireless() const { return a_[WIRELESS_AT]; }  // 2: connected over the link
  std::uint8_t extension() const {
    return a_[EXTENSION_AT];
  }  // 1: echoes the challenge, reports the link

 private:
  const Report& a_;
};

}  // namespace corvane::board::protocol
