// Removing Corvane and its entry in Windows' list of programs, against a fake system: what is
// removed in which order, what stays, what reg.exe is asked, and when the entry is rewritten.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/autostart.hpp"
#include "launcher/texts.hpp"
#include "launcher/uninstall.hpp"

namespace corvane::launcher {
namespace {

using Strings = std::vector<std::string>;

// Written out here instead of taken from the code under test, so a key changed there fails the
// comparisons below.
const std::string kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
// FakeComputer::reg compares args[1] with this to tell start at login from the list entry.
const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(UninstallOptions, YesAndPurgeInAnyOrder) {
  struct Case {
    Strings args;
    bool ask, purge;
  };
  // Asking is the default and purging is not. The last row shows that matching is exact: "--YES"
  // has the wrong case and "-purge" lacks a dash, so both defaults stand.
  const Case cases[] = {
      {{"--uninstall"}, true, false},
      {{"--uninstall", "--yes"}, false, false},
      {{"--uninstall", "--purge"}, true, true},
      {{"--uninstall", "--purge", "--yes"}, false, true},
      {{"--uninstall", "--YES", "-purge"}, true, false},
  };
  for (const Case& c : cases) {
    UninstallOptions options = uninstallOptions(c.args);
    EXPECT_EQ(options.ask, c.ask) << c.args.back();
    EXPECT_EQ(options.purge, c.purge) << c.args.back();
  }
}

TEST(UninstallEntry, ValuesAndTheirCommands) {
  // The blank in "A B" is what makes the quotes in UninstallString necessary: without them the
  // command would split at it.
  const std::string exe = "C:\\Users\\A B\\Tools\\Corvane-Windows.exe";
  // Vector equality checks the order too. DisplayName has to stay last, and the checks below pick
  // rows by index, so a row inserted here shifts them.
  const std::vector<EntryValue> expected = {
      {"DisplayVersion", "REG_SZ", "1.0.0"},
      {"DisplayIcon", "REG_SZ", exe},
      {"Publisher", "REG_SZ", "Corvane"},
      {"InstallLocation", "REG_SZ", "C:\\Users\\A B\\Tools"},
      {"EstimatedSize", "REG_DWORD", "24576"},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
      {"UninstallString", "REG_SZ", "\"" + exe + "\" --uninstall"},
      {"DisplayName", "REG_SZ", "Corvane"},
  };
  EXPECT_EQ(uninstallEntry(exe, 24576), expected);
  // The quotes around the path belong to the stored value, and the whole command travels as one
  // argument after /d.
  EXPECT_EQ(entryValueArguments(expected[7]),
            (Strings{"add", kKey, "/v", "UninstallString", "/t", "REG_SZ", "/d",
                     "\"" + exe + "\" --uninstall", "/f"}));
  EXPECT_EQ(entryValueArguments(expected[5]),
            (Strings{"add", kKey, "/v", "NoModify", "/t", "REG_DWORD", "/d", "1", "/f"}));
  EXPECT_EQ(entryQueryArguments(), (Strings{"query", kKey}));
  EXPECT_EQ(entryDeleteArguments(), (Strings{"delete", kKey, "/f"}));
}

// The registry as reg.exe and the reader see it.
struct FakeRegistry {
  std::map<std::string, std::string> values;
  bool writable = true;
  // Holds refused writes as well as successful ones.
  std::vector<Strings> runs;

