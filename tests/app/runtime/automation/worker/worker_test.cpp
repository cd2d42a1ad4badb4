// The UI-automation worker script as it ships, under PowerShell 7 against the UI-automation
// emulator, through the real client: every request kind with its answer codes, the guard, the
// protocol, and the faults a review found.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/automation/client.hpp"
#include "app/runtime/think_levels.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "tests/app/runtime/automation/worker/harness.hpp"
#include "tests/fakes/fake_input.hpp"
#include "tests/support/label_cases.hpp"

namespace corvane::worker_harness {
namespace {

using namespace std::chrono_literals;
using automation::Client;
using automation::Limits;
using json::Value;
using Strings = std::vector<std::string>;

// The window handle that client_window asks about and desktop puts in front. The two must agree,
// since a request for a window that is not in front answers 1 whatever its tree holds.
constexpr std::uint64_t kWindow = 100;

// Process 42 is also the pid that desktop gives its window, so by default the request and the
// emulated window describe the same program.
Foreground client_window(std::uint64_t handle = kWindow) {
  return {"client.exe", "client", "C:\\client.exe", 42, handle};
}

// Without CORVANE_SOURCE_DIR the tests' folder is looked up from the working directory, which
// works only when the tests start at the top of the source tree. The cache falls back to a folder
// in the system's temporary directory that outlives the run, so later runs can use it again.
Paths paths() {
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  const char* cache = std::getenv("CORVANE_WORKER_CACHE");
  return {std::filesystem::path(source ? source : ".") / "tests/app/runtime/automation/worker",
          cache ? cache : std::filesystem::temp_directory_path() / "corvane-worker-cache"};
}

// The client's window (hwnd 100, process 42) in front, holding tree.
Value desktop(std::string_view tree) {
  Value window = {{"hwnd", kWindow}, {"pid", 42}, {"name", "Client"}, {"tree", json::parse(tree)}};
  return {{"front", kWindow}, {"windows", Value::array({window})}};
}

// One worker for the request tables, started once and kept warm.
struct Shared {
  // The order of the members matters: client is built last from the other two and destroyed first,
  // so the input and the desktop's folder are still there while it shuts down.
  testing::FakeInput input;
  Desktop desktop;
  Client client;
  explicit Shared(const std::string& pwsh)
      : desktop(pwsh, paths()), client(input, desktop.launcher()) {}
};

// The fixture for all tests here. Starting PowerShell is slow, so the suite shares one warm
// worker, and each test gives it a desktop of its own before asking anything. Tests that need
// another culture, other limits or the raw process start their own Desktop beside it. What a test
// leaves in the shared input, such as sent keys or a key handler, would be seen by the next one
// and has to be cleared.
class Worker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without PowerShell shared_ stays null, which SetUp turns into a skip of each test.
    if (std::optional<std::string> pwsh = find_pwsh()) {
      shared_ = new Shared(*pwsh);
      warm_ = warm_up(shared_->client);
    }
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running. The bodies can
    // therefore use shared_ and dereference find_pwsh() without checking them again.
    if (!shared_) GTEST_SKIP() << "pwsh (PowerShell 7) is not installed; scripts/setup installs it";
    ASSERT_TRUE(warm_) << "the worker never answered";
  }

  // The answer to one request on this desktop, and the actions it took.
  struct Answer {
    int code;
    Strings actions;
  };
  // Sends one request in the fixed order the log depends on: set starts a new log, query runs the
  // request to its answer, and the log is read afterwards. The returned actions therefore belong
  // to this request alone, even when the same desktop is asked several times in a row.
  static Answer ask(const Value& on, std::string_view action,
                    const Value& extra = Value::object()) {
    shared_->desktop.set(on);
    int code = shared_->client.query(client_window(), action, extra);
    // The emulator logs "desktop" once it has read a desktop: a desktop it cannot read (a typo
    // in a test) would otherwise pass for a request answered 1.
    Strings calls = shared_->desktop.calls();
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. The
    // caller still gets an answer and adds its own case name to the failure.
    EXPECT_TRUE(!calls.empty() && calls[0] == "desktop") << on.dump();
    return {code, shared_->desktop.actions()};
  }

  static Shared* shared_;
  static bool warm_;
};

Shared* Worker::shared_ = nullptr;
bool Worker::warm_ = false;

// A picker button named label whose expansion shows the items (hidden until then) after ms.
Value picker(std::string_view label, double bottom = 700) {
  // The rectangle is 30 high and placed by its lower edge: the default bottom of 700 gives a top
  // of 670. The lower edge is what ThePickerLowestInTheWindow varies. The picker has no "on" entry
  // here, so pressing it reveals nothing until menu_desktop adds one.
  return {{"id", "picker"},
          {"name", label},
          {"type", "Button"},
          {"rect", {10, bottom - 30, 120, 30}},
          {"patterns", {"ExpandCollapse"}}};
}

// Menu items with ids item0, item1, ...; each offers Invoke unless patterns says otherwise.
Value menu_items(const Strings& labels, const Strings& patterns = {"Invoke"},
                 const std::string& prefix = "item") {
  // The id is taken from the array's size before the item is added, so ids follow the order of
  // labels from 0: in {"Fast", "Auto", "Pro"} the last one is item2. Expected actions name items
  // by these ids. A second menu on the same desktop needs another prefix, or its ids would clash
  // with the first one's.
  Value items = Value::array();
  for (const std::string& label : labels) {
    items.push_back({{"id", prefix + std::to_string(items.size())},
                     {"name", label},
                     {"type", "MenuItem"},
                     {"hidden", true},
                     {"patterns", patterns}});
  }
  return items;
}

// Collects the ids that a "reveal" entry needs, so pressing the picker uncovers exactly these
// items.
Value ids(const Value& items) {
  Value out = Value::array();
  for (const Value& i : items) out.push_back(i["id"]);
  return out;
}

// The window with a picker that opens a menu of labels after ms milliseconds (never when ms < 0).
Value menu_desktop(std::string_view label, const Strings& labels, int ms = 0) {
  // The layout is relied on by index below: tree[0] is the picker and tree[1] the menu, whose
  // children are the items. With a negative ms the picker gets no "on" entry, so it can still be
  // expanded but nothing appears.
  Value d = desktop("[]");
  Value p = picker(label);
  Value items = menu_items(labels);
  if (ms >= 0) p["on"] = {{"expand", {{"reveal", ids(items)}, {"after_ms", ms}}}};
  Value menu = {{"type", "Menu"}, {"children", items}};
  d["windows"][0]["tree"] = {p, menu};
  return d;
}

// ---- in_text ----

