#pragma once
// The UI-automation worker as it ships, run under PowerShell 7 against the UI-automation emulator
// (uia_emulator.cs): the real automation::Client starts pwsh through its normal start path, with
// only the program and the start-up command replaced; the start-up command runs the preamble,
// which loads the emulator on a scripted desktop, and then the product's own start-up command,
// which reads the real script from standard input.
//
// A test describes the desktop as JSON (see uia_emulator.cs) and reads back the calls the script
// made. The emulator reads the desktop file again when it changes, so one worker serves many
// cases as long as the desktop changes only between requests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/automation/client.hpp"
#include "base/json.hpp"
#include "base/temp_folder.hpp"

namespace corvane::worker_harness {

// PowerShell 7: the .NET global tool's pwsh.dll (which Desktop runs through dotnet), else pwsh on
// PATH; nothing when neither exists.
std::optional<std::string> find_pwsh();

struct Paths {
  std::filesystem::path tests;  // tests/app/runtime/automation/worker in the source tree
  std::filesystem::path cache;  // where the compiled emulator is kept
};

class Desktop {
 public:
  // A scratch folder for the desktop file and call logs, removed with the object.
  Desktop(std::string pwsh, Paths paths);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The worker's start: the product's launch with pwsh as the program and the preamble before
  // the product's start-up command. culture, when given, is the worker's current culture.
  automation::Launcher launcher(const std::string& culture = "") const;

  // Replaces the desktop (in one step, so the worker never reads half a file). Each call starts a
  // fresh call log unless the desktop names one.
  void set(json::Value desktop);
  // The calls the script made on the current desktop, one line each ("invoke send", ...).
  std::vector<std::string> calls() const;
  // Only the calls that act on an element: invoke, expand, collapse, select, toggle, focus.
  std::vector<std::string> actions() const;

  const std::filesystem::path& folder() const { return folder_.path(); }
  // The PowerShell program this desktop's workers run.
  const std::string& pwsh() const { return pwsh_; }

 private:
  std::string pwsh_;
  Paths paths_;
  os::TempFolder folder_{"corvane-worker-"};
  std::filesystem::path file_;
  std::filesystem::path log_;
  int logs_ = 0;
};

// Queries until the worker answers (a request for a window that is not in front answers 1), so
// that the time limits of later requests are those of a running worker. false when it never
// answers within limit.
bool warm_up(automation::Client& client, std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace corvane::worker_harness
