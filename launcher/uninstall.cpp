/*
 * Builds the uninstall entry and its reg.exe argument lists and carries out the removal, reaching
 * the system through the callbacks it is handed. refreshEntry compares the list from
 * uninstallEntry with what is stored and rewrites the whole list when something differs.
 * removeCorvane goes from start at login to the folders to the entry and collects failures on the
 * way; the entry goes only if there were none.
 */
#include "launcher/uninstall.hpp"

#include <algorithm>

#include "launcher/autostart.hpp"
#include "launcher/texts.hpp"

namespace corvane::launcher {
namespace {

constexpr std::string_view kSizeValue = "EstimatedSize";

bool has(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

std::string windowsParent(std::string_view path) {
  // Either separator counts: C:\Apps\Corvane.exe gives C:\Apps, and a bare file name gives an
  // empty text.
  std::size_t at = path.find_last_of("\\/");
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at));
}

}  // namespace

UninstallOptions uninstallOptions(const std::vector<std::string>& arguments) {
  return {!has(arguments, "--yes"), has(arguments, "--purge")};
}

// REG_DWORD data has to be plain decimal, because refreshEntry compares it as text with what
// EntrySystem::read returns. The quotes in UninstallString keep a path with spaces one argument.
std::vector<EntryValue> uninstallEntry(std::string_view executable, unsigned long long size_kib) {
  std::string path(executable);
  return {
      {"DisplayVersion", "REG_SZ", "1.0.0"},
      {"DisplayIcon", "REG_SZ", path},
      {"Publisher", "REG_SZ", std::string(text::kTitle)},
      {"InstallLocation", "REG_SZ", windowsParent(path)},
      {std::string(kSizeValue), "REG_DWORD", std::to_string(size_kib)},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
      {"UninstallString", "REG_SZ", "\"" + path + "\" --uninstall"},
      {"DisplayName", "REG_SZ", std::string(text::kTitle)},
  };
}

// /f overwrites an existing value without reg.exe's question, which would otherwise wait for an
// answer.
std::vector<std::string> entryValueArguments(const EntryValue& value) {
  return {"add", std::string(kUninstallKey), "/v", value.name, "/t", value.type, "/d", value.data,
          "/f"};
}

std::vector<std::string> entryQueryArguments() { return {"query", std::string(kUninstallKey)}; }

std::vector<std::string> entryDeleteArguments() {
  return {"delete", std::string(kUninstallKey), "/f"};
}

bool refreshEntry(const std::vector<EntryValue>& entry, const EntrySystem& system) {
  // A missing size still counts as a difference; only its number is let through.
  bool current = std::all_of(entry.begin(), entry.end(), [&](const EntryValue& value) {
    std::optional<std::string> stored = system.read(value.name);
    return stored && (value.name == kSizeValue || *stored == value.data);
  });
  if (current) return true;
  bool written = true;
  // The call stands before && so that one failed value does not keep the later ones from being
  // written.
  for (const EntryValue& value : entry) written = system.reg(entryValueArguments(value)) && written;
  return written;
}

bool selfTestLeftover(std::string_view name) {
  static constexpr std::string_view kPrefix = "Corvane-Test";
  // substr cuts a short name without throwing. Twelve lowercase hex digits must follow the prefix:
  // Corvane-Test0a1b2c3d4e5f passes, Corvane-Test alone does not.
  if (name.substr(0, kPrefix.size()) != kPrefix || name.size() != kPrefix.size() + 12) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> removeCorvane(const UninstallOptions& options,
                                         const UninstallSystem& system) {
  std::vector<std::string> failures;
  // The query comes first, so that start at login that was not set does not count as a failure.
  if (system.reg(queryArguments()) && !system.reg(deleteArguments()))
    failures.emplace_back(text::kAutoStartFailed);

  std::string cache = system.env("LocalAppData").value_or("");
  if (cache.empty()) return std::string(text::kNoLocalAppData);
  std::string corvane = windowsJoin(cache, "Corvane");
  std::vector<std::string> trees;
  for (std::string_view part : {"Releases", "Browser", "Logs"})
    trees.push_back(windowsJoin(corvane, part));
  for (const std::string& name : system.list(cache))
    if (selfTestLeftover(name)) trees.push_back(windowsJoin(cache, name));
  if (options.purge) {
    // Where the service keeps its layout document.
    std::string roaming = system.env("APPDATA").value_or("");
    if (roaming.empty()) roaming = system.env("USERPROFILE").value_or("");
    if (!roaming.empty()) trees.push_back(windowsJoin(roaming, "Corvane"));
  }
  for (const std::string& tree : trees)
    if (auto stayed = system.remove_tree(tree))
      failures.push_back(std::string(text::kCannotRemove) + stayed->first + "：" + stayed->second);
  // Comes after the trees, since three of them lie inside this folder and would keep it from being
  // empty.
  system.remove_if_empty(corvane);

  // While something stayed, Windows keeps listing Corvane, so that the user can try again there.
  if (failures.empty() && system.reg(entryQueryArguments()) && !system.reg(entryDeleteArguments()))
    failures.emplace_back(text::kEntryKept);
  if (failures.empty()) return std::nullopt;
  std::string out;
  for (const std::string& line : failures) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace corvane::launcher
