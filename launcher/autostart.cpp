/*
 * Switches start at login by asking reg.exe whether the entry exists, then deleting or adding it,
 * with each run delegated to the caller's function.
 */
#include "launcher/autostart.hpp"

#include "launcher/opener.hpp"
#include "launcher/texts.hpp"

namespace corvane::launcher {

// The quotes keep a path with spaces one argument: C:\My Apps\a.exe becomes "C:\My Apps\a.exe"
// --background.
std::string runValue(std::string_view executable) {
  return "\"" + std::string(executable) + "\" --background";
}

std::optional<std::string> regTool(const std::optional<std::string>& system_root) {
  if (!system_root || system_root->empty()) return std::nullopt;
  return windowsJoin(*system_root, "System32\\reg.exe");
}

std::vector<std::string> queryArguments() {
  return {"query", std::string(kRunKey), "/v", std::string(kRunValueName)};
}

// Without /f, reg.exe would ask for confirmation.
std::vector<std::string> deleteArguments() {
  return {"delete", std::string(kRunKey), "/v", std::string(kRunValueName), "/f"};
}

std::vector<std::string> addArguments(std::string_view executable) {
  return {"add", std::string(kRunKey), "/v", std::string(kRunValueName), "/t", "REG_SZ",
          "/d",  runValue(executable), "/f"};
}

// A query that could not run also reads as off.
bool autoEnabled(const AutoStartSystem& system) { return system.reg(queryArguments()); }

std::optional<std::string> toggleAuto(const AutoStartSystem& system) {
  std::optional<std::string> executable = system.executable();
  // With no known path nothing runs, not even a removal.
  bool done =
      executable && system.reg(autoEnabled(system) ? deleteArguments() : addArguments(*executable));
  if (done) return std::nullopt;
  return std::string(text::kAutoStartFailed);
}

}  // namespace corvane::launcher
