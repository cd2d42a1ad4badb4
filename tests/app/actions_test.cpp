/*
 * Checks which native outputs perform makes for an action, in which order, and what result and
 * error text it leaves. Each test builds a Desk, a DesktopPlatform over FakeNative, whose log
 * holds key presses, control presses, tiling and waits as lines, so that comparing the log covers
 * order and absence alike. The Perform table varies profile, system and send mode; the
 * PerformValidity tests take the window away or stop the service partway, and the PerformProgram
 * tests run lists of steps. The fake's answers have to be set before perform is called, and the
 * surface before the platform is built.
 */
#include "app/actions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/runtime/platform.hpp"
#include "base/json.hpp"
#include "tests/fakes/fake_native.hpp"

namespace corvane::actions {
namespace {

using corvane::testing::FakeNative;
using platform::DesktopPlatform;
using Strings = std::vector<std::string>;

// Every call passes this foreground or a copy of it, whatever profile it names, so the rows for
// kimi or qianwen show that the choice follows the profile argument. Its window handle is not
// zero, which programs of several steps need.
const Foreground kClient{"chatgpt.exe", "ChatGPT", "C:\\ChatGPT.exe", 42, 7};

// A platform over the fake whose surface cache already holds `surface` for kClient and, on a
// clock that never moves, never refreshes again.
struct Desk {
  // Held here as well as handed to the platform, so a test can set the fake's answers before the
  // call and read its log afterwards. Declared first, it is destroyed after the platform member.
  std::shared_ptr<FakeNative> native = std::make_shared<FakeNative>();
  std::unique_ptr<DesktopPlatform> platform;

  // An empty surface is an unknown mode, a third state beside the chat surface (true) and code
  // mode (false).
  explicit Desk(bool mac, std::optional<bool> surface = std::nullopt) {
    native->surface = [surface](const Foreground&) { return surface; };
    // Taken once and captured by value, so each reading of the platform's clock gives the same
    // instant and the cached surface does not age during a test.
    const auto frozen = std::chrono::steady_clock::now();
    platform = std::make_unique<DesktopPlatform>(native, mac, [frozen] { return frozen; });
    // Made to start the refresh, so its own result is dropped. The wait then gives that refresh up
    // to five seconds; without it perform could look before the answer is cached, and the NewChat
    // rows would depend on timing.
    platform->chat_surface(kClient);
    platform->wait_for_refresh(std::chrono::seconds(5));
  }