TEST_F(Worker, InText) {
  // A null focus leaves the desktop without a focused element. in_text answers 0 only when the
  // focus is in a usable edit inside the window, and 1 for everything else.
  struct Case {
    const char* name;
    std::string tree;
    const char* focus;
    int code;
  };
  const std::string edit = R"({"id":"prompt","type":"Edit","name":"Message"})";
  // A chain of n groups with the edit at its end: the edit is n + 1 steps below the window.
  auto nested = [&](int n) {
    // Wraps from the inside out, so n = 0 is the bare edit. The limit counts both ends: nested(30)
    // has the edit, 30 groups and the window, 32 elements, and is accepted, while nested(31) makes
    // 33 and is refused.
    std::string tree = edit;
    for (int i = 0; i < n; ++i) tree = R"({"type":"Group","children":[)" + tree + "]}";
    return "[" + tree + "]";
  };
  const Case cases[] = {
      {"focused edit", "[" + edit + "]", "prompt", 0},
      {"password field", R"([{"id":"prompt","type":"Edit","password":true}])", "prompt", 1},
      {"disabled", R"([{"id":"prompt","type":"Edit","enabled":false}])", "prompt", 1},
      {"not an edit", R"([{"id":"prompt","type":"Document"}])", "prompt", 1},
      {"no focus", "[" + edit + "]", nullptr, 1},
      {"modal window between",
       R"([{"type":"Window","patterns":["Window"],"modal":true,"children":[)" + edit + "]}]",
       "prompt", 1},
      {"window that is not modal between",
       R"([{"type":"Window","patterns":["Window"],"children":[)" + edit + "]}]", "prompt", 0},
      {"32 elements reach the window", nested(30), "prompt", 0},
      {"33 do not", nested(31), "prompt", 1},
  };
  for (const Case& c : cases) {
    Value d = desktop(c.tree);
    if (c.focus) d["focus"] = c.focus;
    EXPECT_EQ(ask(d, "in_text").code, c.code) << c.name;
  }
  // The focus in another window of the same program.
  Value d = desktop("[]");
  // The second window has the same pid but handle 200, and the focused edit is in its tree. It
  // shows that belonging to the right process is not enough: the focus has to be below the window
  // that was asked about.
  d["windows"].push_back({{"hwnd", 200}, {"pid", 42}, {"tree", Value::array({json::parse(edit)})}});
  d["focus"] = "prompt";
  EXPECT_EQ(ask(d, "in_text").code, 1) << "focus outside the window";
}

// ---- chat_surface ----

TEST_F(Worker, ChatSurface) {
  // A tab group: each tab as name, '*' marking the selected one.
  auto group = [](Strings tabs, const char* type = "TabItem", bool offscreen = false) {
    // The '*' is removed before the name is used, so "Chat*" becomes a selected tab named "Chat"
    // with the id "Chat0". The position in the id keeps tabs of equal name in one group apart.
    Value kids = Value::array();
    for (std::string t : tabs) {
      bool selected = t.ends_with('*');
      if (selected) t.pop_back();
      kids.push_back({{"id", t + std::to_string(kids.size())},
                      {"name", t},
                      {"type", type},
                      {"selected", selected},
                      {"offscreen", offscreen},
                      {"patterns", {"SelectionItem"}}});
    }
    return Value{{"type", "Tab"}, {"children", kids}};
  };
  struct Case {
    const char* name;
    Value groups;
    int code;
  };
  // 7 means that a chat tab is selected, 8 that another mode is, and 9 that the tabs do not settle
  // it. A group counts only when it holds both a chat name and another mode's name and one of them
  // is selected on screen. Several such groups must agree, so Chat selected in one and Codex in
  // the other gives 9, not the first group's answer.
  const Case cases[] = {
      {"chat selected beside code", {group({"Chat*", "Code"})}, 7},
      {"code selected beside chat", {group({"Chat", "Code*"})}, 8},
      {"any case, radio buttons", {group({"CHAT*", "Claude Code"}, "RadioButton")}, 7},
      {"Chinese names", {group({"对话", "代码*"})}, 8},
      {"groups that disagree", {group({"Chat*", "Code"}), group({"Chat", "Codex*"})}, 9},
      {"groups that agree", {group({"Chat*", "Code"}), group({"对话*", "协作"})}, 7},
      {"chat without an other mode beside it", {group({"Chat*", "Settings"})}, 9},
      {"neither selected", {group({"Chat", "Code"})}, 9},
      {"selected tab off screen", {group({"Chat*", "Code"}, "TabItem", true)}, 9},
      {"a name that only begins with a mode", {group({"Chat history*", "Code"})}, 9},
      {"other control types do not count", {group({"Chat*", "Code"}, "ListItem")}, 9},
  };
  for (const Case& c : cases) {
    Value d = desktop("[]");
    d["windows"][0]["tree"] = c.groups;
    EXPECT_EQ(ask(d, "chat_surface", automation::surface_fields()).code, c.code) << c.name;
  }
  // Through the client's own operation.
  shared_->desktop.set([&] {
    Value d = desktop("[]");
    d["windows"][0]["tree"] = {group({"Chat", "Code*"})};
    return d;
  }());
  // Code is the selected tab, as in the case that answers 8 above, and the client's operation
  // turns that answer into false.
  EXPECT_EQ(shared_->client.chat_surface(client_window()), false);
}

// ---- invoke ----