  // The returned functions capture this object by pointer, so it must outlive them.
  EntrySystem system() {
    return {[this](const std::string& name) -> std::optional<std::string> {
              auto found = values.find(name);
              if (found == values.end()) return std::nullopt;
              return found->second;
            },
            [this](const Strings& args) {
              runs.push_back(args);
              if (!writable) return false;
              // Positions in {"add", key, "/v", name, "/t", type, "/d", data, "/f"}: 3 is the
              // value's name, 7 its data. An argument list of another shape would store the wrong
              // thing or read past the end.
              values[args[3]] = args[7];
              return true;
            }};
  }
};

TEST(UninstallEntry, WrittenWhenMissingOrNamingAnotherPath) {
  const std::string exe = "C:\\Tools\\Corvane-Windows.exe";
  FakeRegistry registry;
  // Starts from an empty registry, so all nine values are missing and one reg.exe run per value is
  // expected.
  EXPECT_TRUE(refreshEntry(uninstallEntry(exe, 100), registry.system()));
  ASSERT_EQ(registry.runs.size(), 9u);
  EXPECT_EQ(registry.runs.back()[3], "DisplayName");  // listed only once it is complete

  // The same executable: nothing is written, even when its files grew.
  registry.runs.clear();
  // EstimatedSize alone differs here, 180 against the stored 100, and that is no reason to
  // rewrite.
  EXPECT_TRUE(refreshEntry(uninstallEntry(exe, 180), registry.system()));
  EXPECT_TRUE(registry.runs.empty());

  // The executable moved, or one value went missing: all of it is written again.
  EXPECT_TRUE(
      refreshEntry(uninstallEntry("D:\\Moved\\Corvane-Windows.exe", 100), registry.system()));
  EXPECT_EQ(registry.runs.size(), 9u);
  EXPECT_EQ(registry.values["UninstallString"], "\"D:\\Moved\\Corvane-Windows.exe\" --uninstall");
  registry.runs.clear();
  // The stored path still matches, so the absence of this one value is what triggers the nine
  // writes.
  registry.values.erase("NoRepair");
  EXPECT_TRUE(
      refreshEntry(uninstallEntry("D:\\Moved\\Corvane-Windows.exe", 100), registry.system()));
  EXPECT_EQ(registry.runs.size(), 9u);

  // reg.exe that cannot write: reported, and tried again at the next start.
  FakeRegistry locked;
  locked.writable = false;
  EXPECT_FALSE(refreshEntry(uninstallEntry(exe, 100), locked.system()));
  EXPECT_FALSE(refreshEntry(uninstallEntry(exe, 100), locked.system()));
  // Two calls of nine runs: a refused write does not stop the values after it from being tried.
  EXPECT_EQ(locked.runs.size(), 18u);
}

TEST(UninstallEntry, SelfTestLeftoversByName) {
  struct Case {
    const char* name;
    bool leftover;
  };
  // The prefix must be followed by exactly 12 lowercase hex digits. The rows with 11 and 13 digits
  // miss on length, while "notahexnumbr" has the right length and misses on its letters.
  const Case cases[] = {
      {"Corvane-Test0123456789ab", true},
      {"Corvane-Testffffffffffff", true},
      {"Corvane-Test0123456789a", false},
      {"Corvane-Test0123456789abc", false},
      {"Corvane-Test0123456789AB", false},
      {"Corvane-Testnotahexnumbr", false},
      {"Corvane", false},
      {"corvane-test0123456789ab", false},
  };
  for (const Case& c : cases) EXPECT_EQ(selfTestLeftover(c.name), c.leftover) << c.name;
}

// The computer as the removal sees it: folders that exist, folders that cannot go, registry
// values that exist, and everything done in order.
struct FakeComputer {
  // The map compares names with their case, unlike Windows, so these must be spelled as the code
  // under test asks for them.
  std::map<std::string, std::string> env{{"LocalAppData", "C:\\U\\Local"},
                                         {"APPDATA", "C:\\U\\Roaming"}};
  std::set<std::string> folders{"C:\\U\\Local\\Corvane\\Releases", "C:\\U\\Local\\Corvane\\Browser",
                                "C:\\U\\Local\\Corvane\\Logs", "C:\\U\\Roaming\\Corvane"};
  // Of these, one is a self-test leftover. "Corvane-Test" has no digits and "Other" no prefix, so
  // neither may show up among the removals.
  Strings cache_names{"Corvane", "Corvane-Test00112233aabb", "Corvane-Test", "Other"};
  // A folder listed here survives its removal.
  std::map<std::string, std::string> stuck;  // folder -> the system's reason
  std::set<std::string> registry{"Run", "Entry"};
  // When false, deletes fail but queries still answer.
  bool reg_works = true;
  Strings done;

  bool reg(const Strings& args) {
    std::string what = args[1] == kRun ? "Run" : "Entry";
    // Noted before the outcome is known, so a failed delete appears in done too.
    done.push_back(args[0] + " " + what);
    // Answered ahead of the reg_works check, so a test can have a value that is seen but cannot be
    // deleted.
    if (args[0] == "query") return registry.count(what) > 0;
    if (!reg_works) return false;
    registry.erase(what);
    return true;
  }

