#pragma once
// Removing Corvane from this computer, and the per-user entry by which Windows lists it among
// the programs a user can remove. The entry is written and removed only through reg.exe, as
// start at login is. Portable rules; the system calls come in through UninstallSystem and
// EntrySystem (uninstall_windows.cpp).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/opener.hpp"

namespace corvane::launcher {

inline constexpr std::string_view kUninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";

// The arguments after --uninstall: --yes removes without asking, --purge takes the layout
// document too. Their order does not matter; anything else is ignored.
struct UninstallOptions {
  bool ask = true;
  bool purge = false;
};
UninstallOptions uninstallOptions(const std::vector<std::string>& arguments);

// One value of the entry as reg.exe writes it: type REG_SZ or REG_DWORD, data as text.
struct EntryValue {
  std::string name, type, data;
  bool operator==(const EntryValue&) const = default;
};

// The entry of the launcher at executable, whose files take size_kib KiB, in writing order: the
// display name and the command come last, so that Windows lists no half-written entry.
std::vector<EntryValue> uninstallEntry(std::string_view executable, unsigned long long size_kib);

// reg.exe's arguments to write one value, to look for the entry, and to delete it.
std::vector<std::string> entryValueArguments(const EntryValue& value);
std::vector<std::string> entryQueryArguments();
std::vector<std::string> entryDeleteArguments();

struct EntrySystem {
  // A value of the entry as text (a number in decimal), or nothing when it is missing.
  std::function<std::optional<std::string>(const std::string& name)> read;
  // Runs reg.exe with the arguments: true when it started and exited with code 0.
  std::function<bool(const std::vector<std::string>& arguments)> reg;
};

// Writes the entry when a value is missing or differs (the size aside, which drifts with every
// release): true when nothing had to be written or all of it was.
bool refreshEntry(const std::vector<EntryValue>& entry, const EntrySystem& system);

// The self-test's throw-away folders under the cache folder are named so.
bool selfTestLeftover(std::string_view name);

struct UninstallSystem {
  Environment env;
  std::function<bool(const std::vector<std::string>& arguments)> reg;
  // Removes the folder with everything in it (a missing one is fine): what could not be
  // removed, as "path" and the system's reason, else nothing. Goes on past a failure, so that
  // everything that can go does.
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string& path)>
      remove_tree;
  // Removes the folder when it is empty; anything else leaves it.
  std::function<void(const std::string& path)> remove_if_empty;
  // The names in a folder (none when it is missing).
  std::function<std::vector<std::string>(const std::string& folder)> list;
};

// Removes start at login, every release, the browser profile, the logs, the self-test
// leftovers, with purge the layout document's folder, then the Corvane folder under the cache
// folder when it is empty and, once all of that is gone, the entry. A failure does not stop the
// rest: the result is one line per thing that stayed, or nothing when all is gone.
std::optional<std::string> removeCorvane(const UninstallOptions& options,
                                         const UninstallSystem& system);

}  // namespace corvane::launcher