TEST_F(Worker, Invoke) {
  // Each case gives the answer and also the exact actions. The second check matters for the
  // refusals: a code of 1 with an action in the log would mean that something was pressed although
  // failure was reported.
  struct Case {
    const char* name;
    const char* action;
    std::string tree;
    int code;
    Strings actions;
  };
  // The rule behind the cases is that exactly one usable control may match. Disabled, off-screen
  // and wrong-typed elements are dropped before counting, so a disabled "Send" beside an enabled
  // one leaves one match and b is pressed. Two usable matches answer 1 and press neither, because
  // the worker cannot tell which one is meant. Labels match the whole name in any letter case, so
  // "Send feedback" is not "Send".
  const Case cases[] = {
      {"one match",
       "send",
       R"([{"id":"s","name":"Send","type":"Button","patterns":["Invoke"]}])",
       0,
       {"invoke s"}},
      {"two visible matches",
       "send",
       R"([{"id":"a","name":"Send","type":"Button","patterns":["Invoke"]},
           {"id":"b","name":"Send message","type":"Button","patterns":["Invoke"]}])",
       1,
       {}},
      {"one disabled alone",
       "send",
       R"([{"id":"s","name":"Send","type":"Button","enabled":false,"patterns":["Invoke"]}])",
       1,
       {}},
      {"a disabled one beside the one",
       "send",
       R"([{"id":"a","name":"Send","type":"Button","enabled":false,"patterns":["Invoke"]},
           {"id":"b","name":"Send","type":"Button","patterns":["Invoke"]}])",
       0,
       {"invoke b"}},
      {"off screen",
       "stop",
       R"([{"id":"s","name":"Stop generating","type":"Button","offscreen":true,
            "patterns":["Invoke"]}])",
       1,
       {}},
      {"label in other letter case",
       "stop",
       R"([{"id":"s","name":"STOP GENERATING","type":"Button","patterns":["Invoke"]}])",
       0,
       {"invoke s"}},
      {"a name that only begins with a label",
       "send",
       R"([{"id":"s","name":"Send feedback","type":"Button","patterns":["Invoke"]}])",
       1,
       {}},
      {"a hyperlink",
       "new_chat",
       R"([{"id":"n","name":"New chat","type":"Hyperlink","patterns":["Invoke"]}])",
       0,
       {"invoke n"}},
      {"a menu item, Chinese label",
       "copy_response",
       R"([{"type":"Menu","children":[{"id":"c","name":"复制最新回答","type":"MenuItem",
            "patterns":["Invoke"]}]}])",
       0,
       {"invoke c"}},
      {"document text is not a control",
       "new_chat",
       R"([{"id":"t","name":"New chat","type":"Text"}])",
       1,
       {}},
      {"a button without Invoke",
       "search_chats",
       R"([{"id":"s","name":"Search chats","type":"Button"}])",
       1,
       {}},
      {"focus_prompt focuses the edit",
       "focus_prompt",
       R"([{"id":"p","name":"Message composer","type":"Edit"}])",
       0,
       {"focus p"}},
      {"focus_prompt wants an edit",
       "focus_prompt",
       R"([{"id":"p","name":"Prompt","type":"Button","patterns":["Invoke"]}])",
       1,
       {}},
  };
  for (const Case& c : cases) {
    Answer a = ask(desktop(c.tree), c.action);
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.actions, c.actions) << c.name;
  }
  // The client's operation and its text.
  shared_->desktop.set(
      desktop(R"([{"id":"s","name":"发送","type":"Button","patterns":["Invoke"]}])"));
  // Repeats a hit and a miss through Client::invoke, which callers use, to cover the step from the
  // worker's code to done and to the error text shown to the user.
  EXPECT_TRUE(shared_->client.invoke(client_window(), "send").done);
  shared_->desktop.set(desktop("[]"));
  EXPECT_EQ(shared_->client.invoke(client_window(), "send").error,
            "当前窗口未提供可确认的操作控件");
}

// ---- the guard ----

TEST_F(Worker, NothingIsDoneUnlessExactlyTheWindowIsInFront) {
  // The one button here would be pressed in every case if the guard let the request through, so an
  // empty action list proves that the guard held.
  const std::string send = R"([{"id":"s","name":"Send","type":"Button","patterns":["Invoke"]}])";
  // The other window has the same pid as the client's, so these cases cannot be decided by the
  // process alone.
  const Value other = {{"hwnd", 50}, {"pid", 42}, {"tree", Value::array()}};
  struct Case {
    const char* name;
    std::function<void(Value&)> change;
    int code;
  };
  // An owned window is refused only when its owner names it as the last active pop-up: with owner
  // 50 and popup 100, the window asked about, the answer is 1, while popup 60 lets the press go
  // on. The last case moves window 50 to the front while the search runs. The front window was
  // right when the request began, so only a second check between the search and the press can stop
  // it.
  const Case cases[] = {
      {"in front", [](Value&) {}, 0},
      {"another window in front", [](Value& d) { d["front"] = 50; }, 1},
      {"an owned pop-up",
       [&](Value& d) {
         d["windows"].push_back(other);
         d["windows"][1]["popup"] = kWindow;
         d["windows"][0]["owner"] = 50;
       },
       1},
      {"owned, but the owner's last pop-up is another",
       [&](Value& d) {
         d["windows"].push_back(other);
         d["windows"][1]["popup"] = 60;
         d["windows"][0]["owner"] = 50;
       },
       0},
      {"a modal main window", [](Value& d) { d["windows"][0]["modal"] = true; }, 1},
      {"the window leaves the front during the search", [](Value& d) { d["front_on_scan"] = 50; },
       1},
  };
  for (const Case& c : cases) {
    Value d = desktop(send);
    c.change(d);
    Answer a = ask(d, "send");
    EXPECT_EQ(a.code, c.code) << c.name;
    // The expected actions follow from the code: one press for 0 and none for a refusal.
    EXPECT_EQ(a.actions, c.code == 0 ? Strings{"invoke s"} : Strings{}) << c.name;
  }
  // A menu request whose window leaves the front during its search presses nothing.
  Value menu = menu_desktop("Mode picker", {"Fast", "Auto", "Pro"});
  // Here the front changes during the first search, so not even the picker is expanded. ThinkMenu
  // has the later variant, in which the front changes after the picker was pressed.
  menu["front_on_scan"] = 50;
  Answer left =
      ask(menu, "think_menu", automation::menu_fields(think_levels::CLIENTS.at("gemini"), "deep"));
  EXPECT_EQ(left.code, 1);
  EXPECT_EQ(left.actions, Strings{});
  // Every kind of request is guarded.
  Value modal = desktop(R"([{"id":"p","type":"Edit"}])");
  modal["windows"][0]["modal"] = true;
  modal["focus"] = "p";
  const think_levels::Entry& gemini = think_levels::CLIENTS.at("gemini");
  const think_levels::Entry& gpt = think_levels::CLIENTS.at("chatgpt");
  EXPECT_EQ(ask(modal, "in_text").code, 1);
  EXPECT_EQ(ask(modal, "chat_surface", automation::surface_fields()).code, 1);
  EXPECT_EQ(ask(modal, "think_menu", automation::menu_fields(gemini, "deep")).code, 1);
  EXPECT_EQ(ask(modal, "think_slider", automation::slider_fields(gpt)).code, 1);
}

// ---- think_menu ----

