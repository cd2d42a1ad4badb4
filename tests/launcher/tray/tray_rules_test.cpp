// The settings page opener and start at login against a fake system: which browser is started
// with which switches, when the default browser takes over, and what reg.exe is asked.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/autostart.hpp"
#include "launcher/opener.hpp"
#include "launcher/texts.hpp"

namespace corvane::launcher {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;
using Strings = std::vector<std::string>;

// The map is captured by value, so the lookup outlives the argument it was built from. An absent
// name gives nullopt while a name set to "" gives an empty string, and names match
// case-sensitively, unlike on Windows.
Environment environment(const Vars& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

const std::string kEdge = "Microsoft\\Edge\\Application\\msedge.exe";
const std::string kChrome = "Google\\Chrome\\Application\\chrome.exe";

// Each usable root contributes two paths, Edge then Chrome, before the next root is looked at. A
// root that ends in a separator gets no second one: "D:\" gives "D:\Microsoft\...", while "e:/u"
// gets a backslash. "C:tmp" and "C:" depend on the drive's current directory, so they yield
// nothing.
TEST(BrowserSearch, RootsInOrderEdgeBeforeChrome) {
  struct Case {
    const char* name;
    Vars vars;
    Strings candidates;
  } cases[] = {
      {"all three roots",
       {{"ProgramFiles(x86)", "C:\\PF86"}, {"ProgramFiles", "C:\\PF"}, {"LOCALAPPDATA", "C:\\L"}},
       {"C:\\PF86\\" + kEdge, "C:\\PF86\\" + kChrome, "C:\\PF\\" + kEdge, "C:\\PF\\" + kChrome,
        "C:\\L\\" + kEdge, "C:\\L\\" + kChrome}},
      {"no ProgramFiles(x86): the search starts with ProgramFiles",
       {{"ProgramFiles", "C:\\Program Files"}},
       {"C:\\Program Files\\" + kEdge, "C:\\Program Files\\" + kChrome}},
      {"empty and relative roots are skipped",
       {{"ProgramFiles(x86)", ""}, {"ProgramFiles", "Programs"}, {"LOCALAPPDATA", "C:tmp"}},
       {}},
      {"a root with its own separator, a UNC root, a forward slash",
       {{"ProgramFiles(x86)", "D:\\"},
        {"ProgramFiles", "\\\\host\\share"},
        {"LOCALAPPDATA", "e:/u"}},
       {"D:\\" + kEdge, "D:\\" + kChrome, "\\\\host\\share\\" + kEdge,
        "\\\\host\\share\\" + kChrome, "e:/u\\" + kEdge, "e:/u\\" + kChrome}},
      {"a root that is only a drive, or a device path without a name, is not absolute",
       {{"ProgramFiles(x86)", "C:"}, {"ProgramFiles", "\\\\"}, {"LOCALAPPDATA", "\\Users"}},
       {}},
  };
  // Comparing whole lists pins the order and also rules out extra candidates. No file check is
  // involved, as the search receives the environment alone.
  for (const Case& c : cases)
    EXPECT_EQ(browserCandidates(environment(c.vars)), c.candidates) << c.name;
}

// The system as showSettings sees it: files that exist, programs that refuse to start, a default
// browser that takes the URL or not; every start and every open is recorded.
struct FakeSystem {
  // The tests fill this struct by position, so the order of the fields is part of its use.
  Vars vars;
  std::set<std::string> files;
  // A program listed here can also be in files: it is found, but starting it fails.
  std::set<std::string> broken;
  bool default_works = true;
  std::vector<Strings> started;  // program, then its arguments
  Strings opened;

  // The callbacks hold a pointer to this fake, so it must outlive the returned system and stay
  // where it is. The variables are copied at this call; files, broken and default_works are read
  // when a callback runs.
  OpenerSystem system() {
    return {environment(vars), [this](const std::string& p) { return files.count(p) > 0; },
            [this](const std::string& program, const Strings& arguments) {
              // A refused start returns before it is recorded, so started holds successful starts
              // only.
              if (broken.count(program)) return false;
              Strings call{program};
              call.insert(call.end(), arguments.begin(), arguments.end());
              started.push_back(call);
              return true;
            },
            [this](const std::string& url) {
              // Recorded before the result is known, so a refusal by the default browser still
              // shows up as an attempt.
              opened.push_back(url);
              return default_works;
            }};
  }
};

const std::string kURL = "http://127.0.0.1:49731/#tok-En_1";
// The per-user root is present under both spellings because the fake lookup is case-sensitive;
// either one finds it.
const Vars kVars = {{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                    {"ProgramFiles", "C:\\Program Files"},
                    {"LOCALAPPDATA", "C:\\Users\\Lin Wei\\AppData\\Local"},
                    {"LocalAppData", "C:\\Users\\Lin Wei\\AppData\\Local"}};
// These prefixes end in a separator so that adding kEdge or kChrome gives the full path.
const std::string kX86 = "C:\\Program Files (x86)\\";
const std::string kPF = "C:\\Program Files\\";
const std::string kUser = "C:\\Users\\Lin Wei\\AppData\\Local\\";

TEST(ShowSettings, AppWindowOrDefaultBrowser) {
  struct Case {
    const char* name;
    std::set<std::string> files;
    std::set<std::string> broken;
    bool default_works;
    Strings tried;  // the programs that started, in order (at most one)
    bool opened_default;
    // nullopt means the page was opened; otherwise this is the message for the user.
    std::optional<std::string> failure;
  } cases[] = {
      {"Edge in ProgramFiles(x86), Chrome in ProgramFiles: Edge",
       {kX86 + kEdge, kPF + kChrome},
       {},
       true,
       {kX86 + kEdge},
       false,
       std::nullopt},
      {"Chrome under the first root wins over Edge under the second",
       {kX86 + kChrome, kPF + kEdge},
       {},
       true,
       {kX86 + kChrome},
       false,
       std::nullopt},
      {"Chrome per user and no Edge",
       {kUser + kChrome},
       {},
       true,
       {kUser + kChrome},
       false,
       std::nullopt},
      {"an Edge that does not start gives way to the next candidate",
       {kX86 + kEdge, kUser + kChrome},
       {kX86 + kEdge},
       true,
       {kUser + kChrome},
       false,
       std::nullopt},
      {"no browser: the default browser gets the whole URL", {}, {}, true, {}, true, std::nullopt},
      {"only browsers that cannot start: the default browser",
       {kPF + kEdge},
       {kPF + kEdge},
       true,
       {},
       true,
       std::nullopt},
      {"the default browser refuses too",
       {},
       {},
       false,
       {},
       true,
       std::string(text::kNoDefaultBrowser)},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps the recorded calls apart.
    FakeSystem fake{kVars, c.files, c.broken, c.default_works, {}, {}};
    EXPECT_EQ(openSettings(kURL, fake.system()), c.failure) << c.name;
    Strings tried;
    for (const Strings& call : fake.started) tried.push_back(call.front());
    EXPECT_EQ(tried, c.tried) << c.name;
    // The default browser must be asked exactly once when it is the fallback, and not at all once
    // a browser has started.
    EXPECT_EQ(fake.opened, c.opened_default ? Strings{kURL} : Strings{}) << c.name;
  }
}

TEST(ShowSettings, AppWindowSwitches) {
  FakeSystem fake{kVars, {kPF + kEdge}, {}, true, {}, {}};
  // Twice: every call starts the browser anew, with the same switches and profile.
  EXPECT_EQ(openSettings(kURL, fake.system()), std::nullopt);
  EXPECT_EQ(openSettings(kURL, fake.system()), std::nullopt);
  // Each switch is one element, without quotes, even where the profile path contains a space.
  Strings expected{kPF + kEdge,
                   "--app=http://127.0.0.1:49731/#tok-En_1",
                   "--user-data-dir=C:\\Users\\Lin Wei\\AppData\\Local\\Corvane\\Browser",
                   "--no-first-run",
                   "--no-default-browser-check",
                   "--window-size=1240,810"};
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(fake.started, (std::vector<Strings>{expected, expected}));
}

// reg.exe as start at login drives it: the registry value exists or not, and each run can be
// made to fail; every run's arguments are recorded.
struct FakeReg {
  std::optional<std::string> exe = "C:\\Program Files\\Corvane\\Corvane-Windows.exe";
  // Only the presence of the value is modelled, not its data.
  bool value = false;
  bool query_runs = true;   // false: the tool cannot be started for the query
  bool change_runs = true;  // false: adding or deleting fails
  std::vector<Strings> runs{};

  AutoStartSystem system() {
    return {[this] { return exe; },
            [this](const Strings& arguments) {
              // Recorded before any failure, so runs also lists attempts that did not succeed.
              runs.push_back(arguments);
              // A missing value and a query that cannot run both give false, so the caller cannot
              // tell them apart.
              if (arguments.front() == "query") return query_runs && value;
              if (!change_runs) return false;
              // A failed change has already returned, leaving value as it was; here "add" sets it
              // and a delete clears it.
              value = arguments.front() == "add";
              return true;
            }};
  }
};

const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const Strings kQuery{"query", kRun, "/v", "Corvane"};
const Strings kDelete{"delete", kRun, "/v", "Corvane", "/f"};
// The path is quoted inside the data because it contains a space, with the switch outside the
// quotes. /f keeps reg.exe from asking before it overwrites.
const Strings kAdd{
    "add", kRun,     "/v", "Corvane",
    "/t",  "REG_SZ", "/d", "\"C:\\Program Files\\Corvane\\Corvane-Windows.exe\" --background",
    "/f"};

TEST(StartAtLogin, ToggleAndItsFailures) {
  const std::string failed(text::kAutoStartFailed);
  struct Case {
    const char* name;
    FakeReg reg;
    std::optional<std::string> failure;
    std::vector<Strings> runs{};
    bool on_after;
  } cases[] = {
      {"off: the value is added with the quoted path", {}, std::nullopt, {kQuery, kAdd}, true},
      {"on (whatever the data): the value is deleted",
       {.value = true},
       std::nullopt,
       {kQuery, kDelete},
       false},
      {"a query that cannot run counts as off",
       {.value = true, .query_runs = false},
       std::nullopt,
       {kQuery, kAdd},
       true},
      {"adding fails", {.change_runs = false}, failed, {kQuery, kAdd}, false},
      {"deleting fails", {.value = true, .change_runs = false}, failed, {kQuery, kDelete}, true},
      {"the executable's path is unknown: nothing is run",
       {.exe = std::nullopt},
       failed,
       {},
       false},
  };
  // Not const, since the callbacks write to the case's own FakeReg.
  for (Case& c : cases) {
    EXPECT_EQ(toggleAuto(c.reg.system()), c.failure) << c.name;
    EXPECT_EQ(c.reg.runs, c.runs) << c.name;
    EXPECT_EQ(c.reg.value, c.on_after) << c.name;
    // Clears the log but keeps value, so the next check reads the state the toggle left behind.
    c.reg.runs.clear();
    // With query_runs false the value may exist and still be reported as off: the third case ends
    // with on_after true, yet false is expected here.
    EXPECT_EQ(autoEnabled(c.reg.system()), c.on_after && c.reg.query_runs) << c.name;
    EXPECT_EQ(c.reg.runs, std::vector<Strings>{kQuery}) << c.name;
  }
}

TEST(StartAtLogin, ToolUnderSystemRoot) {
  EXPECT_EQ(regTool(std::string("C:\\Windows")), "C:\\Windows\\System32\\reg.exe");
  EXPECT_EQ(regTool(std::string("C:\\Windows\\")), "C:\\Windows\\System32\\reg.exe");
  // An empty root counts as unset; joined as it is, it would give "\System32\reg.exe" on whatever
  // drive is current.
  EXPECT_EQ(regTool(std::string("")), std::nullopt);
  EXPECT_EQ(regTool(std::nullopt), std::nullopt);
}

// The menu's and the messages' texts as the user reads them.
TEST(Texts, MenuAndFailures) {
  // The other tests compare failures with these constants themselves, so a changed wording shows
  // up only here.
  EXPECT_EQ(text::kMenuSettings, "打开设置");
  EXPECT_EQ(text::kMenuAutoStart, "登录时启动");
  EXPECT_EQ(text::kMenuExit, "退出 Corvane");
  EXPECT_EQ(text::kNoDefaultBrowser,
            "无法在默认浏览器中打开本地设置页。请在 Windows 设置中选择默认浏览器。");
  EXPECT_EQ(text::kAutoStartFailed, "无法修改登录启动设置，请检查用户权限。");
}

}  // namespace
}  // namespace corvane::launcher
