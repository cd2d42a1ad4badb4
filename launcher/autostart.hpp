#pragma once
// Start at login: one string value in the user's Run key, read and written only through the
// system's reg.exe, success judged by its exit code. Portable rules; the system calls come in
// through AutoStartSystem (autostart_windows.cpp).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::launcher {

inline constexpr std::string_view kRunKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Corvane";

// The value's data: the executable's path in double quotes, then --background.
std::string runValue(std::string_view executable);

// reg.exe under the system folder; nothing when SystemRoot is unset or empty.
std::optional<std::string> regTool(const std::optional<std::string>& system_root);

// reg.exe's arguments for the three operations.
std::vector<std::string> queryArguments();
std::vector<std::string> deleteArguments();
std::vector<std::string> addArguments(std::string_view executable);

struct AutoStartSystem {
  // The running launcher's full path, or nothing when it cannot be determined.
  std::function<std::optional<std::string>()> executable;
  // Runs reg.exe with the arguments: true when it started and exited with code 0.
  std::function<bool(const std::vector<std::string>& arguments)> reg;
};

// Start at login is on: a value of that name exists, whatever its data.
bool autoEnabled(const AutoStartSystem& system);

// Switches start at login: the failure text when it could not.
std::optional<std::string> toggleAuto(const AutoStartSystem& system);

}  // namespace corvane::launcher
