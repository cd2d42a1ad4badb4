// The Windows native layer: its key tables and event lists, its foreground cache, hosted Store
// applications and integrity levels against a scripted system, and shortcuts, foreground and
// tiling against real windows (under Wine with an X display).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/runtime/common.hpp"
#include "app/runtime/platform.hpp"
#include "app/runtime/win/keys.hpp"
#include "app/runtime/win/layer.hpp"
#include "app/runtime/win/system.hpp"
#include "app/runtime/win/win32_windows.hpp"
#include "app/runtime/window_tile.hpp"
#include "base/os_windows.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::platform::win {

// Has to be in the namespace of KeyEvent for the test library to find it. A failed comparison then
// reads like "0x5b down ext".
void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << std::hex << "0x" << e.vk << (e.up ? " up" : " down") << (e.extended ? " ext" : "");
}

namespace {

using automation::Automation;
using automation::Input;
using Events = std::vector<KeyEvent>;
using std::chrono::milliseconds;

// The extended flag takes part in comparisons, so it must be passed for the codes in EXTENDED; the
// default suits the other keys.
KeyEvent down(std::uint16_t vk, bool extended = false) { return {vk, false, extended}; }
KeyEvent up(std::uint16_t vk, bool extended = false) { return {vk, true, extended}; }

// ---------------------------------------------------------------------------------------------
// Tables and event lists

TEST(WindowsKeys, TablesAreTheGrammarsKeyNames) {
  // The first 28 names are the keys that are not letters, digits or function keys. Of those three
  // groups only samples follow, enough to pin the start and the spacing: f1 is 0x70, so f13 is
  // 0x70 + 12 = 0x7C and f20 is 0x70 + 19 = 0x83.
  const std::map<std::string, std::uint16_t, std::less<>> named = {
      {"backspace", 0x08}, {"tab", 0x09},    {"enter", 0x0D},      {"esc", 0x1B},
      {"space", 0x20},     {"pageup", 0x21}, {"pagedown", 0x22},   {"end", 0x23},
      {"home", 0x24},      {"left", 0x25},   {"up", 0x26},         {"right", 0x27},
      {"down", 0x28},      {"delete", 0x2E}, {"volumemute", 0xAD}, {"volumedown", 0xAE},
      {"volumeup", 0xAF},  {";", 0xBA},      {"=", 0xBB},          {",", 0xBC},
      {"-", 0xBD},         {".", 0xBE},      {"/", 0xBF},          {"`", 0xC0},
      {"[", 0xDB},         {"\\", 0xDC},     {"]", 0xDD},          {"'", 0xDE},
      {"a", 0x41},         {"m", 0x4D},      {"z", 0x5A},          {"0", 0x30},
      {"9", 0x39},         {"f1", 0x70},     {"f13", 0x7C},        {"f20", 0x83},
  };
  for (const auto& [name, code] : named) {
    SCOPED_TRACE(name);
    // Stops before at(), which would throw for a missing name.
    ASSERT_TRUE(VK.contains(name));
    EXPECT_EQ(VK.at(name), code);
  }
  // Exactly the names the Windows grammar accepts: each parses, and nothing else is in VK.
  for (const auto& [name, code] : VK) {
    SCOPED_TRACE(name);
    // The parsed key has to come back under the same name, so a table name that the grammar treats
    // as an alias of another would fail here.
    EXPECT_EQ(common::shortcut_parts(name, false).key, name);
  }
  // 28 named keys, 26 letters, 10 digits and 20 function keys, 84 in all. The loop above cannot
  // notice a key missing from VK, but this count can.
  EXPECT_EQ(VK.size(), 28u + 26u + 10u + 20u);
  // These are the codes of the left-hand keys, not the generic modifier codes, which is why the
  // desktop test further down receives other numbers than are sent.
  EXPECT_EQ(MOD_VK, (std::map<std::string, std::uint16_t, std::less<>>{
                        {"shift", 0xA0}, {"ctrl", 0xA2}, {"alt", 0xA4}, {"cmd", 0x5B}}));
  // The navigation keys share their scan codes with the numeric keypad, and the extended flag is
  // what tells the two apart.
  EXPECT_EQ(EXTENDED, (std::set<std::uint16_t>{0x5B, 0x2E, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                               0x28, 0xAD, 0xAE, 0xAF}));
}

// Modifiers go down in the order given, then the key goes down and up, then the modifiers come up
// in reverse. The written order is kept, so "Alt+Ctrl+Delete" presses Alt first. "Primary" becomes
// Ctrl under the Windows grammar.
TEST(WindowsKeys, ShortcutEventListsAndFlags) {
  struct Case {
    const char* text;
    Events events;
  };
  const Case cases[] = {
      {"Win+Shift+S",
       {down(0x5B, true), down(0xA0), down(0x53), up(0x53), up(0xA0), up(0x5B, true)}},
      {"Ctrl+Shift+M", {down(0xA2), down(0xA0), down(0x4D), up(0x4D), up(0xA0), up(0xA2)}},
      {"VolumeUp", {down(0xAF, true), up(0xAF, true)}},
      {"Primary+A", {down(0xA2), down(0x41), up(0x41), up(0xA2)}},
      {"Alt+Ctrl+Delete",
       {down(0xA4), down(0xA2), down(0x2E, true), up(0x2E, true), up(0xA2), up(0xA4)}},
      {"Shift+PageDown", {down(0xA0), down(0x22, true), up(0x22, true), up(0xA0)}},
      {"F13", {down(0x7C), up(0x7C)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const common::Shortcut parts = common::shortcut_parts(c.text, false);
    EXPECT_EQ(shortcut_events(parts.modifiers, parts.key), c.events);
  }
  // The flags add up: 1 for an extended key and 2 for a release, so releasing an extended key
  // gives 3. These are the values SendInput expects.
  EXPECT_EQ(flags(down(0x41)), 0u);
  EXPECT_EQ(flags(up(0x41)), 2u);
  EXPECT_EQ(flags(down(0x5B, true)), 1u);
  EXPECT_EQ(flags(up(0x5B, true)), 3u);
  // An unknown modifier or key gives no list at all, so there is no partial shortcut that could be
  // sent by mistake.
  EXPECT_EQ(shortcut_events({"hyper"}, "a"), std::nullopt);
  EXPECT_EQ(shortcut_events({}, "nope"), std::nullopt);
}

TEST(WindowsKeys, HeldAfterAPartialInsertion) {
  // Eight events: Ctrl, Alt, Shift and S go down, then S, Shift, Alt and Ctrl come up. The cases
  // below cut this list after a given number of events.
  const Events three = *shortcut_events({"ctrl", "alt", "shift"}, "s");
  struct Case {
    std::size_t inserted;
    Events held;
  };
  // After 5 events S has been pressed and released, so only Shift, Alt and Ctrl are held; after 7
  // only Ctrl is. A count beyond the end, such as 99, is taken as the whole list.
  const Case cases[] = {
      {0, {}},
      {1, {up(0xA2)}},
      {2, {up(0xA4), up(0xA2)}},  // the last pressed first
      {4, {up(0x53), up(0xA0), up(0xA4), up(0xA2)}},
      {5, {up(0xA0), up(0xA4), up(0xA2)}},
      {7, {up(0xA2)}},
      {8, {}},
      {99, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inserted);
    EXPECT_EQ(held_after(three, c.inserted), c.held);
  }
  // The extended flag goes with the release.
  EXPECT_EQ(held_after(*shortcut_events({"cmd"}, "left"), 2),
            (Events{up(0x25, true), up(0x5B, true)}));
}

TEST(WindowsIdentity, FromTheImagePath) {
  struct Case {
    const char* image;
    const char* app_id;
    const char* name;
  };
  // The part after the last backslash is used. The identifier is that file name in lower case,
  // non-ASCII letters included, and the display name keeps its case but loses a final ".exe" in
  // any spelling. Earlier dots stay, as in "My.Chat.Client".
  const Case cases[] = {
      {"C:\\Program Files\\ChatGPT\\ChatGPT.exe", "chatgpt.exe", "ChatGPT"},
      {"C:\\Apps\\My.Chat.Client.EXE", "my.chat.client.exe", "My.Chat.Client"},
      {"D:\\tools\\NoExtension", "noextension", "NoExtension"},
      {"Z:\\work\\build\\Ärger.Exe", "ärger.exe", "Ärger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const Foreground f = identity(c.image, 42, 7);
    EXPECT_EQ(f, (Foreground{c.app_id, c.name, c.image, 42, 7}));
  }
}

// A target has higher rights only when its level is strictly above the service's own. If the
// target's level is unknown the answer is yes, and if the service's own level is unknown it is no.
TEST(WindowsIdentity, HigherRights) {
  constexpr std::uint32_t medium = 0x2000, high = 0x3000, system = 0x4000;
  EXPECT_FALSE(higher_rights(medium, medium));
  EXPECT_FALSE(higher_rights(0x1000, medium));
  EXPECT_TRUE(higher_rights(high, medium));
  EXPECT_TRUE(higher_rights(system, high));
  EXPECT_FALSE(higher_rights(high, high));  // an elevated service serves elevated clients
  EXPECT_TRUE(higher_rights(std::nullopt, medium));
  EXPECT_FALSE(higher_rights(high, std::nullopt));
}

// ---------------------------------------------------------------------------------------------
// Against a scripted system

class ScriptedSystem final : public System {
 public:
  // The front window, per call of foreground_window() in turn; the last one stays.
  std::vector<std::uint64_t> fronts{0};
  // Window to process. A window that is not listed has process 0, which the layer takes as no
  // process.
  std::map<std::uint64_t, std::uint32_t> owners;
  std::map<std::uint32_t, ProcessInfo> processes;  // the processes that can be opened
  std::map<std::uint64_t, std::uint32_t> hosted;   // frame window -> hosted application
  // The service's own integrity level; empty means that it could not be read.
  std::optional<std::uint32_t> own = 0x2000;
  // How many events each send_input call inserts; all when not scripted.
  std::vector<std::size_t> inserts;

  std::vector<std::uint32_t> opened;  // every process() call
  std::vector<Events> calls;          // every send_input() call

  // Steps through the script by one on each call and stays on its last entry: with {7, 8} the
  // first call sees 7 and the later ones see 8. The script must not be empty, or the size minus
  // one would wrap round.
  std::uint64_t foreground_window() override {
    const std::uint64_t w = fronts[std::min(next_front_, fronts.size() - 1)];
    ++next_front_;
    return w;
  }
  std::uint32_t window_pid(std::uint64_t window) override {
    auto o = owners.find(window);
    return o == owners.end() ? 0 : o->second;
  }
  std::optional<ProcessInfo> process(std::uint32_t pid) override {
    // Recorded before the lookup, so that failed attempts to open a process are counted too.
    opened.push_back(pid);
    auto p = processes.find(pid);
    if (p == processes.end()) return std::nullopt;
    return p->second;
  }
  std::optional<std::uint32_t> own_integrity() override { return own; }
  // The owner's process number is ignored here; the frame window alone decides.
  std::uint32_t hosted_pid(std::uint64_t window, std::uint32_t) override {
    auto h = hosted.find(window);
    return h == hosted.end() ? 0 : h->second;
  }
  std::size_t send_input(std::span<const KeyEvent> events) override {
    calls.emplace_back(events.begin(), events.end());
    // The number of this call, counted from the last time the test cleared calls. Clearing the
    // list therefore starts inserts again from its first entry.
    const std::size_t call = calls.size() - 1;
    return call < inserts.size() ? inserts[call] : events.size();
  }

  void front(std::uint64_t window) { script({window}); }
  // Setting a script also rewinds it. Assigning fronts directly would leave the position where
  // earlier calls had brought it.
  void script(std::vector<std::uint64_t> windows) {
    fronts = std::move(windows);
    next_front_ = 0;
  }

 private:
  // Counts the calls made, not a position in fronts, and so may run past its end.
  std::size_t next_front_ = 0;
};

// kMedium equals the scripted service's own level and kHigh lies above it, so only a process at
// kHigh is reported as elevated.
constexpr std::uint32_t kMedium = 0x2000, kHigh = 0x3000;

struct Scripted : ::testing::Test {
  // Shared with the layer, so a test can go on changing the script and reading the records while
  // the layer uses it.
  std::shared_ptr<ScriptedSystem> sys = std::make_shared<ScriptedSystem>();

  void SetUp() override {
    // Windows 7 and 8 belong to one process and 9 to a process with higher rights. Window 11 has
    // an owner, 60, that is missing from processes and so cannot be opened.
    sys->owners = {{7, 42}, {8, 42}, {9, 50}, {11, 60}};
    sys->processes = {{42, {"C:\\Program Files\\ChatGPT\\ChatGPT.exe", kMedium}},
                      {50, {"C:\\Program Files\\Claude\\Claude.exe", kHigh}}};
  }
  // A layer without the automation half. A further call gives one with an empty cache over the
  // same scripted system.
  WindowsLayer layer() { return WindowsLayer({}, sys); }
};

TEST_F(Scripted, ForegroundIsCachedWhileWindowAndProcessStay) {
  WindowsLayer w = layer();
  sys->front(7);
  const Foreground chatgpt{"chatgpt.exe", "ChatGPT", "C:\\Program Files\\ChatGPT\\ChatGPT.exe", 42,
                           7};
  EXPECT_EQ(w.foreground(), chatgpt);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w.foreground(), chatgpt);
  EXPECT_TRUE(w.same(chatgpt));
  // Six foreground() calls and one same() opened the process once.
  EXPECT_EQ(sys->opened, (std::vector<std::uint32_t>{42}));

  // A process that cannot be opened: the empty record (tried again on each call), and the cache
  // stays.
  sys->front(11);
  EXPECT_EQ(w.foreground(), Foreground{});
  EXPECT_FALSE(w.same(chatgpt));
  sys->front(7);
  EXPECT_EQ(w.foreground(), chatgpt);
  // Process 60 appears twice, once for foreground() and once for same(). Coming back to window 7
  // added nothing, so the failed reads did not push out the cached record.
  EXPECT_EQ(sys->opened, (std::vector<std::uint32_t>{42, 60, 60}));

  // Another window of the same process is a new record, and the old one is no longer in front.
  sys->front(8);
  Foreground second = chatgpt;
  second.window = 8;
  EXPECT_EQ(w.foreground(), second);
  EXPECT_FALSE(w.same(chatgpt));
  EXPECT_TRUE(w.same(second));
  // The record depends on the window as well as the process, so window 8 opens process 42 again.
  EXPECT_EQ(sys->opened, (std::vector<std::uint32_t>{42, 60, 60, 42}));

  // No window, or a window without a process (the secure desktop): nothing, nothing opened.
  sys->front(0);
  EXPECT_EQ(w.foreground(), Foreground{});
  // Window 12 has no owner in the script, so its process number is 0.
  sys->front(12);
  EXPECT_EQ(w.foreground(), Foreground{});
  // Two empty records do not count as the same window, otherwise input could be sent with nothing
  // in front.
  EXPECT_FALSE(w.same(Foreground{}));
  EXPECT_EQ(sys->opened.size(), 4u);
}

TEST_F(Scripted, IntegrityIsReadOncePerNewRecord) {
  WindowsLayer w = layer();
  sys->front(9);
  // The level is part of the cached record, so four reads need one opening.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(w.foreground().elevated);
  EXPECT_EQ(sys->opened.size(), 1u);
  sys->front(7);
  EXPECT_FALSE(w.foreground().elevated);

  // A token the service may not read counts as higher rights.
  sys->processes[42].integrity.reset();
  // A different window of the same process is needed here: the cached record for window 7 would
  // hide the changed level.
  sys->front(8);
  EXPECT_TRUE(w.foreground().elevated);

  // Without its own level the service compares nothing.
  sys->own.reset();
  // With a fresh layer window 9 is read anew. Its process still has the high level, yet it is not
  // reported as elevated.
  WindowsLayer unknown = layer();
  sys->front(9);
  EXPECT_FALSE(unknown.foreground().elevated);
}

// When the front window belongs to the frame host, the layer asks for the application hosted
// inside it and reports that process, while the window stays the frame's.
TEST_F(Scripted, HostedStoreApplicationIsNamedByItsOwnProcess) {
  sys->owners[20] = 30;
  sys->processes[30] = {"C:\\Windows\\System32\\ApplicationFrameHost.exe", kMedium};
  sys->processes[31] = {"C:\\Program Files\\WindowsApps\\Claude_1.0\\Claude.exe", kHigh};
  WindowsLayer w = layer();
  sys->front(20);

  // The frame shows no application yet: the frame host itself, asked again next time.
  const Foreground host = w.foreground();
  EXPECT_EQ(host.app_id, "applicationframehost.exe");
  EXPECT_EQ(host.pid, 30);
  EXPECT_EQ(w.foreground(), host);
  // Two reads, two openings: a frame without an application is not cached, or its application
  // would go unnoticed once it appeared.
  EXPECT_EQ(sys->opened, (std::vector<std::uint32_t>{30, 30}));

  sys->hosted[20] = 31;
  // The name, path, process and rights come from process 31 and the window number from the frame.
  // The frame host itself has only the medium level, so the elevated flag shows whose level was
  // used.
  const Foreground claude{
      "claude.exe", "Claude", "C:\\Program Files\\WindowsApps\\Claude_1.0\\Claude.exe",
      31,           20,       true};
  EXPECT_EQ(w.foreground(), claude);
  EXPECT_TRUE(w.same(claude));
  // Both records have window 20; the process number is what sets them apart.
  EXPECT_FALSE(w.same(host));
  EXPECT_EQ(w.foreground(), claude);  // cached now
  // The third read opens the host, process 30, and then the application, process 31. The same()
  // calls and the last read open nothing.
  EXPECT_EQ(sys->opened, (std::vector<std::uint32_t>{30, 30, 30, 31}));
}

// A shortcut goes in as one list. If the system takes only part of it, the layer releases what is
// still held and reports a failure; otherwise a modifier would stay down for whatever the user
// types next.
TEST_F(Scripted, SendInjectsOneListOrRepairsAPartialOne) {
  sys->front(7);
  WindowsLayer w = layer();
  const Foreground target = w.foreground();

  Outcome done = w.send(target, {"ctrl", "shift"}, "m", false);
  EXPECT_TRUE(done.done);
  EXPECT_EQ(done.error, "");
  ASSERT_EQ(sys->calls.size(), 1u);
  EXPECT_EQ(sys->calls[0], *shortcut_events({"ctrl", "shift"}, "m"));

  // Only the first two events of a three-modifier shortcut go in: exactly those two are
  // released in a second call.
  sys->calls.clear();
  // The first call takes 2 of the 8 events, leaving Ctrl and Alt down. The second, which releases
  // them, is refused as well, and the layer does not try a third time.
  sys->inserts = {2, 0};
  done = w.send(target, {"ctrl", "alt", "shift"}, "s", false);
  EXPECT_FALSE(done.done);
  EXPECT_EQ(done.error, "Windows 拒绝输入，请确认客户端与助手以同等权限运行");
  EXPECT_EQ(sys->calls, (std::vector<Events>{*shortcut_events({"ctrl", "alt", "shift"}, "s"),
                                             {up(0xA4), up(0xA2)}}));

  // Nothing went in: nothing to release.
  sys->calls.clear();
  // With no event taken no key is down, so a releasing call would be pointless and only the first
  // call is recorded.
  sys->inserts = {0};
  done = w.send(target, {"cmd"}, "left", false);
  EXPECT_FALSE(done.done);
  EXPECT_EQ(done.error, "Windows 拒绝输入，请确认客户端与助手以同等权限运行");
  EXPECT_EQ(sys->calls.size(), 1u);
}

TEST_F(Scripted, SendRefusesAWindowThatIsNoLongerInFront) {
  sys->front(7);
  WindowsLayer w = layer();
  const Foreground target = w.foreground();
  struct Case {
    const char* name;
    std::vector<std::uint64_t> fronts;  // per foreground_window() call
  };
  // The second case passes the first check and fails the next one, so it proves that the front
  // window is looked at again just before the events go in. In all three cases nothing may have
  // been sent.
  const Case cases[] = {
      {"before building", {8}},
      {"before injecting", {7, 8}},
      {"nothing in front", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys->script(c.fronts);
    const Outcome done = w.send(target, {"ctrl"}, "a", false);
    EXPECT_FALSE(done.done);
    EXPECT_EQ(done.error, "前台窗口已切换");
    EXPECT_TRUE(sys->calls.empty());
  }
  // The last script still answers 0 here. An empty record is refused as a target even though
  // nothing is in front either.
  EXPECT_FALSE(w.send(Foreground{}, {}, "a", false).done);
  // Tiling makes the same check on the target before it touches any window.
  EXPECT_FALSE(w.tile_window(target, "left").done);
  EXPECT_EQ(w.tile_window(target, "left").error, "前台窗口已切换");
}

// A layer built without an automation factory answers the page questions with neutral values and
// refuses actions, while tiling stays on offer because it does not need that half.
TEST_F(Scripted, WithoutTheAutomationHalf) {
  sys->front(7);
  WindowsLayer w = layer();
  const Foreground target = w.foreground();
  EXPECT_EQ(w.permissions(true), (Permissions{{"accessibility", true}}));
  EXPECT_FALSE(w.in_text(target));
  EXPECT_EQ(w.chat_surface(target), std::nullopt);
  EXPECT_EQ(w.invoke(target, "stop").error, "此系统暂未支持");
  EXPECT_FALSE(w.offers_think_level());
  EXPECT_TRUE(w.offers_tile_window());
  w.close();
  // Closing a second time has to be harmless.
  w.close();
}

// The automation half as the layer sees it: every call answered and recorded.
class RecordingAutomation final : public Automation {
 public:
  // Both references are kept, so the layer's input side and the test's log have to outlive this
  // object. The test declares its log before the layer for that reason.
  explicit RecordingAutomation(Input& input, std::vector<std::string>& log)
      : input_(input), log_(log) {}
  bool in_text(const Foreground&) override { return note("in_text"), true; }
  std::optional<bool> chat_surface(const Foreground&) override {
    return note("chat_surface"), false;
  }
  Outcome invoke(const Foreground& target, std::string_view action) override {
    note("invoke " + std::string(action));
    // Asks the layer back through the seam, so a target that is no longer in front gives a failure
    // here too.
    return input_.same(target) ? Outcome::success() : Outcome::failure("前台窗口已切换");
  }
  LevelOutcome think_level(const Foreground& target, std::string_view, std::string_view) override {
    note("think");
    // Sends through the layer, so the events pass its front-window checks and end up in the
    // scripted system's calls.
    const Outcome sent = input_.send(target, {"alt"}, "m");
    return {sent.done ? "ok" : "error", sent.error};
  }
  void close() override { note("close"); }

 private:
  void note(std::string line) { log_.push_back(std::move(line)); }
  Input& input_;
  std::vector<std::string>& log_;
};

TEST_F(Scripted, AutomationHalfThroughItsSeam) {
  sys->front(7);
  std::vector<std::string> log;
  // The layer calls this with its own input side, which is how the automation half gets to same()
  // and send().
  WindowsLayer w([&](Input& input) { return std::make_unique<RecordingAutomation>(input, log); },
                 sys);
  const Foreground target = w.foreground();
  EXPECT_TRUE(w.in_text(target));
  EXPECT_EQ(w.chat_surface(target), false);
  EXPECT_TRUE(w.invoke(target, "stop").done);
  ASSERT_TRUE(w.offers_think_level());
  EXPECT_EQ(w.think_level(target, "chatgpt", "deep").answer, "ok");
  // The Alt+M sent from inside think_level() arrived at the scripted system.
  EXPECT_EQ(sys->calls, (std::vector<Events>{*shortcut_events({"alt"}, "m")}));
  w.close();
  // Compared while the layer still exists, so the one "close" comes from the explicit call and not
  // from the destructor.
  EXPECT_EQ(log,
            (std::vector<std::string>{"in_text", "chat_surface", "invoke stop", "think", "close"}));
}

// ---------------------------------------------------------------------------------------------
// The DPI scope

struct DpiCalls {
  // DpiScope takes a plain function pointer, which can carry no object with it, so the record is
  // static. It lasts across scopes, and a test has to clear it before each check.
  static inline std::vector<std::intptr_t> asked;
  static inline std::intptr_t previous = 0;  // what a switch returns
  // Has the signature of SetThreadDpiAwarenessContext: it takes the new context and returns the
  // one before.
  static DPI_AWARENESS_CONTEXT WINAPI set(DPI_AWARENESS_CONTEXT context) {
    asked.push_back(reinterpret_cast<std::intptr_t>(context));
    return reinterpret_cast<DPI_AWARENESS_CONTEXT>(previous);
  }
};

// A window that is refused after the scope began (no work area): the scope ends with the
// tiler's error.
class NoScreen final : public window_tile::WindowsAdapter {
 public:
  window_tile::Hwnd root(window_tile::Hwnd h) override { return h; }
  std::string class_name(window_tile::Hwnd) override { return "Chrome_WidgetWin_1"; }
  // Differs from own_pid() below; equal numbers would get the window refused as one of our own.
  std::uint32_t pid(window_tile::Hwnd) override { return 1; }
  std::uint32_t own_pid() override { return 2; }
  bool is_iconic(window_tile::Hwnd) override { return false; }
  bool is_zoomed(window_tile::Hwnd) override { return false; }
  void show(window_tile::Hwnd, window_tile::Show) override {}
  std::optional<window_tile::Rect> window_rect(window_tile::Hwnd) override { return {}; }
  std::optional<window_tile::Rect> frame_rect(window_tile::Hwnd) override { return {}; }
  std::optional<window_tile::Rect> work_area(window_tile::Hwnd) override { return {}; }
  bool move(window_tile::Hwnd, const window_tile::Rect&) override { return false; }
  // The real scope over the recording function, so the test sees what the tiler's use of it
  // switches.
  std::unique_ptr<Scope> aware() override { return std::make_unique<DpiScope>(&DpiCalls::set); }
};

TEST(WindowsDpiScope, PreviousContextComesBackOnEveryPath) {
  DpiCalls::asked.clear();
  // An arbitrary mark for the earlier context, which makes the restoring call easy to recognise in
  // the record.
  DpiCalls::previous = 0x12;
  { DpiScope scope(&DpiCalls::set); }
  // The first switch asks for -4, the per-monitor-aware context of version 2, and the second gives
  // back what the first one returned.
  EXPECT_EQ(DpiCalls::asked, (std::vector<std::intptr_t>{-4, 0x12}));

  // Refused by the tiler inside the scope.
  DpiCalls::asked.clear();
  NoScreen adapter;
  // The error leaves tile() while the scope is alive, so the context is put back by the scope's
  // destructor as the stack unwinds.
  EXPECT_THROW(window_tile::WindowsTiler(adapter).tile(5, "left"), window_tile::TileError);
  EXPECT_EQ(DpiCalls::asked, (std::vector<std::intptr_t>{-4, 0x12}));

  // A switch that returns no previous context (as Wine does) is not undone with nothing.
  DpiCalls::asked.clear();
  DpiCalls::previous = 0;
  { DpiScope scope(&DpiCalls::set); }
  // Only the switch itself is recorded. A restoring call would have passed a null context.
  EXPECT_EQ(DpiCalls::asked, (std::vector<std::intptr_t>{-4}));
  { DpiScope scope(nullptr); }  // a system without the function
}

// ---------------------------------------------------------------------------------------------
// Against real windows

// Waits, pumping this thread's messages, until done() or the limit.
bool pump_until(const std::function<bool()>& done, milliseconds limit = milliseconds(5000)) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The condition is tested before the limit, so it is checked at least once whatever the limit
    // is.
    if (std::chrono::steady_clock::now() >= end) return false;
    // Wakes on a new message or after 10 ms. The timeout is needed because some conditions, such
    // as another process's window coming to the front, need not post anything to this thread.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    // The queue is emptied completely, since the wait above reports only new input and would sleep
    // on messages left behind. Dispatching here is also what brings posted keys to KeyWindow.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// A window of this process that records the keys it receives.
class KeyWindow {
 public:
  // One key message as received: the virtual key code, whether it was a release, and the extended
  // bit.
  struct Key {
    WPARAM vk;
    bool up;
    bool extended;
    bool operator==(const Key&) const = default;
  };

  KeyWindow() {
    // Registered once for the process: several tests create these windows, and registering the
    // same class name again would fail.
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"CorvaneKeyWindow";
      return RegisterClassW(&wc);
    }();
    // The class atom is passed in place of the name pointer, a form that Windows accepts for
    // registered classes.
    window_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(atom)),
                              L"keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    // Set only after creation, so messages sent while the window is being created find no object
    // and take the default path. The stored address is also why the class cannot be copied.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // Windows destroys a window only on the thread that created it, so the object has to end on the
  // thread that made it.
  ~KeyWindow() { DestroyWindow(window_); }
  KeyWindow(const KeyWindow&) = delete;
  KeyWindow& operator=(const KeyWindow&) = delete;

  HWND handle() const { return window_; }
  // The handle as the plain number that Foreground::window holds.
  std::uint64_t number() const { return reinterpret_cast<std::uintptr_t>(window_); }
  bool to_front() {
    // This is only a request, and the change may come later or be refused, so the result is read
    // back from the system.
    SetForegroundWindow(window_);
    return pump_until([this] { return GetForegroundWindow() == window_; });
  }
  // Filled by the window procedure while messages are being pumped, so it stays unchanged unless
  // pump_until() runs.
  std::vector<Key> keys;

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<KeyWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // With Alt held and Ctrl not, keys arrive as system key messages, so both kinds are recorded.
    const bool is_down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const bool is_up = message == WM_KEYUP || message == WM_SYSKEYUP;
    if (self && (is_down || is_up)) {
      // Bit 24 of lparam is the extended-key flag. Returning 0 keeps the key from the default
      // procedure, which would otherwise act on system keys, for example by opening the window
      // menu.
      self->keys.push_back({wparam, is_up, ((lparam >> 24) & 1) != 0});
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_;
};

void PrintTo(const KeyWindow::Key& k, std::ostream* os) {
  *os << std::hex << "0x" << k.vk << (k.up ? " up" : " down") << (k.extended ? " ext" : "");
}

// The real system, counting the processes the layer opens.
class CountingSystem final : public System {
 public:
  // The only addition to the real system: the number of process() calls, from which the test can
  // tell a cached answer from a fresh one.
  int opened = 0;
  std::uint64_t foreground_window() override { return real_.foreground_window(); }
  std::uint32_t window_pid(std::uint64_t w) override { return real_.window_pid(w); }
  std::optional<ProcessInfo> process(std::uint32_t pid) override {
    ++opened;
    return real_.process(pid);
  }
  std::optional<std::uint32_t> own_integrity() override { return real_.own_integrity(); }
  std::uint32_t hosted_pid(std::uint64_t w, std::uint32_t owner) override {
    return real_.hosted_pid(w, owner);
  }
  std::size_t send_input(std::span<const KeyEvent> events) override {
    return real_.send_input(events);
  }

 private:
  Win32System real_;
};

std::string own_image() {
  // 32768 characters hold the longest path Windows allows. The call returns the length without the
  // final zero, and the string is cut to that.
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return os::narrow(path);
}

TEST(WindowsDesktop, ForegroundOfOurOwnWindowAndItsCache) {
  auto sys = std::make_shared<CountingSystem>();
  WindowsLayer w({}, sys);
  KeyWindow first, second;
  ASSERT_TRUE(first.to_front());

  const Foreground f = w.foreground();
  // Derived from the file name of this test program, so renaming the executable means changing
  // this and the next line.
  EXPECT_EQ(f.app_id, "windows_layer_tests.exe");
  EXPECT_EQ(f.name, "windows_layer_tests");
  EXPECT_EQ(f.executable, own_image());
  EXPECT_EQ(f.pid, static_cast<std::int64_t>(GetCurrentProcessId()));
  EXPECT_EQ(f.window, first.number());
  EXPECT_FALSE(f.elevated);  // every process has the same level here
  for (int i = 0; i < 20; ++i) EXPECT_EQ(w.foreground(), f);
  // One opening for 21 reads of the same front window.
  EXPECT_EQ(sys->opened, 1);

  ASSERT_TRUE(second.to_front());
  EXPECT_EQ(w.foreground().window, second.number());
  EXPECT_FALSE(w.same(f));
  // The second window belongs to the same process but still needs a record of its own, hence one
  // more opening.
  EXPECT_EQ(sys->opened, 2);
}

TEST(WindowsDesktop, ShortcutsArriveAsSentAndNotAfterTheFrontMoved) {
  // Built with the defaults, so this layer works on the real system.
  auto layer = std::make_shared<WindowsLayer>();
  DesktopPlatform desk(layer, false);
  using Key = KeyWindow::Key;
  // Messages carry the generic code of left and right modifiers (Control 0x11, Shift 0x10).
  struct Case {
    const char* text;
    std::vector<Key> keys;
  };
  // The order is the one the event lists have. The codes are those seen by the window, so the left
  // Ctrl sent as 0xA2 is expected as 0x11.
  const Case cases[] = {
      {"Win+Shift+S",
       {{0x5B, false, true},
        {0x10, false, false},
        {0x53, false, false},
        {0x53, true, false},
        {0x10, true, false},
        {0x5B, true, true}}},
      {"Ctrl+Shift+M",
       {{0x11, false, false},
        {0x10, false, false},
        {0x4D, false, false},
        {0x4D, true, false},
        {0x10, true, false},
        {0x11, true, false}}},
      {"VolumeUp", {{0xAF, false, true}, {0xAF, true, true}}},
      {"Primary+A",
       {{0x11, false, false}, {0x41, false, false}, {0x41, true, false}, {0x11, true, false}}},
  };
  KeyWindow window;
  ASSERT_TRUE(window.to_front());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Dropped so that leftovers of the previous shortcut do not count for this one.
    window.keys.clear();
    const Foreground target = desk.foreground();
    // Sending to any other window would type into it, so a wrong target ends the test.
    ASSERT_EQ(target.window, window.number());
    EXPECT_TRUE(desk.send_shortcut(target, c.text));
    EXPECT_EQ(desk.last_error, "");
    // The result is not checked here: after a timeout the list is too short, and the next line
    // shows which keys are missing.
    pump_until([&] { return window.keys.size() >= c.keys.size(); });
    EXPECT_EQ(window.keys, c.keys);
  }

  // Another window of ours came to the front after the key was pressed.
  const Foreground target = desk.foreground();
  KeyWindow other;
  ASSERT_TRUE(other.to_front());
  // Cleared after the change of front, so the final check covers only what follows.
  window.keys.clear();
  EXPECT_FALSE(desk.send_shortcut(target, "Ctrl+Shift+M"));
  EXPECT_EQ(desk.last_error, "前台窗口已切换");
  // Input arrives in order: once a later Escape has come through, nothing came before it.
  EXPECT_TRUE(desk.send_binding(desk.foreground(), "Esc"));
  // Two messages are expected, the press and the release of Escape. Any part of the refused
  // shortcut would have arrived before them and shown up in the comparison below.
  ASSERT_TRUE(pump_until([&] { return other.keys.size() >= 2; }));
  EXPECT_EQ(other.keys, (std::vector<Key>{{0x1B, false, false}, {0x1B, true, false}}));
  EXPECT_TRUE(window.keys.empty());
}

// A window rectangle: left, top, right, bottom.
struct Box {
  LONG left = 0, top = 0, right = 0, bottom = 0;
  // RECT has no comparison of its own, which is why rectangles are copied into this type.
  bool operator==(const Box&) const = default;
};

// Sets decimal output itself, because a hexadecimal setting left on the stream would otherwise
// carry over to the numbers.
void PrintTo(const Box& b, std::ostream* os) {
  *os << std::dec << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}

Box box(HWND window) {
  // In screen coordinates, the same system the work area is given in, so the two can be compared
  // directly.
  RECT r{};
  GetWindowRect(window, &r);
  return {r.left, r.top, r.right, r.bottom};
}

// The test window program beside this test.
std::wstring test_window_program() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  // Keeps this program's folder including the final backslash and puts the other file name after
  // it, so both programs have to be in the same folder.
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"corvane_test_window.exe";
}

// A window of another process, of the class given; inside parent when that is not 0.
class OtherProcessWindow {
 public:
  // Starts the program and waits until it has printed its window handle. If the start fails or no
  // complete line arrives, window_ stays null, and the caller has to notice that through handle()
  // or in_front().
  explicit OtherProcessWindow(const std::string& window_class = "CorvaneTestWindow",
                              std::uint64_t parent = 0,
                              const std::wstring& path = test_window_program()) {
    // The path is quoted because it may contain spaces. The class name is not, so it has to be a
    // single word.
    std::wstring command = L"\"" + path + L"\" " + os::widen(window_class);
    if (parent != 0) command += L" " + std::to_wstring(parent);

    // The TRUE makes both pipe ends inheritable, which the write end needs to be usable in the
    // other process.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return;
    // The read end stays ours alone and is taken out of the inheritance again.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without this flag the three handles below would be ignored and the output would not reach
    // the pipe.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
    // constant. The TRUE lets the new process inherit the write end.
    const bool started = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &process_);
    // Our copy has to be closed before reading. While it was open, a program that ended without
    // printing would leave ReadFile waiting for ever.
    CloseHandle(write);
    std::string line;
    char buffer[64];
    DWORD n = 0;
    // The line may come in several pieces. The loop ends at the line break, when the pipe is
    // closed, or at once if the program did not start.
    while (started && line.find('\n') == std::string::npos &&
           ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      line.append(buffer, n);
    }
    CloseHandle(read);
    if (line.find('\n') != std::string::npos) {
      // The program prints the handle as a decimal number, and the conversion stops at the line
      // ending.
      window_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(line)));
    }
  }
  ~OtherProcessWindow() {
    // The structure starts out as zero, so a null handle means that no process was started and
    // nothing is left to end.
    if (!process_.hProcess) return;
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    // The close request is only posted, so the process gets five seconds to end by itself. After
    // that it is terminated, so that its window cannot disturb the tests that follow.
    if (WaitForSingleObject(process_.hProcess, 5000) != WAIT_OBJECT_0) {
      TerminateProcess(process_.hProcess, 1);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  OtherProcessWindow(const OtherProcessWindow&) = delete;
  OtherProcessWindow& operator=(const OtherProcessWindow&) = delete;

  HWND handle() const { return window_; }
  std::uint64_t number() const { return reinterpret_cast<std::uintptr_t>(window_); }
  DWORD pid() const { return process_.dwProcessId; }
  // The program brings its own window to the front, and this only waits for it. A missing window
  // runs into the time limit and gives false.
  bool in_front() {
    return pump_until([this] { return window_ && GetForegroundWindow() == window_; });
  }
  Box rect() const { return box(window_); }

 private:
  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
};

Box work_area() {
  RECT r{};
  // The area of the primary monitor without the taskbar.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return {r.left, r.top, r.right, r.bottom};
}

TEST(WindowsDesktop, StoreApplicationInItsFrameIsNamedByItsOwnProcess) {
  // The frame host's part is played by a copy of the test window program under its name.
  test_support::TempFolder folder("corvane-frame-");
  const std::filesystem::path host_program = folder.path() / "ApplicationFrameHost.exe";
  // A copy is needed because the layer recognises the frame host by the file name of its image.
  std::filesystem::copy_file(test_window_program(), host_program);
  {
    // The inner block ends both processes before the folder is removed, since Windows does not
    // delete the image of a running program.
    OtherProcessWindow frame("ApplicationFrameWindow", 0, host_program.wstring());
    ASSERT_TRUE(frame.in_front());
    WindowsLayer w;
    const Foreground host = w.foreground();
    EXPECT_EQ(host.app_id, "applicationframehost.exe");
    EXPECT_EQ(host.name, "ApplicationFrameHost");
    EXPECT_EQ(host.pid, static_cast<std::int64_t>(frame.pid()));

    // The application's own window inside the frame, from its own process.
    OtherProcessWindow app("Windows.UI.Core.CoreWindow", frame.number());
    // Only the handle is checked here: a child window does not become the foreground window, so
    // in_front() would wait in vain.
    ASSERT_NE(app.handle(), nullptr);
    ASSERT_TRUE(
        pump_until([&] { return w.foreground().pid == static_cast<std::int64_t>(app.pid()); }));
    const Foreground hosted = w.foreground();
    EXPECT_EQ(hosted.app_id, "corvane_test_window.exe");
    EXPECT_EQ(hosted.name, "corvane_test_window");
    // The window is still the frame, the one that is really in front, although name and process
    // are now the application's.
    EXPECT_EQ(hosted.window, frame.number());
    EXPECT_TRUE(w.same(hosted));
    EXPECT_FALSE(w.same(host));
  }
}

TEST(WindowsDesktop, TilesAWindowAgainstTheWorkArea) {
  OtherProcessWindow client;
  ASSERT_TRUE(client.in_front());
  WindowsLayer w;
  const Foreground target = w.foreground();
  // Makes sure that the window about to be moved is the test program's and not one that came to
  // the front meanwhile.
  ASSERT_EQ(target.pid, static_cast<std::int64_t>(client.pid()));
  ASSERT_EQ(target.app_id, "corvane_test_window.exe");

  const Box area = work_area();
  // Rounds down, and the right half takes the rest: an area from 0 to 1025 gives 0 to 512 and 512
  // to 1025, with no gap between the halves.
  const LONG half = (area.right - area.left) / 2;
  const Box left{area.left, area.top, area.left + half, area.bottom};
  const Box right{area.left + half, area.top, area.right, area.bottom};

  // Wine's compositor gives no frame, so the window rectangle itself lands on each half.
  const DPI_AWARENESS awareness =
      GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
  // Both halves are tried in turn, so at least one of the calls really has to move the window.
  Outcome done = w.tile_window(target, "left");
  EXPECT_TRUE(done.done) << done.error;
  EXPECT_EQ(client.rect(), left);
  done = w.tile_window(target, "right");
  EXPECT_TRUE(done.done) << done.error;
  EXPECT_EQ(client.rect(), right);

  done = w.tile_window(target, "fill");
  EXPECT_TRUE(done.done) << done.error;
  EXPECT_TRUE(IsZoomed(client.handle()));
  done = w.tile_window(target, "fill");  // already maximised: nothing changes
  EXPECT_TRUE(done.done) << done.error;
  EXPECT_TRUE(IsZoomed(client.handle()));

  // A maximised window is restored before it takes a half.
  done = w.tile_window(target, "left");
  EXPECT_TRUE(done.done) << done.error;
  EXPECT_FALSE(IsZoomed(client.handle()));
  EXPECT_EQ(client.rect(), left);
  // The thread's DPI awareness is what it was before.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), awareness);
}

TEST(WindowsDesktop, RefusesTheDesktopAndOurOwnWindows) {
  {
    // The shell's desktop window class, in a process of its own as on Windows.
    OtherProcessWindow desktop("Progman");
    ASSERT_TRUE(desktop.in_front());
    WindowsLayer w;
    // The position is compared afterwards because a refusal has to leave the window where it was,
    // besides returning an error.
    const Box before = desktop.rect();
    const Outcome done = w.tile_window(w.foreground(), "left");
    EXPECT_FALSE(done.done);
    // The refusal follows from the window class alone, as the process is an ordinary one.
    EXPECT_EQ(done.error, "桌面和任务栏不调整");
    EXPECT_EQ(desktop.rect(), before);
  }
  KeyWindow own;
  // This window belongs to the test's own process, which is also the process the layer runs in, so
  // the tiler sees it as its own.
  ASSERT_TRUE(own.to_front());
  WindowsLayer w;
  const Box before = box(own.handle());
  const Outcome done = w.tile_window(w.foreground(), "right");
  EXPECT_FALSE(done.done);
  EXPECT_EQ(done.error, "Corvane 自己的窗口不调整");
  EXPECT_EQ(box(own.handle()), before);
}

}  // namespace
}  // namespace corvane::platform::win
