#pragma once
// The identity of the window in front of the user.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/texts.hpp"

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

// While an elevated window is in front the engine leases none of its keys, so the keypad keeps
// working on its own instead of swallowing presses whose output would be dropped. The user is
// told why once per elevated foreground, and only once its rights have kept keys from being
// leased: with following off, or nothing to lease, the keypad does all there is to do anyway.
// A lease needs an attached keypad, whose attachment cleared any keypad error, so this text
// never hides one.
struct ElevationNotice {
  std::string error;  // the engine's error text
  bool told = false;  // the text was given for the window in front
};

// The notice after an observation that moved the front from `before` to `now`, given the current
// one; refused: the engine would lease keys of `now` but for its rights. kInputRefused the first
// time a lease is refused for a window; empty when another window came up after an elevated one
// whose text still shows; otherwise unchanged.
inline ElevationNotice elevation_notice(const Foreground& before, const Foreground& now,
                                        bool refused, ElevationNotice current) {
  const bool moved = now.moved_from(before);
  if (moved) current.told = false;
  if (now.elevated && refused && !current.told) return {std::string(texts::kInputRefused), true};
  if (moved && before.elevated && current.error == texts::kInputRefused) current.error.clear();
  return current;
}

}  // namespace corvane
