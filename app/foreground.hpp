#pragma once
// The identity of the window in front of the user.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct Foreground {
  std::string app_id;        // application identifier (Windows: lower-cased image file name)
  std::string name;          // display name (Windows: image file name without extension)
  std::string executable;    // full path of the executable
  std::int64_t pid = 0;      // owner process id
  std::uint64_t window = 0;  // top-level window handle (macOS: hash of the focused window)
  // The owner runs with higher rights than the service (Windows: a higher integrity level), so
  // the system drops the input the service synthesizes for it.
  bool elevated = false;

  // Something identifiable is in front.
  bool present() const { return pid > 0; }
  // Another window (or another process) than other's.
  bool moved_from(const Foreground& other) const {
    return pid != other.pid || window != other.window;
  }
  bool operator==(const Foreground&) const = default;
};

// Windows refuses synthesized input into a process with higher rights.
inline constexpr std::string_view kInputRefused =
    "Windows 拒绝输入，请确认客户端与助手以同等权限运行";

// While an elevated window is in front the engine leases no key, so the keypad keeps working on
// its own instead of swallowing presses whose output would be dropped, and it says why once per
// new elevated foreground. This is its error text after the front moved from `before` (the
// previous observation) to `now`, given the current one: kInputRefused for a new elevated
// window; empty when another window came up after an elevated one whose text still shows;
// otherwise unchanged.
inline std::string elevation_error(const Foreground& before, const Foreground& now,
                                   std::string_view error) {
  const bool moved = now.moved_from(before);
  if (now.elevated && moved) return std::string(kInputRefused);
  if (moved && before.elevated && error == kInputRefused) return {};
  return std::string(error);
}

}  // namespace corvane
