#pragma once
// The firmware extension's status request and its answer, shared by the raw-HID link and the
// Bluetooth port: one home for the challenge layout and the answer's field offsets.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::board::protocol {

using Report = std::array<std::uint8_t, 32>;

inline constexpr std::array<std::uint8_t, 3> STATUS = {0x08, 0x00, 0x53};
inline constexpr std::array<std::uint8_t, 3> POLL = {0x08, 0x00, 0x55};
// The signature that the firmware's status and poll answers carry.
inline constexpr std::array<std::uint8_t, 5> SIGNATURE = {'R', 'M', '4', '0', 0x01};
inline constexpr std::array<std::uint8_t, 4> CHALLENGE_TAG = {'C', 'V', 'N', '1'};
// The challenge: tag, system byte, target link, four random bytes.
inline constexpr std::size_t CHALLENGE_AT = 19;
inline constexpr std::size_t CHALLENGE_SIZE = 10;
inline constexpr std::size_t SYSTEM_AT = 23;
inline constexpr std::size_t TARGET_AT = 24;
inline constexpr std::size_t RANDOM_AT = 25;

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
  bool signed_() const { return same(a_, 3, SIGNATURE); }
  std::uint8_t host() const { return a_[8]; }
  std::uint8_t base() const { return a_[9]; }
  std::uint8_t zoom_mask() const { return a_[10]; }
  std::uint8_t wired() const { return a_[11]; }
  std::uint8_t usb_state() const { return a_[12]; }
  // Whether the answer carries the challenge of request.
  bool echoes(const Report& request) const {
    return std::equal(request.begin() + CHALLENGE_AT,
                      request.begin() + CHALLENGE_AT + CHALLENGE_SIZE, a_.begin() + CHALLENGE_AT);
  }
  std::uint8_t link() const { return a_[29]; }
  std::uint8_t wireless() const { return a_[30]; }   // 2: connected over the wireless link
  std::uint8_t extension() const { return a_[31]; }  // 1: echoes the challenge, reports the link

 private:
  const Report& a_;
};

}  // namespace corvane::board::protocol