TEST_F(Worker, ThinkMenuForEachClient) {
  // Each menu client's picker and menu as the client shows them, and the entry chosen for each
  // level, through the request the service builds.
  struct Case {
    // fast, auto_ and deep hold the label that each level must choose, written as the menu shows
    // it. A null label means that the client has no entry for the level, and the request then has
    // to answer 5.
    const char* profile;
    const char* picker;
    Strings menu;
    Strings submenu;  // behind the menu's entry named submenu_entry
    const char* submenu_entry;
    const char* fast;
    const char* auto_;
    const char* deep;
  };
  const Case cases[] = {
      {"claude",
       "Model: Opus 4.1",
       {"Opus 4.1", "Sonnet 4.5", "Effort"},
       {"Low", "Medium (Recommended)", "High", "Max"},
       "Effort",
       "Low",
       "Medium (Recommended)",
       "Max"},
      {"gemini",
       "Open mode picker",
       {"Fast", "Thinking", "Pro", "Deep Research"},
       {},
       nullptr,
       "Fast",
       nullptr,
       "Pro"},
      {"doubao", "快速", {"快速", "深度思考", "任务"}, {}, nullptr, "快速", "快速", "深度思考"},
      {"deepseek",
       "Thinking: off",
       {"Low", "Off", "High", "Max"},
       {},
       nullptr,
       "Off",
       "High",
       "Max"},
      {"yuanbao",
       "快速回答",
       {"快速回答", "深度思考", "专家模式"},
       {},
       nullptr,
       "快速回答",
       "深度思考",
       "专家模式"},
      {"qianwen",
       "自动",
       {"快速", "思考", "自动（推荐）"},
       {},
       nullptr,
       "快速",
       "自动（推荐）",
       "思考"},
      {"kimi", "K2", {"标准", "进阶", "极致"}, {}, nullptr, "标准", "进阶", "极致"},
  };
  for (const Case& c : cases) {
    const think_levels::Entry& entry = think_levels::CLIENTS.at(c.profile);
    Value d = menu_desktop(c.picker, c.menu);
    if (c.submenu_entry) {
      // The submenu becomes tree[2] with ids sub0, sub1 and so on, which keeps its presses apart
      // from those of the first menu in the log.
      Value sub = menu_items(c.submenu, {"Invoke"}, "sub");
      d["windows"][0]["tree"].push_back({{"type", "Menu"}, {"children", sub}});
      for (Value& item : d["windows"][0]["tree"][1]["children"]) {
        if (item["name"] == c.submenu_entry) {
          // Replaces the Invoke pattern, so the entry can only be expanded, and expanding it
          // uncovers the submenu's items.
          item["patterns"] = {"ExpandCollapse"};
          item["on"] = {{"expand", {{"reveal", ids(sub)}}}};
        }
      }
    }
    const Strings& labels = c.submenu_entry ? c.submenu : c.menu;
    // The same desktop is used for all three levels. ask writes it again each time, so every level
    // starts with the menu closed and the items hidden.
    for (auto [level, want] : {std::pair{"fast", c.fast}, {"auto", c.auto_}, {"deep", c.deep}}) {
      SCOPED_TRACE(std::string(c.profile) + " " + level);
      Answer a = ask(d, "think_menu", automation::menu_fields(entry, level));
      if (!want) {
        // gemini has no auto entry although its menu opens normally, so the answer is 5 and not
        // the 1 of a menu that never appeared.
        EXPECT_EQ(a.code, 5);
        continue;
      }
      // Turns the wanted label into its place in the menu, which is also the number in its id. For
      // claude and "deep", "Effort" is entry 2 of the menu and "Max" entry 3 of the submenu, so
      // the expected actions are "expand picker", "expand item2" and "invoke sub3". A label
      // missing from the list would yield the id of an item that does not exist, and the
      // comparison would fail.
      auto at = std::find(labels.begin(), labels.end(), want) - labels.begin();
      Strings expected = {"expand picker"};
      std::string prefix = c.submenu_entry ? "sub" : "item";
      if (c.submenu_entry) {
        auto entry_at = std::find(c.menu.begin(), c.menu.end(), c.submenu_entry) - c.menu.begin();
        expected.push_back("expand item" + std::to_string(entry_at));
      }
      expected.push_back("invoke " + prefix + std::to_string(at));
      EXPECT_EQ(a.code, 0);
      EXPECT_EQ(a.actions, expected);
    }
  }
}