  // The functions work on this object through its pointer; keep it alive while they are in use.
  UninstallSystem system() {
    return {[this](std::string_view name) -> std::optional<std::string> {
              auto found = env.find(std::string(name));
              if (found == env.end()) return std::nullopt;
              return found->second;
            },
            [this](const Strings& args) { return reg(args); },
            [this](const std::string& path) -> std::optional<std::pair<std::string, std::string>> {
              done.push_back("remove " + path);
              // The pair is the path that blocked the removal and the reason. That path lies
              // inside the folder, so a message built from it differs from one naming the folder.
              if (stuck.count(path)) return std::make_pair(path + "\\x.exe", stuck[path]);
              // Erasing a folder that is not in the set changes nothing and still counts as
              // success.
              folders.erase(path);
              return std::nullopt;
            },
            [this](const std::string& path) { done.push_back("remove if empty " + path); },
            [this](const std::string& folder) {
              // Just the local data folder has a listing; a search elsewhere finds nothing.
              return folder == "C:\\U\\Local" ? cache_names : Strings{};
            }};
  }
};

TEST(RemoveCorvane, EverythingGoesButTheLayoutDocument) {
  FakeComputer computer;
  EXPECT_EQ(removeCorvane({false, false}, computer.system()), std::nullopt);
  // Start at login goes first and the list entry last, after the files. The parent folder comes
  // after its contents because it is removed only if empty.
  const Strings expected = {
      "query Run",
      "delete Run",
      "remove C:\\U\\Local\\Corvane\\Releases",
      "remove C:\\U\\Local\\Corvane\\Browser",
      "remove C:\\U\\Local\\Corvane\\Logs",
      "remove C:\\U\\Local\\Corvane-Test00112233aabb",
      "remove if empty C:\\U\\Local\\Corvane",
      "query Entry",
      "delete Entry",
  };
  EXPECT_EQ(computer.done, expected);
  // The self-test folder was never in this set; its removal is proved by the recorded steps above.
  EXPECT_EQ(computer.folders, (std::set<std::string>{"C:\\U\\Roaming\\Corvane"}));
  EXPECT_TRUE(computer.registry.empty());
}

TEST(RemoveCorvane, PurgeTakesTheLayoutDocumentsFolder) {
  FakeComputer computer;
  // The second flag is purge; the first turns off asking.
  EXPECT_EQ(removeCorvane({false, true}, computer.system()), std::nullopt);
  EXPECT_TRUE(computer.folders.empty());
  // Without APPDATA the service keeps its document under the home folder.
  FakeComputer homeless;
  homeless.env.erase("APPDATA");
  // With this home folder the document's folder is expected at C:\U\Corvane, directly below it.
  homeless.env["USERPROFILE"] = "C:\\U";
  homeless.folders.insert("C:\\U\\Corvane");
  EXPECT_EQ(removeCorvane({false, true}, homeless.system()), std::nullopt);
  EXPECT_EQ(homeless.folders.count("C:\\U\\Corvane"), 0u);
}

TEST(RemoveCorvane, WhatStaysIsNamedAndTheRestStillGoes) {
  FakeComputer computer;
  // Releases is the first folder to be removed, so this shows that a failure there does not keep
  // Browser and Logs from going.
  computer.stuck["C:\\U\\Local\\Corvane\\Releases"] = "The file is in use.";
  std::optional<std::string> failure = removeCorvane({false, false}, computer.system());
  EXPECT_EQ(failure, std::string(text::kCannotRemove) +
                         "C:\\U\\Local\\Corvane\\Releases\\x.exe：The file is in use.");
  EXPECT_EQ(computer.folders,
            (std::set<std::string>{"C:\\U\\Local\\Corvane\\Releases", "C:\\U\\Roaming\\Corvane"}));
  // Start at login is gone; Windows still lists Corvane, so that the user can try again there.
  EXPECT_EQ(computer.registry, (std::set<std::string>{"Entry"}));

  // Everything that stayed has its line.
  FakeComputer worse;
  worse.stuck["C:\\U\\Local\\Corvane\\Browser"] = "Access is denied.";
  worse.stuck["C:\\U\\Local\\Corvane\\Logs"] = "Access is denied.";
  // Now deleting the start at login value fails as well, which gives three failures in one run.
  worse.reg_works = false;
  failure = removeCorvane({false, false}, worse.system());
  ASSERT_TRUE(failure.has_value());
  // The lines follow the order of the steps, joined by "\n" with none at the end. There is no
  // kEntryKept line: while folders remain, the entry is kept on purpose.
  EXPECT_EQ(*failure, std::string(text::kAutoStartFailed) + "\n" +
                          std::string(text::kCannotRemove) +
                          "C:\\U\\Local\\Corvane\\Browser\\x.exe：Access is denied.\n" +
                          std::string(text::kCannotRemove) +
                          "C:\\U\\Local\\Corvane\\Logs\\x.exe：Access is denied.");
}

TEST(RemoveCorvane, NothingLeftIsDoneAtOnceAndAnEntryThatStaysIsReported) {
  FakeComputer empty;
  // The folders are still there; what is missing is the registry values, so both queries say no
  // and no delete may follow.
  empty.registry.clear();
  EXPECT_EQ(removeCorvane({false, false}, empty.system()), std::nullopt);
  EXPECT_EQ(std::count(empty.done.begin(), empty.done.end(), "delete Run"), 0);
  EXPECT_EQ(std::count(empty.done.begin(), empty.done.end(), "delete Entry"), 0);

  FakeComputer locked;
  // Without the Run value the autostart step has nothing to delete and cannot fail, which leaves
  // the entry's failed delete as the sole message.
  locked.registry = {"Entry"};
  locked.reg_works = false;
  EXPECT_EQ(removeCorvane({false, false}, locked.system()), std::string(text::kEntryKept));

  FakeComputer no_cache;
  // Without this variable the cache folders cannot be located, and that message is the whole
  // result.
  no_cache.env.erase("LocalAppData");
  EXPECT_EQ(removeCorvane({false, false}, no_cache.system()), std::string(text::kNoLocalAppData));
}

}  // namespace
}  // namespace corvane::launcher
