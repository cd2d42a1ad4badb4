#pragma once
// Where the settings page opens: the first Edge or Chrome found under the program roots, as an
// app window on the launcher's own browser profile; the default browser when none starts.
// Portable rules; the system calls come in through OpenerSystem (opener_windows.cpp).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::launcher {

// An environment variable, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// A Windows path that does not depend on the current drive or folder: "C:\..." or "\\server\...".
bool windowsAbsolute(std::string_view path);

// a and b joined with one backslash.
std::string windowsJoin(std::string_view a, std::string_view b);

// The browser executables to try, in order: each program root, and within it Edge then Chrome.
std::vector<std::string> browserCandidates(const Environment& env);

// The launcher's browser profile under the user cache folder (%LocalAppData%).
std::string browserProfile(std::string_view cache);

// The browser's switches for the page as a 1240 x 810 app window on that profile.
std::vector<std::string> browserArguments(std::string_view url, std::string_view profile);

struct OpenerSystem {
  Environment env;
  // Something exists at the path.
  std::function<bool(const std::string& path)> exists;
  // Starts the program visibly; false when it cannot be started.
  std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> start;
  // Hands the URL to the default browser; false when the shell refuses.
  std::function<bool(const std::string& url)> open_default;
};

// Opens url: the failure text when neither a browser nor the default browser could take it.
std::optional<std::string> openSettings(const std::string& url, const OpenerSystem& system);

}  // namespace corvane::launcher