// Starts each case from the same picker and menu, applies one change and checks both the code and
// the actions. The actions show how far the request got: nothing pressed, only the picker, or the
// picker and an entry.
TEST_F(Worker, ThinkMenu) {
  const think_levels::Entry& gemini = think_levels::CLIENTS.at("gemini");
  const think_levels::Entry& claude = think_levels::CLIENTS.at("claude");
  // Changes to the window of menu_desktop: its picker, its menu's items, the whole desktop.
  using Change = std::function<void(Value&)>;
  // The helpers return lambdas that run later, in the loop, so they capture key and value by copy;
  // references to these parameters would dangle by then.
  auto picker_has = [](const char* key, Value v) -> Change {
    return [=](Value& d) { d["windows"][0]["tree"][0][key] = v; };
  };
  auto items_have = [](const char* key, Value v) -> Change {
    return [=](Value& d) {
      for (Value& item : d["windows"][0]["tree"][1]["children"]) item[key] = v;
    };
  };
  // The menu as a top-level window of its own, of process pid.
  auto menu_window = [](int pid) -> Change {
    // The menu is copied before erase(1) takes it out of the client's window. Its items keep their
    // ids, so expanding the picker still reveals them, now below window 300. With pid 42 the menu
    // is the client's own pop-up and is used; with pid 7 it belongs to another program and is
    // ignored.
    return [=](Value& d) {
      Value menu = d["windows"][0]["tree"][1];
      d["windows"][0]["tree"].erase(1);
      d["windows"].push_back({{"hwnd", 300}, {"pid", pid}, {"tree", {menu}}});
    };
  };
  const Change none = [](Value&) {};
  const Change opus = picker_has("name", "Model: Opus");
  struct Case {
    const char* name;
    Strings menu;
    int ms;  // the menu opens this long after the press; never when negative
    Change change;
    const think_levels::Entry& entry;
    const char* level;
    int code;
    Strings actions;
  };
  // Pro is the third label and the one gemini's "deep" picks, hence item2 in the expected actions
  // of most cases.
  const Strings levels = {"Fast", "Auto", "Pro"};
  const Strings shown = {"expand picker"};
  const Strings deep = {"expand picker", "invoke item2"};
  // The codes tell the failures apart: 3 when there is no usable picker, 1 when no menu appears or
  // the window is no longer in front, 4 when the menu offers just one level, and 5 when it has no
  // entry for the level wanted. On timing, a menu that opens after 500 ms must still be used,
  // while one that needs 1500 ms comes too late, so the wait ends between the two.
  const Case cases[] = {
      {"menu shown at once", levels, 0, none, gemini, "deep", 0, deep},
      {"menu late", levels, 500, none, gemini, "fast", 0, {"expand picker", "invoke item0"}},
      {"menu never", levels, -1, none, gemini, "fast", 1, shown},
      {"menu after the wait", levels, 1500, none, gemini, "fast", 1, shown},
      {"no picker", levels, 0, picker_has("name", "Settings"), gemini, "fast", 3, {}},
      {"a disabled picker is none", levels, 0, picker_has("enabled", false), gemini, "fast", 3, {}},
      {"an off-screen picker is none",
       levels,
       0,
       picker_has("offscreen", true),
       gemini,
       "fast",
       3,
       {}},
      {"the picker's help text when it has no name", levels, 0,
       [&](Value& d) {
         // The name is a single blank, which has to count as no name, or the help text would never
         // be tried. The help text has two blanks between its words, so matching must also treat a
         // run of blanks as one.
         picker_has("name", " ")(d);
         picker_has("help", "Mode  picker")(d);
       },
       gemini, "deep", 0, deep},
      {"one level entry answers 4", {"Auto", "Canvas"}, 0, none, gemini, "fast", 4, shown},
      {"no entry for the level", {"Fast", "Auto"}, 0, none, gemini, "deep", 5, shown},
      {"the window leaves the front before the choice", levels, 0,
       [](Value& d) { d["windows"][0]["tree"][0]["on"]["expand"]["front"] = 50; }, gemini, "deep",
       1, shown},
      {"a picker offering only Invoke",
       levels,
       0,
       [](Value& d) {
         // Copies the reveal from expand to invoke, so the same menu opens when the picker is
         // invoked. The log then begins with "invoke picker" instead of "expand picker".
         Value& p = d["windows"][0]["tree"][0];
         p["patterns"] = {"Invoke"};
         p["on"]["invoke"] = p["on"]["expand"];
       },
       gemini,
       "deep",
       0,
       {"invoke picker", "invoke item2"}},
      {"a picker offering no pattern",
       levels,
       0,
       picker_has("patterns", Value::array()),
       gemini,
       "deep",
       1,
       {}},
      {"an entry chosen by selection",
       levels,
       0,
       items_have("patterns", {"SelectionItem"}),
       gemini,
       "deep",
       0,
       {"expand picker", "select item2"}},
      {"an entry chosen by toggling",
       levels,
       0,
       items_have("patterns", {"Toggle"}),
       gemini,
       "deep",
       0,
       {"expand picker", "toggle item2"}},
      {"an entry that cannot be chosen", levels, 0, items_have("patterns", Value::array()), gemini,
       "deep", 5, shown},
      {"the menu opens as a pop-up window of the process", levels, 0, menu_window(42), gemini,
       "deep", 0, deep},
      {"another program's menu is not the client's", levels, 0, menu_window(7), gemini, "deep", 1,
       shown},
      {"items shown before the press are not the menu's", levels, 0,
       [](Value& d) { d["windows"][0]["tree"][1]["children"][2].erase("hidden"); }, gemini, "deep",
       5, shown},
      {"submenu missing", {"Opus", "Sonnet"}, 0, opus, claude, "deep", 5, shown},
      {"submenu never opens",
       {"Opus", "Effort"},
       0,
       [&](Value& d) {
         // Renames the picker so that claude's patterns find it, then makes "Effort" expandable
         // without an "on" entry. The submenu is found and expanded, but nothing appears, so the
         // answer is 5 after two recorded steps.
         opus(d);
         d["windows"][0]["tree"][1]["children"][1]["patterns"] = {"ExpandCollapse"};
       },
       claude,
       "deep",
       5,
       {"expand picker", "expand item1"}},
  };
  for (const Case& c : cases) {
    Value d = menu_desktop("Mode picker", c.menu, c.ms);
    // The change comes after the whole desktop is built, because the helpers reach the picker and
    // the items by their index.
    c.change(d);
    Answer a = ask(d, "think_menu", automation::menu_fields(c.entry, c.level));
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.actions, c.actions) << c.name;
  }
}

// When several pickers match, the one with the greatest bottom edge is pressed. The second case
// puts the lower picker first in the tree, so neither taking the first nor taking the last match
// would pass both cases.
TEST_F(Worker, ThePickerLowestInTheWindow) {
  const think_levels::Entry& gemini = think_levels::CLIENTS.at("gemini");
  struct Case {
    const char* name;
    double first, second;  // bottom edges of two pickers
    const char* pressed;
  };
  const Case cases[] = {
      {"the lower one", 200, 800, "picker2"},
      {"the lower one, found first", 800, 200, "picker1"},
      {"the first on equal edges", 500, 500, "picker1"},
  };
  for (const Case& c : cases) {
    Value d = menu_desktop("Mode picker", {"Fast", "Pro"});
    Value& tree = d["windows"][0]["tree"];
    // Both labels have to match gemini's picker patterns. If one did not, there would be a single
    // candidate and the edges would decide nothing.
    Value second = picker("Model selector", c.second);
    tree[0]["id"] = "picker1";
    // Borrows only the rectangle from a throwaway picker, which keeps the rule for turning a
    // bottom edge into a rectangle in one place.
    tree[0]["rect"] = picker("", c.first)["rect"];
    second["id"] = "picker2";
    // Either picker opens the same menu, so the code is 0 whichever is pressed. Only the id in the
    // action log shows which one was chosen.
    second["on"] = tree[0]["on"];
    tree.push_back(second);
    Answer a = ask(d, "think_menu", automation::menu_fields(gemini, "deep"));
    EXPECT_EQ(a.code, 0) << c.name;
    EXPECT_EQ(a.actions, (Strings{std::string("expand ") + c.pressed, "invoke item1"})) << c.name;
  }
}

// Follows the answers 4 and 5 through Client::think_level. A menu with one level becomes
// "fallback", a missing level becomes "error" with its text, and in both cases a single esc closes
// the menu that the request had opened.
TEST_F(Worker, AMenuWithOneLevelIsClosedAndTheWindowTiles) {
  testing::FakeInput& input = shared_->input;
  input.sent.clear();
  shared_->desktop.set(menu_desktop("Mode picker", {"Auto"}));
  platform::LevelOutcome out = shared_->client.think_level(client_window(), "gemini", "fast");
  EXPECT_EQ(out.answer, "fallback");
  EXPECT_EQ(input.sent, Strings{"esc"});
  // Without clearing the list here, the second check would find the first esc as well.
  input.sent.clear();
  shared_->desktop.set(menu_desktop("Mode picker", {"Fast", "Auto"}));
  out = shared_->client.think_level(client_window(), "gemini", "deep");
  EXPECT_EQ(out.answer, "error");
  EXPECT_EQ(out.error, "客户端没有这一档");
  EXPECT_EQ(input.sent, Strings{"esc"});
  input.sent.clear();
}

// ---- the label rules shared with the service ----

