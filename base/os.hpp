#pragma once
// The narrow operating-system layer. Portable code reaches the system only through here; the
// implementations live in os_posix.cpp and os_windows.cpp. Paths and texts are UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::os {

// The running system as Python's sys.platform names it: "win32", "darwin" or "linux".
std::string_view platform();

// An environment variable, or nothing when it is not set.
std::optional<std::string> env(std::string_view name);

// The user's home directory.
std::string home();

}  // namespace corvane::os