  // Waits are noted in the fake's log, so they show in the order of outputs.
  std::function<bool(double)> waiter(bool stopping = false) {
    // The wait function that perform calls. True says that the service is stopping, false that the
    // wait simply ran out. It returns at once instead of sleeping, and it holds this, so it must
    // not outlive the Desk.
    return [this, stopping](double seconds) {
      // Seconds become whole milliseconds, with 0.5 added before the cast cuts the fraction: 0.065
      // gives 65.5 and so 65ms, even where the product comes out a little below 65.
      native->note("wait " + std::to_string(static_cast<int>(seconds * 1000 + 0.5)) + "ms");
      return stopping;
    };
  }
};

const std::function<bool()> kAlways = [] { return true; };

// One row of the table: the inputs of a call, the fake's answers, then the expectations.
// Designated initializers must name the members in this order, and those left out keep their
// defaults, so a row without result and error expects success and no error text.
struct Case {
  const char* name;
  bool mac;
  // Selects the client's own rules: stop is two Esc presses for deepseek but the stop control for
  // claude, and on Windows new_chat is ctrl+n for deepseek but the control for gemini.
  const char* profile;
  // Either a named action or "key:" with a shortcut. Primary stands for ctrl on Windows and cmd on
  // macOS, so key:Primary+Shift+T is expected as ctrl+shift+t or cmd+shift+t.
  const char* action;
  // Inside a text field this decides qianwen's keys. With enter, send is enter and newline is
  // ctrl+enter; with primary_enter the two swap, the modifier being cmd on macOS; with auto the
  // send control is pressed instead of a key. SendInText shows chatgpt sending plain enter even
  // under primary_enter.
  const char* send_mode;
  // Whether a text field has the focus. Outside one, send presses the send control, while newline
  // has no control to turn to and is expected to fail without outputs.
  bool in_text;
  // Decides whether new_chat may fall back on a shortcut when its control is not found: the
  // chatgpt rows expect ctrl+n for true and a failure for false or unknown. The kimi row has true
  // as well and still fails, since no shortcut is expected for that client.
  std::optional<bool> surface;
  std::map<std::string, std::string> failures = {};  // native line -> its error
  // The fake's answer to a thinking request. With ok nothing more follows; with fallback the
  // window is tiled, right for deep, left for fast, fill for auto. Another text, such as maybe,
  // fails with no tiling and no error text.
  const char* think = "ok";
  // Whether the client offers a newline that can be used directly. In qianwen's auto mode the rows
  // expect that way or none: without it there is no output, and the error asks for a newline
  // setting that matches the client.
  bool newline_offered = false;
  // expected
  Strings outputs = {};
  bool result = true;
  std::string error = "";
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Perform : public ::testing::TestWithParam<Case> {};

TEST_P(Perform, MakesExactlyTheseOutputs) {
  const Case& c = GetParam();
  Desk desk(c.mac, c.surface);
  desk.native->text_field = c.in_text;
  desk.native->failures = c.failures;
  desk.native->think_answer = c.think;
  desk.native->newline_offered = c.newline_offered;
  // A leftover reason from an earlier action. Rows that expect an empty error thereby check that
  // perform clears it, on success and on a failure that has no reason of its own.
  desk.platform->last_error = "上一个操作的失败";

  const bool done = perform(*desk.platform, c.mac, kClient, c.profile, json::Value(c.action),
                            c.send_mode, kAlways, desk.waiter());
  // The whole log is compared, so an extra output, a missing one or a changed order fails the row.
  EXPECT_EQ(desk.native->log(), c.outputs);
  EXPECT_EQ(done, c.result);
  EXPECT_EQ(desk.platform->last_error, c.error);
}

// Keyed by the log line that is to fail. A failed line is still noted, so invoke stop shows in the
// outputs, followed by the Esc that stop falls back on.
const std::map<std::string, std::string> kNoStop = {{"invoke stop", "找不到停止按钮"}};
const std::map<std::string, std::string> kNoNewChat = {{"invoke new_chat", "找不到新对话按钮"}};

// A row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits. Having no output does not settle the result: none succeeds, while dial_toggle and an
// unknown action fail. A shortcut written by the user goes out as bind on macOS and as send on
// Windows; the client shortcuts and fixed shortcuts are send on both. A thinking request that
// fails with an error is not followed by tiling, unlike one answered with fallback.
INSTANTIATE_TEST_SUITE_P(
    Table, Perform,
    ::testing::Values(
        Case{"None", false, "chatgpt", "none", "auto", true, true, {}, "ok", false, {}},
        Case{.name = "KeyBindingWindows",
             .mac = false,
             .profile = "office",
             .action = "key:Primary+Shift+T",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send ctrl+shift+t"}},
        Case{.name = "KeyBindingMacIsUserWritten",
             .mac = true,
             .profile = "office",
             .action = "key:Primary+Shift+T",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"bind cmd+shift+t"}},
        Case{.name = "KeyBindingBadShortcut",
             .mac = false,
             .profile = "kimi",
             .action = "key:Primary+Nope",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {},
             .result = false,
             .error = "未知按键 nope"},
        // Thinking levels and their window fallbacks.
        Case{.name = "ThinkOk",
             .mac = false,
             .profile = "claude",
             .action = "think_deep",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"think claude deep"}},
        Case{.name = "ThinkFallbackTilesRight",
             .mac = false,
             .profile = "grok",
             .action = "think_deep",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .think = "fallback",
             .outputs = {"think grok deep", "tile right"}},
        Case{.name = "ThinkFastFallbackTilesLeft",
             .mac = true,
             .profile = "kimi",
             .action = "think_fast",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .think = "fallback",
             .outputs = {"think kimi fast", "tile left"}},
        Case{.name = "ThinkAutoFallbackFills",
             .mac = false,
             .profile = "doubao",
             .action = "think_auto",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .think = "fallback",
             .outputs = {"think doubao auto", "tile fill"}},
        Case{.name = "ThinkErrorDoesNotTile",
             .mac = false,
             .profile = "claude",
             .action = "think_deep",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .failures = {{"think claude deep", "找不到模型菜单"}},
             .outputs = {"think claude deep"},
             .result = false,
             .error = "找不到模型菜单"},
        Case{.name = "ThinkUnknownAnswerFails",
             .mac = false,
             .profile = "claude",
             .action = "think_fast",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .think = "maybe",
             .outputs = {"think claude fast"},
             .result = false},
        Case{.name = "Tile",
             .mac = false,
             .profile = "office",
             .action = "tile_fill",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"tile fill"}},
        // stop
        Case{.name = "StopPressesTheControl",
             .mac = false,
             .profile = "chatgpt",
             .action = "stop",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"invoke stop"}},
        Case{.name = "StopFallsBackToEsc",
             .mac = false,
             .profile = "office",
             .action = "stop",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .failures = kNoStop,
             .outputs = {"invoke stop", "send esc"}},
        Case{.name = "StopEscFailsToo",
             .mac = false,
             .profile = "claude",
             .action = "stop",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .failures = {{"invoke stop", "找不到停止按钮"}, {"send esc", "无法发送按键"}},
             .outputs = {"invoke stop", "send esc"},
             .result = false,
             .error = "无法发送按键"},
        Case{.name = "StopDeepseekEscTwice",
             .mac = false,
             .profile = "deepseek",
             .action = "stop",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send esc", "wait 65ms", "send esc"}},
        Case{.name = "StopDeepseekFirstEscFails",
             .mac = false,
             .profile = "deepseek",
             .action = "stop",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .failures = {{"send esc", "无法发送按键"}},
             .outputs = {"send esc"},
             .result = false,
             .error = "无法发送按键"},
        // new_chat
        Case{.name = "NewChatPressesTheControl",
             .mac = false,
             .profile = "gemini",
             .action = "new_chat",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"invoke new_chat"}},
        Case{.name = "NewChatChatgptOnChatSurface",
             .mac = false,
             .profile = "chatgpt",
             .action = "new_chat",
             .send_mode = "auto",
             .in_text = false,
             .surface = true,
             .failures = kNoNewChat,
             .outputs = {"invoke new_chat", "send ctrl+n"}},
        Case{.name = "NewChatClaudeMacOnChatSurface",
             .mac = true,
             .profile = "claude",
             .action = "new_chat",
             .send_mode = "auto",
             .in_text = false,
             .surface = true,
             .failures = kNoNewChat,
             .outputs = {"invoke new_chat", "send cmd+n"}},
        Case{.name = "NewChatChatgptInCodeMode",
             .mac = false,
             .profile = "chatgpt",
             .action = "new_chat",
             .send_mode = "auto",
             .in_text = false,
             .surface = false,
             .failures = kNoNewChat,
             .outputs = {"invoke new_chat"},
             .result = false,
             .error = "找不到新对话按钮"},
        Case{.name = "NewChatChatgptModeUnknown",
             .mac = false,
             .profile = "chatgpt",
             .action = "new_chat",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .failures = kNoNewChat,
             .outputs = {"invoke new_chat"},
             .result = false,
             .error = "找不到新对话按钮"},
        Case{.name = "NewChatOtherClientNoShortcut",
             .mac = false,
             .profile = "kimi",
             .action = "new_chat",
             .send_mode = "auto",
             .in_text = false,
             .surface = true,
             .failures = kNoNewChat,
             .outputs = {"invoke new_chat"},
             .result = false,
             .error = "找不到新对话按钮"},
        Case{.name = "NewChatDeepseek",
             .mac = false,
             .profile = "deepseek",
             .action = "new_chat",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send ctrl+n"}},
        Case{.name = "NewChatQianwen",
             .mac = true,
             .profile = "qianwen",
             .action = "new_chat",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send cmd+k"}},
        // qianwen's send and newline follow the send mode.
        Case{.name = "QianwenAutoSend",
             .mac = false,
             .profile = "qianwen",
             .action = "send",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"invoke send"}},
        Case{.name = "QianwenAutoNewline",
             .mac = false,
             .profile = "qianwen",
             .action = "newline",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .newline_offered = true,
             .outputs = {"newline"}},
        Case{.name = "QianwenAutoNewlineNotOffered",
             .mac = false,
             .profile = "qianwen",
             .action = "newline",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {},
             .result = false,
             .error = "当前平台需要与客户端一致的换行设置"},
        Case{.name = "QianwenEnterSend",
             .mac = false,
             .profile = "qianwen",
             .action = "send",
             .send_mode = "enter",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send enter"}},
        Case{.name = "QianwenEnterNewline",
             .mac = false,
             .profile = "qianwen",
             .action = "newline",
             .send_mode = "enter",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send ctrl+enter"}},
        Case{.name = "QianwenPrimaryEnterSend",
             .mac = true,
             .profile = "qianwen",
             .action = "send",
             .send_mode = "primary_enter",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send cmd+enter"}},
        Case{.name = "QianwenPrimaryEnterNewline",
             .mac = false,
             .profile = "qianwen",
             .action = "newline",
             .send_mode = "primary_enter",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send enter"}},
        Case{.name = "QianwenOutsideTextSend",
             .mac = false,
             .profile = "qianwen",
             .action = "send",
             .send_mode = "enter",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"invoke send"}},
        Case{.name = "QianwenOutsideTextNewline",
             .mac = false,
             .profile = "qianwen",
             .action = "newline",
             .send_mode = "enter",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {},
             .result = false},
        // send and newline elsewhere.
        Case{.name = "SendInText",
             .mac = false,
             .profile = "chatgpt",
             .action = "send",
             .send_mode = "primary_enter",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send enter"}},
        Case{.name = "SendOutsideText",
             .mac = false,
             .profile = "claude",
             .action = "send",
             .send_mode = "enter",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"invoke send"}},
        Case{.name = "NewlineInText",
             .mac = true,
             .profile = "chatgpt",
             .action = "newline",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send shift+enter"}},
        Case{.name = "NewlineDoubaoMac",
             .mac = true,
             .profile = "doubao",
             .action = "newline",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send alt+enter"}},
        Case{.name = "NewlineDoubaoWindows",
             .mac = false,
             .profile = "doubao",
             .action = "newline",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send shift+enter"}},
        Case{.name = "NewlineOutsideTextFailsWithoutStaleReason",
             .mac = false,
             .profile = "kimi",
             .action = "newline",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {},
             .result = false},
        // Client controls and client shortcuts.
        Case{.name = "FocusPromptGrok",
             .mac = false,
             .profile = "grok",
             .action = "focus_prompt",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send ctrl+i"}},
        Case{.name = "FocusPromptPressed",
             .mac = false,
             .profile = "yuanbao",
             .action = "focus_prompt",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"invoke focus_prompt"}},
        Case{.name = "CopyResponseGrokPressed",
             .mac = false,
             .profile = "grok",
             .action = "copy_response",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .failures = {{"invoke copy_response", "找不到复制按钮"}},
             .outputs = {"invoke copy_response"},
             .result = false,
             .error = "找不到复制按钮"},
        Case{.name = "DictateGrokInText",
             .mac = false,
             .profile = "grok",
             .action = "dictate",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send ctrl+d"}},
        Case{.name = "DictateGrokOutsideTextFixed",
             .mac = false,
             .profile = "grok",
             .action = "dictate",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send cmd+h"}},
        Case{.name = "DictateMacFixed",
             .mac = true,
             .profile = "chatgpt",
             .action = "dictate",
             .send_mode = "auto",
             .in_text = true,
             .surface = std::nullopt,
             .outputs = {"send alt+z"}},
        Case{.name = "SearchChatsDeepseek",
             .mac = false,
             .profile = "deepseek",
             .action = "search_chats",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send ctrl+k"}},
        Case{.name = "SearchChatsGrokMac",
             .mac = true,
             .profile = "grok",
             .action = "search_chats",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send cmd+k"}},
        Case{.name = "SearchChatsPressed",
             .mac = false,
             .profile = "office",
             .action = "search_chats",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"invoke search_chats"}},
        // Fixed shortcuts, and actions that have none.
        Case{.name = "Mute",
             .mac = false,
             .profile = "office",
             .action = "mute",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send volumemute"}},
        Case{.name = "CaptureWindows",
             .mac = false,
             .profile = "chatgpt",
             .action = "capture",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send cmd+shift+s"}},
        Case{.name = "CaptureMac",
             .mac = true,
             .profile = "chatgpt",
             .action = "capture",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {"send cmd+ctrl+shift+4"}},
        Case{.name = "DialToggleNeverSent",
             .mac = false,
             .profile = "office",
             .action = "dial_toggle",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {},
             .result = false},
        Case{.name = "UnknownAction",
             .mac = false,
             .profile = "office",
             .action = "levitate",
             .send_mode = "auto",
             .in_text = false,
             .surface = std::nullopt,
             .outputs = {},
             .result = false}),
    [](const auto& info) { return std::string(info.param.name); });

// Stop for deepseek is two Esc presses 65 ms apart. The window has to be checked again after the
// pause, or the second press could land in another window.
TEST(PerformValidity, DeepseekStopLosesItsWindowDuringTheWait) {
  Desk desk(false);
  // The window changes while the performer waits between the two presses.
  auto valid = [&] {
    // The log tells the time here: empty or ending in send esc means that the window is still
    // there, ending in the wait that it is gone. The empty test has to come first, as back() on an
    // empty vector is undefined.
    const Strings log = desk.native->log();
    return log.empty() || log.back() != "wait 65ms";
  };
  EXPECT_FALSE(
      perform(*desk.platform, false, kClient, "deepseek", "stop", "auto", valid, desk.waiter()));
  EXPECT_EQ(desk.native->log(), (Strings{"send esc", "wait 65ms"}));
  // Losing the window is not reported as an error: the result is false and the text stays empty.
  EXPECT_EQ(desk.platform->last_error, "");
}

// Here the window stays and the waiter answers true, so that answer alone has to hold back the
// second Esc. The wait is still in the log, because the waiter notes it before it returns.
TEST(PerformValidity, DeepseekStopWhenTheServiceStops) {
  Desk desk(false);
  EXPECT_FALSE(perform(*desk.platform, false, kClient, "deepseek", "stop", "auto", kAlways,
                       desk.waiter(/*stopping=*/true)));
  EXPECT_EQ(desk.native->log(), (Strings{"send esc", "wait 65ms"}));
}

// The actions cover different routes to an output: controls, a thinking level, tiling, a user's
// shortcut, sending and a fixed shortcut. With a window check that is false from the start, each
// must return false and leave the log empty.
TEST(PerformValidity, NothingReachesAWindowThatIsGone) {
  const std::function<bool()> gone = [] { return false; };
  for (const char* action : {"stop", "new_chat", "think_deep", "tile_left", "key:Primary+A", "send",
                             "copy_response", "mute"}) {
    SCOPED_TRACE(action);
    Desk desk(false, true);
    // With ok, think_deep would stop after its request; fallback opens the way to tiling, so a
    // tile made without a window check would show as well.
    desk.native->think_answer = "fallback";
    EXPECT_FALSE(
        perform(*desk.platform, false, kClient, "chatgpt", action, "auto", gone, desk.waiter()));
    EXPECT_THAT(desk.native->log(), ::testing::IsEmpty());
  }
}

// Wraps a JSON array of steps in the object that perform takes in place of an action name.
// Duplicate keys are rejected, so a slip in a test's literal does not pass silently.
json::Value program(const char* steps) {
  return json::Value{{"steps", json::parse(steps, {.reject_duplicates = true})}};
}

// Steps are counted after this system's branch is chosen and repeats are expanded, and a wait
// counts too, even one of 0 ms. Two or more steps with window 0 are refused; a single step runs
// without a handle.
TEST(PerformProgram, StepsNeedAWindowHandleOnlyWhenThereAreSeveral) {
  struct ProgramCase {
    const char* name;
    bool mac;
    std::uint64_t window;
    const char* steps;
    Strings outputs;
    bool result;
    std::string error;
  };
  // RepeatExpands has one key step in its text, but repeat 2 makes it two, so it is refused like
  // TwoStepsNoWindow.
  const std::vector<ProgramCase> cases = {
      {"TwoStepsNoWindow",
       false,
       0,
       R"([{"key":"Primary+A"},{"key":"Primary+C"}])",
       {},
       false,
       "多步程序需要可识别的前台窗口"},
      {"KeyAndWaitNoWindow",
       false,
       0,
       R"([{"key":"Primary+A"},{"wait_ms":0}])",
       {},
       false,
       "多步程序需要可识别的前台窗口"},
      {"OneStepNoWindow", false, 0, R"([{"key":"Primary+A"}])", {"send ctrl+a"}, true, ""},
      {"TwoStepsWithWindow",
       true,
       7,
       R"([{"key":"Primary+A"},{"key":"Primary+C"}])",
       {"bind cmd+a", "bind cmd+c"},
       true,
       ""},
      // Counted for this system only: one step on Windows, two on macOS.
      {"BranchOneStepHere",
       false,
       0,
       R"([{"mac":[{"key":"Cmd+A"},{"key":"Cmd+C"}],"windows":[{"key":"Ctrl+A"}]}])",
       {"send ctrl+a"},
       true,
       ""},
      {"BranchTwoStepsHere",
       true,
       0,
       R"([{"mac":[{"key":"Cmd+A"},{"key":"Cmd+C"}],"windows":[{"key":"Ctrl+A"}]}])",
       {},
       false,
       "多步程序需要可识别的前台窗口"},
      {"RepeatExpands",
       false,
       0,
       R"([{"repeat":2,"steps":[{"key":"Down"}]}])",
       {},
       false,
       "多步程序需要可识别的前台窗口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk(c.mac);
    Foreground target = kClient;
    target.window = c.window;
    EXPECT_EQ(perform(*desk.platform, c.mac, target, "chatgpt", program(c.steps), "auto", kAlways,
                      desk.waiter()),
              c.result);
    // Empty for a refused program: it must not send the first step and then give up.
    EXPECT_EQ(desk.native->log(), c.outputs);
    EXPECT_EQ(desk.platform->last_error, c.error);
  }
}

// Three ways to end early, each with a new Desk: a step that fails, a window lost between steps,
// and a window lost within a wait. In each the later steps must not go out.
TEST(PerformProgram, StopsAtTheFirstStepThatCannotGoOut) {
  const json::Value steps = program(R"([{"key":"Primary+A"},{"key":"Primary+C"},{"key":"Esc"}])");
  {
    Desk desk(false);
    // The second of three steps fails. Its line is in the log as an attempt, while esc is missing,
    // and the fake's reason becomes last_error.
    desk.native->failures = {{"send ctrl+c", "无法发送按键"}};
    EXPECT_FALSE(
        perform(*desk.platform, false, kClient, "office", steps, "auto", kAlways, desk.waiter()));
    EXPECT_EQ(desk.native->log(), (Strings{"send ctrl+a", "send ctrl+c"}));
    EXPECT_EQ(desk.platform->last_error, "无法发送按键");
  }
  {
    Desk desk(false);
    auto valid = [&] { return desk.native->log().empty(); };  // the window goes after one step
    EXPECT_FALSE(
        perform(*desk.platform, false, kClient, "office", steps, "auto", valid, desk.waiter()));
    // Unlike the failed step above, ctrl+c was not even tried: the window check had turned false
    // once the first line was logged.
    EXPECT_EQ(desk.native->log(), (Strings{"send ctrl+a"}));
  }
  {
    // The window goes during a wait: the wait ends after that slice, not at its deadline.
    Desk desk(false);
    // True with an empty log and after send ctrl+a; the first wait line makes the size 2 and turns
    // it false.
    auto valid = [&] { return desk.native->log().size() < 2; };
    EXPECT_FALSE(perform(*desk.platform, false, kClient, "office",
                         program(R"([{"key":"Primary+A"},{"wait_ms":400},{"key":"Primary+C"}])"),
                         "auto", valid, desk.waiter()));
    // A full 400 ms would be eight slices of 50 ms. The single slice shows that the window is
    // checked between slices, and the missing ctrl+c that the program ended there.
    EXPECT_EQ(desk.native->log(), (Strings{"send ctrl+a", "wait 50ms"}));
  }
}

}  // namespace
}  // namespace corvane::actions