// The script's Test-Match, Test-Recommended, Test-Picker and Read-Status on the shared cases, in
// the invariant culture and in Turkish (where a culture-dependent "i" would fail).
TEST_F(Worker, TheScriptsLabelRulesFollowTheSharedCases) {
  // The table given to the script holds only the inputs. The expected results stay on this side
  // and are compared by index afterwards, so the order in which the cases are added here has to
  // stay that of the shared cases.
  const test_support::LabelCases& cases = test_support::LabelCases::get();
  Value table = {{"matches", Value::array()},
                 {"recommended", Value::array()},
                 {"picker", Value::array()},
                 {"status", Value::array()}};
  for (const Value& c : cases["matches"]) table["matches"].push_back({c[0], c[1]});
  for (const Value& c : cases["recommended"])
    table["recommended"].push_back({c[0], think_levels::RECOMMENDED});
  // The shared case lists the entry's key, the label and the result. The script gets the label
  // first and then that entry's picker patterns in place of the key.
  for (const Value& c : cases["picker"])
    table["picker"].push_back({c[1], cases.entry(c[0].get<std::string>()).picker});
  for (const Value& c : cases["status"]) table["status"].push_back(c[0]);
  const std::filesystem::path file = shared_->desktop.folder() / "cases.json";
  std::ofstream(file, std::ios::binary) << json::dump(table);
  // paths() would fall back to the working directory, but the path of worker.ps1 below is built
  // from this variable directly, so the test stops here when it is not set.
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  ASSERT_TRUE(source);

  for (const char* culture : {"", "tr-TR"}) {
    SCOPED_TRACE(std::string("culture ") + culture);
    // A new process for each culture, since the culture is passed as the script's last argument.
    os::Process rules(
        shared_->desktop.pwsh(),
        {"-NoLogo", "-NoProfile", "-NonInteractive", "-File",
         (paths().tests / "script_rules.ps1").string(),
         (std::filesystem::path(source) / "app/runtime/automation/worker.ps1").string(),
         file.string(), culture});
    // Nothing is sent to the script, and an open input could keep it waiting.
    rules.close_input();
    std::string last;
    // Only the last line is kept, since the result is one line of JSON at the end. When the script
    // fails, the same line is the best hint and goes into the message of the check below. The loop
    // also ends when no line comes within 120 seconds.
    for (os::Line l = rules.read_line(120s); l.kind == os::Line::Kind::line;
         l = rules.read_line(120s))
      last = l.text;
    ASSERT_EQ(rules.wait(30s), 0) << last;
    Value out = json::parse(last);
    // Makes sure that the script really ran in the culture asked for. Otherwise the Turkish round
    // would just repeat the invariant one and pass for no reason.
    EXPECT_EQ(out["culture"], culture);
    EXPECT_EQ(out["newer"], Value::array()) << "PowerShell 7 only";
    for (std::size_t i = 0; i < cases["matches"].size(); ++i)
      EXPECT_EQ(out["matches"][i], cases["matches"][i][2]) << "Test-Match " << cases["matches"][i];
    for (std::size_t i = 0; i < cases["recommended"].size(); ++i)
      EXPECT_EQ(out["recommended"][i], cases["recommended"][i][1])
          << "Test-Recommended " << cases["recommended"][i];
    for (std::size_t i = 0; i < cases["picker"].size(); ++i)
      EXPECT_EQ(out["picker"][i], cases["picker"][i][2]) << "Test-Picker " << cases["picker"][i];
    for (std::size_t i = 0; i < cases["status"].size(); ++i)
      EXPECT_EQ(out["status"][i], cases["status"][i][1]) << "Read-Status " << cases["status"][i];
  }
}

// A worker whose culture is Turkish, where "I" is not the capital of "i", still finds a picker
// whose label differs from its pattern only in letter case.
TEST_F(Worker, ATurkishWorkerFindsThePickerInCapitals) {
  // The shared worker cannot serve here because the culture is part of the start-up command, so
  // this test starts a worker of its own.
  Desktop desk(*find_pwsh(), paths());
  testing::FakeInput input;
  Client client(input, desk.launcher("tr-TR"));
  ASSERT_TRUE(warm_up(client));
  // By Turkish rules the lower case of "THINKING" has a dotless i, which does not equal the plain
  // i of a pattern. A comparison that used the worker's culture would miss this picker and answer
  // 3.
  desk.set(menu_desktop("SET THINKING LEVEL", {"Fast", "Auto", "Pro"}));
  EXPECT_EQ(client.query(client_window(), "think_menu",
                         automation::menu_fields(think_levels::CLIENTS.at("gemini"), "deep")),
            0);
  EXPECT_EQ(desk.actions(), (Strings{"expand picker", "invoke item2"}));
}

