#pragma once
// The identity of the window in front of the user.

#include <cstdint>
#include <string>

namespace corvane {

struct Foreground {
  std::string app_id;        // application identifier (Windows: lower-cased image file name)
  std::string name;          // display name (Windows: image file name without extension)
  std::string executable;    // full path of the executable
  std::int64_t pid = 0;      // owner process id
  std::uint64_t window = 0;  // top-level window handle (macOS: hash of the focused window)

  // Something identifiable is in front.
  bool present() const { return pid > 0; }
  bool operator==(const Foreground&) const = default;
};

}  // namespace corvane