// The script's level choice on the shared cases: the menu shows the case's entries, and the
// entry pressed is the one the service's pick chooses.
TEST_F(Worker, TheScriptsLevelChoiceFollowsTheSharedCases) {
  const test_support::LabelCases& cases = test_support::LabelCases::get();
  for (const Value& c : cases["pick"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    think_levels::Entry entry = cases.entry(c["entry"].get<std::string>());
    // Changes a copy of the entry, so the shared cases stay as they are. One fixed picker pattern
    // lets each case open its menu through the same button, and an empty submenu makes the choice
    // fall on the first menu, where the case's items are.
    entry.picker = {"^mode picker$"};
    entry.submenu.clear();
    const Strings items = c["items"].get<Strings>();
    Answer a = ask(menu_desktop("Mode picker", items), "think_menu",
                   automation::menu_fields(entry, c["level"].get<std::string>()));
    // The order of the branches matters. An empty menu never appears at all, so it answers 1
    // whatever else holds. Next comes the menu with nothing to switch, which answers 4 even if the
    // case also has no index; only then does a null index mean 5.
    if (items.empty()) {
      EXPECT_EQ(a.code, 1);  // no menu appeared
    } else if (think_levels::nothing_to_switch(items, entry)) {
      EXPECT_EQ(a.code, 4);
    } else if (c["index"].is_null()) {
      EXPECT_EQ(a.code, 5);
    } else {
      EXPECT_EQ(a.code, 0);
      // The case's index counts from 0, as menu_items does, so index 2 stands for item2.
      EXPECT_EQ(a.actions,
                (Strings{"expand picker", "invoke item" + std::to_string(c["index"].get<int>())}));
    }
  }
}

// ---- think_slider ----

TEST_F(Worker, ThinkSlider) {
  const think_levels::Entry& gpt = think_levels::CLIENTS.at("chatgpt");
  const std::string row = R"({"type":"Menu","children":[{"id":"row","name":"Intensity",
      "type":"MenuItem"}]})";
  // The status is off screen by default because a client can offer it for screen readers only. The
  // worker has to read it there, although it ignores an off-screen slider row or dialog.
  auto status = [](const std::string& text, bool offscreen = true) {
    return Value{{"id", "status"}, {"name", text}, {"type", "Text"}, {"offscreen", offscreen}};
  };
  auto level = [](int auto_, int index, int count) {
    // The worker packs the whole status into its one number. Step 2 of 6 on an auto step gives
    // 1000 + 4096 + 2 * 64 + 6 = 5230, and step 5 of 6 on another step gives 1000 + 320 + 6 =
    // 1326. The base of 1000 keeps these values apart from the small answer codes, and the parts
    // can be told apart as long as index and count stay below 64.
    return 1000 + auto_ * 4096 + index * 64 + count;
  };
  struct Case {
    const char* name;
    std::string tree;
    int code;
  };
  // The checks have an order. A visible dialog answers 9 even when the slider row is there, a
  // missing row answers 3 even when a status is there, and a row without a readable status answers
  // 2. A status whose step exceeds its count, such as "5 of 4", is passed over and the search goes
  // on to the next text.
  const Case cases[] = {
      {"a confirmation dialog", R"([{"type":"Pane","aria":"dialog"},)" + row + "]", 9},
      {"an alert dialog", R"([{"type":"Pane","aria":"alertdialog"}])", 9},
      {"an off-screen dialog does not count",
       R"([{"type":"Pane","aria":"dialog","offscreen":true}])", 3},
      {"no slider row", R"([{"type":"MenuItem","name":"GPT-5"}])", 3},
      {"the row off screen",
       R"([{"type":"MenuItem","name":"Intensity","offscreen":true},)" +
           status("Medium，第 2 项，共 6 项。").dump() + "]",
       3},
      {"no status", "[" + row + "]", 2},
      {"a text that is no status", "[" + row + R"(,{"type":"Text","name":"Medium"}])", 2},
      {"Chinese status, an auto step",
       "[" + row + "," + status("Medium，第 2 项，共 6 项。").dump() + "]", level(1, 2, 6)},
      {"English status", "[" + row + "," + status("Heavy, item 5 of 6", false).dump() + "]",
       level(0, 5, 6)},
      {"a step named after its model with the auto word last",
       "[" + row + "," + status("GPT-5 Thinking, 3/6").dump() + "]", level(1, 3, 6)},
      {"a word that merely ends like an auto word",
       "[" + row + "," + status("Overthinking, 3/6").dump() + "]", level(0, 3, 6)},
      {"the row in other letter case, status in help text",
       R"([{"type":"MenuItem","name":"REASONING  EFFORT"},
           {"type":"Text","name":" ","help":"标准，第 1 项，共 3 项"}])",
       level(1, 1, 3)},
      {"the first status in tree order",
       "[" + row + "," + status("Light, 1 of 4").dump() + "," + status("Heavy, 4 of 4").dump() +
           "]",
       level(0, 1, 4)},
      {"a status out of range is skipped",
       "[" + row + "," + status("Light, 5 of 4").dump() + "," + status("Heavy, 4 of 4").dump() +
           "]",
       level(0, 4, 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask(desktop(c.tree), "think_slider", automation::slider_fields(gpt)).code, c.code)
        << c.name;
  }
}

// Runs the client's slider procedure against a small model of the program: each key changes index
// or open, and show writes the result as the new desktop. The next request then reads the state
// that the key produced, which closes the loop between the fake input and the real worker.
TEST_F(Worker, TheSliderProcedureMovesTheStatusThatTheWorkerReads) {
  // The client: its hotkey opens the menu, arrows move the step, its spoken status follows.
  const Strings steps = {"Light", "Standard", "Extended", "Heavy"};
  // Steps count from 1, as in the spoken status, so 2 is "Standard" and the lookup in steps
  // subtracts 1.
  int index = 2;
  bool open = false;
  auto show = [&] {
    std::string tree = "[]";
    if (open) {
      // The JSON is put together by hand: the raw string ends inside the opened name, and the last
      // piece closes it. At index 2 the name is "Standard，第 2 项，共 4 项。". With the menu closed the
      // tree is empty, so there is no slider row to find.
      tree = R"([{"type":"MenuItem","name":"Intensity"},{"type":"Text","offscreen":true,"name":")" +
             steps[static_cast<std::size_t>(index - 1)] + "，第 " + std::to_string(index) +
             " 项，共 4 项。\"}]";
    }
    shared_->desktop.set(desktop(tree));
  };
  testing::FakeInput& input = shared_->input;
  input.sent.clear();
  // The arrows stop at 1 and 4, like a slider at its ends. show has to run after the changes, or
  // the worker would read the state from before the key.
  input.on_key = [&](const std::string& key) {
    if (key == "ctrl+shift+m") open = true;
    if (key == "esc") open = false;
    if (key == "right" && index < 4) ++index;
    if (key == "left" && index > 1) --index;
    show();
  };
  show();
  platform::LevelOutcome out = shared_->client.think_level(client_window(), "chatgpt", "auto");
  // The handler refers to this test's local variables, while the input is shared by the suite.
  // Left in place, it would use them after they are gone at the next key of another test.
  input.on_key = nullptr;
  EXPECT_EQ(out.answer, "ok") << out.error;
  EXPECT_EQ(index, 2);
  // From step 2, left goes to 1 and right returns to 2, where the procedure stops. The esc at the
  // end closes the menu, so open is false again.
  EXPECT_EQ(input.sent, (Strings{"ctrl+shift+m", "left", "right", "esc"}));
  EXPECT_FALSE(open);
  input.sent.clear();
}

// ---- elements that vanish ----

// A long chat changes while it is searched: an element that a search returned and that is gone
// when it is read raises, as UI automation does. The request goes on without it.
TEST_F(Worker, AnElementThatVanishesDuringASearchIsPassedOver) {
  // The element carries a matching name and several patterns so that it gets as far as being read
  // in each kind of search. Its type is set by each use to the one that the search looks for.
  const Value gone = {{"id", "gone"},
                      {"name", "Send"},
                      {"type", "Button"},
                      {"vanish", true},
                      {"patterns", {"Invoke", "ExpandCollapse", "SelectionItem"}}};
  // Takes the desktop by value and puts the vanishing element at the front, so the search meets it
  // before the element it needs. Code that gave up at the first failure would then never reach the
  // right one.
  auto with = [&](Value d, const char* type) {
    Value g = gone;
    g["type"] = type;
    d["windows"][0]["tree"].insert(d["windows"][0]["tree"].begin(), g);
    return d;
  };
  const think_levels::Entry& gemini = think_levels::CLIENTS.at("gemini");
  const think_levels::Entry& gpt = think_levels::CLIENTS.at("chatgpt");
  // This must answer 0. If the vanished "Send" were counted as a match, there would be two and the
  // request would answer 1.
  EXPECT_EQ(ask(with(desktop(R"([{"id":"s","name":"Send","type":"Button","patterns":["Invoke"]}])"),
                     "Button"),
                "send")
                .code,
            0)
      << "invoke";
  EXPECT_EQ(ask(with(menu_desktop("Mode picker", {"Fast", "Auto", "Pro"}), "Button"), "think_menu",
                automation::menu_fields(gemini, "deep"))
                .code,
            0)
      << "picker search";
  EXPECT_EQ(ask(with(menu_desktop("Mode picker", {"Fast", "Auto", "Pro"}), "MenuItem"),
                "think_menu", automation::menu_fields(gemini, "deep"))
                .code,
            0)
      << "menu items";
  Value tabs = desktop(R"([{"type":"Tab","children":[
      {"name":"Chat","type":"TabItem","selected":true,"patterns":["SelectionItem"]},
      {"name":"Code","type":"TabItem","patterns":["SelectionItem"]}]}])");
  EXPECT_EQ(ask(with(tabs, "TabItem"), "chat_surface", automation::surface_fields()).code, 7)
      << "tabs";
  Value slider = desktop(R"([{"type":"MenuItem","name":"Intensity"},
      {"type":"Text","name":"Light, 1 of 4"}])");
  // Two elements vanish, one among the texts that may hold the status and one of the type that the
  // dialog cases use. "Light, 1 of 4" is no auto step, so the answer is 1000 + 1 * 64 + 4 = 1068.
  EXPECT_EQ(
      ask(with(with(slider, "Text"), "Pane"), "think_slider", automation::slider_fields(gpt)).code,
      1000 + 64 + 4)
      << "status";
}

// ---- the protocol ----

// The worker as a bare process, to see every byte it writes.
TEST_F(Worker, OneDecimalLinePerRequestAndNothingElse) {
  Desktop desk(*find_pwsh(), paths());
  desk.set(desktop(R"([{"id":"s","name":"发送","type":"Button","patterns":["Invoke"]},
                        {"id":"p","type":"Edit","name":"Prompt"}])"));
  // launcher() returns a function, and the second pair of brackets calls it to get the program,
  // the arguments and the first line, as a client would.
  automation::Launch launch = desk.launcher()();
  os::Process worker(launch.program, launch.arguments);
  // The script has to go in before any request, since the start-up command reads it from the first
  // line of input.
  worker.write(launch.first_line);
  auto request = [](Value record) { return automation::request_line(record); };
  const Value send = {{"action", "send"}, {"window", kWindow}, {"labels", {"发送"}}};
  // Only the second label matches the button, which shows that each label of a request is tried
  // and that characters outside ASCII survive the encoding.
  const Value not_ascii = {{"action", "send"}, {"window", kWindow}, {"labels", {"發送", "发送"}}};
  struct Line {
    std::string text;
    const char* answer;
  };
  // Bad requests are mixed with good ones on purpose. Text that is no base64, broken JSON, an
  // array instead of an object, a blank line and a window that is no number each get one answer of
  // 1, and the good request after them must still get its 0. So a bad line neither ends the worker
  // nor shifts the answers that follow.
  const Line lines[] = {
      {request(send), "0"},
      {"this is not base64!\n", "1"},
      {base64::encode("{not json") + "\n", "1"},
      {base64::encode("[1, 2]") + "\n", "1"},
      {"\n", "1"},
      {request({{"action", "in_text"}, {"window", kWindow}, {"labels", Value::array()}}), "1"},
      {request(not_ascii), "0"},
      {request({{"action", "send"}, {"window", "front"}, {"labels", {"发送"}}}), "1"},
  };
  // Each answer is read before the next request is written, so a surplus or missing line would
  // show up at the request that caused it or the one after it.
  for (const Line& l : lines) {
    worker.write(l.text);
    os::Line answer = worker.read_line(60s);
    ASSERT_EQ(answer.kind, os::Line::Kind::line) << l.text;
    std::string text = answer.text;
    // The worker may end its lines with CR LF, depending on the platform, and that difference is
    // not part of the answer.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    EXPECT_EQ(text, l.answer) << l.text;
  }
  // One press each for the first request and for the one with two labels. The malformed lines and
  // the one with "front" as its window pressed nothing.
  EXPECT_EQ(desk.actions(), (Strings{"invoke s", "invoke s"}));
  // Nothing more is written, and the end of input ends the worker.
  worker.close_input();
  os::Line rest = worker.read_line(30s);
  EXPECT_EQ(rest.kind, os::Line::Kind::end) << rest.text;
  EXPECT_EQ(worker.wait(30s), 0);
}

// ---- faults found in review ----

TEST_F(Worker, ATimedOutWorkerNeverActsAfterItsFailureWasReported) {
  // The client's search takes 300 ms, past the query's limit of 100 ms: the worker, which has
  // answered before, is stopped, and the press it was about to make never happens.
  Desktop desk(*find_pwsh(), paths());
  testing::FakeInput input;
  Limits limits;
  // Only the query limit is shortened; the other limits keep their defaults.
  limits.query = 100ms;
  Client client(input, desk.launcher(), limits);
  ASSERT_TRUE(warm_up(client));
  Value d = desktop(R"([{"id":"s","name":"Send","type":"Button","patterns":["Invoke"]}])");
  // The delay is set after the warm-up, so the worker first answers at full speed and the limit of
  // a running worker applies to the slow request.
  d["scan_ms"] = 300;
  desk.set(d);
  EXPECT_EQ(client.query(client_window(), "send"), automation::kNoAnswer);
  // Waits far longer than the 300 ms search. A worker that was still running would have finished
  // it and logged its press by now, so the empty log below means that it was stopped.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(desk.actions(), Strings{});
  EXPECT_FALSE(client.invoke(client_window(), "send").done);  // a fresh worker, still slow
}

TEST_F(Worker, AMenuWaitIsBoundedByTimeWhenScansAreSlow) {
  // A long chat: every search of the window takes 200 ms. A whole think_menu, submenu included,
  // stays within the query limit of a running worker.
  const think_levels::Entry& claude = think_levels::CLIENTS.at("claude");
  // The longest way through a menu request: "Effort" can be expanded but has no "on" entry, so the
  // submenu never opens and the worker has to wait for it until its own time is up.
  Value d = menu_desktop("Model: Opus", {"Opus", "Effort"});
  d["windows"][0]["tree"][1]["children"][1]["patterns"] = {"ExpandCollapse"};
  d["scan_ms"] = 200;
  auto start = std::chrono::steady_clock::now();
  // The time is checked through the answer. The shared client has the default limits, so a request
  // that ran past the query limit would come back without an answer instead of the 5 expected
  // here. The time taken appears only in the failure message.
  Answer a = ask(d, "think_menu", automation::menu_fields(claude, "deep"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.code, 5) << "took "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                       << " ms";
  EXPECT_EQ(a.actions, (Strings{"expand picker", "expand item1"}));
}

}  // namespace
}  // namespace corvane::worker_harness
