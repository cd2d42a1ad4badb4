/*
 * Drives DesktopPlatform against a scripted FakeNative and checks what calls return, what they
 * leave in last_error and what reaches the native layer. Actions such as send_shortcut and invoke
 * write last_error, while queries such as foreground and chat_surface leave it alone. chat_surface
 * answers from a cache at once and refreshes it on another thread, so the tests hold that query
 * with a Gate, move time through ManualClock and call wait_for_refresh before they look at the new
 * answer. Gates and flags captured by surface callbacks are held by shared_ptr, because a query
 * can outlive the platform that started it.
 */
#include "app/runtime/platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "tests/fakes/fake_native.hpp"

namespace corvane::platform {
namespace {

using corvane::testing::FakeNative;
using corvane::testing::Gate;
using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

// The common target. Tests copy it and change window to 8 or 9, or pid to 43, to get what counts
// as a different window.
const Foreground kClient{"chatgpt.exe", "ChatGPT", "C:\\ChatGPT.exe", 42, 7};

// A monotonic clock the test moves by hand.
struct ManualClock {
  // Shared so that copies held by clock() and by a query callback move together, and atomic
  // because a query on another thread may advance it. It starts at 10,000 ms, the t=10.0 of the
  // timing notes below.
  std::shared_ptr<std::atomic<long long>> ms = std::make_shared<std::atomic<long long>>(10'000);
  DesktopPlatform::Clock clock() const {
    // Captures the pointer instead of this, so the closure needs no live ManualClock, yet a later
    // set() still shows through it.
    return [ms = ms] { return std::chrono::steady_clock::time_point(milliseconds(ms->load())); };
  }
  void set(long long value) { ms->store(value); }
};

// Waits (bounded) until the fake has seen count surface queries.
bool queried(const FakeNative& native, int count) {
  // The query starts on another thread, so chat_surface having returned does not mean the layer
  // has been entered. 1000 rounds of 5 ms bound the wait at about five seconds.
  for (int i = 0; i < 1000 && native.surface_queries.load() < count; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  // Loaded again after the loop, so a query that arrives during the last sleep still counts.
  return native.surface_queries.load() >= count;
}

// elevation_notice maps the previous foreground, the new one, the lease result and the standing
// notice to the next notice. The told flag marks that the refusal was already shown for this
// window, which is why it is neither repeated for the same window nor left standing for the next
// one.
TEST(Elevation, SaysSoOncePerElevatedForegroundWhoseLeaseItRefusedUntilAnotherComesUp) {
  Foreground client = kClient;
  Foreground elevated = kClient;
  elevated.window = 9;
  elevated.elevated = true;
  Foreground elevated_too = elevated;
  // Only pid differs from elevated, window stays 9: a new process alone must make the notice
  // appear again.
  elevated_too.pid = 43;
  const std::string refused = "Windows 拒绝输入，请确认客户端与助手以同等权限运行";
  struct Case {
    const char* name;
    Foreground before, now;
    bool lease_refused;  // the engine would lease keys of now but for its rights
    // current stands before the call and after must come back. With elevated twice, {"", true}
    // stays {"", true} because the text was already shown and then cleared by an action; with
    // elevated_too as the new window the same start gives {refused, true}.
    ElevationNotice current, after;
  };
  const Case cases[] = {
      {"new elevated window", client, elevated, true, {"", false}, {refused, true}},
      {"replaces another error",
       client,
       elevated,
       true,
       {"找不到停止按钮", false},
       {refused, true}},
      {"nothing leased: not said", client, elevated, false, {"", false}, {"", false}},
      {"nothing leased: another error stays",
       client,
       elevated,
       false,
       {"找不到停止按钮", false},
       {"找不到停止按钮", false}},
      {"said once a lease is refused", elevated, elevated, true, {"", false}, {refused, true}},
      {"shown once: an action cleared it", elevated, elevated, true, {"", true}, {"", true}},
      {"shown once: another error stays",
       elevated,
       elevated,
       true,
       {"找不到停止按钮", true},
       {"找不到停止按钮", true}},
      {"another elevated window says it again",
       elevated,
       elevated_too,
       true,
       {"", true},
       {refused, true}},
      {"another elevated window leasing nothing clears it",
       elevated,
       elevated_too,
       false,
       {refused, true},
       {"", false}},
      {"cleared when another window comes up",
       elevated,
       client,
       false,
       {refused, true},
       {"", false}},
      {"cleared for nothing in front", elevated, Foreground{}, false, {refused, true}, {"", false}},
      {"another error is not cleared",
       elevated,
       client,
       false,
       {"找不到停止按钮", true},
       {"找不到停止按钮", false}},
      // The same sentence from a partly refused shortcut is not this rule's to clear.
      {"a refused send's text stays",
       client,
       Foreground{},
       false,
       {refused, false},
       {refused, false}},
      {"ordinary window", Foreground{}, client, false, {"", false}, {"", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ElevationNotice after = elevation_notice(c.before, c.now, c.lease_refused, c.current);
    EXPECT_EQ(after.error, c.after.error);
    // Checked apart from the text because {refused, false} and {refused, true} read alike, yet
    // only the second is cleared when another window comes up.
    EXPECT_EQ(after.told, c.after.told);
  }
}

TEST(PlatformWithoutNativeLayer, AnswersEmptyAndRefusesActions) {
  // With a null layer the queries must give empty answers and the actions must fail with a text,
  // none of them reaching through the pointer.
  DesktopPlatform p(nullptr, false);
  EXPECT_EQ(p.foreground(), Foreground{});
  EXPECT_EQ(p.permissions(), (Permissions{{"accessibility", false}}));
  EXPECT_EQ(p.permissions(true), (Permissions{{"accessibility", false}}));
  EXPECT_FALSE(p.in_text(kClient));
  EXPECT_EQ(p.chat_surface(kClient), std::nullopt);

  EXPECT_FALSE(p.send_shortcut(kClient, "Primary+N"));
  EXPECT_EQ(p.last_error, "此系统暂未支持");
  // The next call expects the same sentence, so it is cleared by hand to prove that each action
  // writes it anew.
  p.last_error.clear();
  EXPECT_FALSE(p.send_binding(kClient, "Esc"));
  EXPECT_EQ(p.last_error, "此系统暂未支持");
  p.last_error.clear();
  EXPECT_FALSE(p.invoke(kClient, "stop"));
  EXPECT_EQ(p.last_error, "此系统暂未支持");
  p.last_error.clear();
  EXPECT_FALSE(p.tile_window(kClient, "left"));
  EXPECT_EQ(p.last_error, "此系统暂未支持");
  p.last_error.clear();
  EXPECT_EQ(p.think_level(kClient, "chatgpt", "deep"), "error");
  EXPECT_EQ(p.last_error, "此系统暂未支持");
  // insert_newline has a message of its own, so the text left by think_level cannot pass for it
  // and needs no clearing.
  EXPECT_FALSE(p.insert_newline(kClient));
  EXPECT_EQ(p.last_error, "当前平台需要与客户端一致的换行设置");
  p.close();  // nothing to close, and no failure

  // Parsing comes before the missing layer.
  EXPECT_FALSE(p.send_shortcut(kClient, "Primary+Nope"));
  // The message quotes the key in lower case, so Nope is reported as nope.
  EXPECT_EQ(p.last_error, "未知按键 nope");
  EXPECT_FALSE(p.send_shortcut(kClient, "fn"));
  EXPECT_EQ(p.last_error, "Fn / 地球键需要 Corvane 主控直接发送按下与松开");
}

struct SendCase {
  const char* name;
  bool mac;
  bool binding;  // send_binding rather than send_shortcut
  const char* text;
  const char* failure;  // scripted native failure of the expected line, or nullptr
  bool result;
  // Expected last_error after the call, empty when the send succeeds.
  std::string error;
  // Expected log of the fake, in order. Empty means the text was refused before the layer was
  // called.
  Strings calls;
};

// googletest finds this by argument lookup and prints the case name in failures in place of the
// raw bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class PlatformSend : public ::testing::TestWithParam<SendCase> {};

TEST_P(PlatformSend, ParsesThenSends) {
  const SendCase& c = GetParam();
  auto native = std::make_shared<FakeNative>();
  // Failures are looked up by the line the call logs, so a case can script one only if it also
  // expects a call: "send esc" is both the key of the failure and the logged line.
  if (c.failure && !c.calls.empty()) native->failures[c.calls.front()] = c.failure;
  DesktopPlatform p(native, c.mac);
  // A leftover error makes both outcomes visible: success has to empty it and failure has to
  // replace it.
  p.last_error = "前一次失败";
  const bool sent = c.binding ? p.send_binding(kClient, c.text) : p.send_shortcut(kClient, c.text);
  EXPECT_EQ(sent, c.result);
  EXPECT_EQ(p.last_error, c.error);
  EXPECT_EQ(native->log(), c.calls);
}

// Shared by the three Fn spellings, which differ in case, system and entry point but must all stop
// before the native layer.
const std::string kFn = "Fn / 地球键需要 Corvane 主控直接发送按下与松开";

// Primary turns into ctrl on Windows and cmd on macOS. A binding has its own native call only on
// macOS, where Primary+A logs "bind cmd+a"; on Windows it logs "send ctrl+a" like a shortcut. The
// name also becomes part of the test name, so googletest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformSend,
    ::testing::Values(
        SendCase{"WindowsPrimary",
                 false,
                 false,
                 "Primary+Shift+S",
                 nullptr,
                 true,
                 "",
                 {"send ctrl+shift+s"}},
        SendCase{
            "MacPrimary", true, false, "Primary+Shift+S", nullptr, true, "", {"send cmd+shift+s"}},
        SendCase{"MacBindingFlag", true, true, "Primary+A", nullptr, true, "", {"bind cmd+a"}},
        SendCase{"WindowsBindingLikeShortcut",
                 false,
                 true,
                 "Primary+A",
                 nullptr,
                 true,
                 "",
                 {"send ctrl+a"}},
        SendCase{"ModifierOrderKept",
                 false,
                 false,
                 "Alt+Ctrl+Delete",
                 nullptr,
                 true,
                 "",
                 {"send alt+ctrl+delete"}},
        SendCase{"FnLower", false, false, "fn", nullptr, false, kFn, {}},
        SendCase{"FnUpperOnMac", true, true, "FN", nullptr, false, kFn, {}},
        SendCase{"FnMixed", false, true, "fN", nullptr, false, kFn, {}},
        // Blanks are not removed for the Fn test, so the grammar answers.
        SendCase{"FnWithBlank", false, false, " fn", nullptr, false, "未知按键 fn", {}},
        SendCase{"UnknownKey", false, false, "Ctrl+Nope", nullptr, false, "未知按键 nope", {}},
        SendCase{
            "UnknownModifier", false, false, "Hyper+A", nullptr, false, "未知修饰键 hyper", {}},
        SendCase{"Empty", false, true, "", nullptr, false, "请输入快捷键，例如 CmdOrCtrl+N", {}},
        SendCase{"NativeFailure",
                 false,
                 false,
                 "Esc",
                 "无法发送按键",
                 false,
                 "无法发送按键",
                 {"send esc"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformActions, CopyTheNativeErrorAndClearItOnSuccess) {
  auto native = std::make_shared<FakeNative>();
  // Keyed by action and argument, so "invoke stop" fails while "invoke new_chat" on the same
  // platform succeeds and shows the clearing.
  native->failures = {{"invoke stop", "找不到停止按钮"},
                      {"tile left", "窗口无法移动"},
                      {"think claude deep", "找不到模型菜单"},
                      {"newline", "无法换行"}};
  // insert_newline reaches the layer only if the layer offers it; otherwise the scripted newline
  // failure would be hidden by the unsupported message.
  native->newline_offered = true;
  DesktopPlatform p(native, false);

  EXPECT_FALSE(p.invoke(kClient, "stop"));
  EXPECT_EQ(p.last_error, "找不到停止按钮");
  EXPECT_TRUE(p.invoke(kClient, "new_chat"));
  EXPECT_EQ(p.last_error, "");

  EXPECT_FALSE(p.tile_window(kClient, "left"));
  EXPECT_EQ(p.last_error, "窗口无法移动");
  EXPECT_TRUE(p.tile_window(kClient, "right"));
  EXPECT_EQ(p.last_error, "");

  EXPECT_EQ(p.think_level(kClient, "claude", "deep"), "error");
  EXPECT_EQ(p.last_error, "找不到模型菜单");
  // A fallback is a result and not a failure: think_level hands the layer's word back and
  // last_error ends empty.
  native->think_answer = "fallback";
  EXPECT_EQ(p.think_level(kClient, "grok", "fast"), "fallback");
  EXPECT_EQ(p.last_error, "");

  EXPECT_FALSE(p.insert_newline(kClient));
  EXPECT_EQ(p.last_error, "无法换行");
  // Dropping the script lets the very same call succeed, so its earlier error text must disappear.
  native->failures.clear();
  EXPECT_TRUE(p.insert_newline(kClient));
  EXPECT_EQ(p.last_error, "");

  // Failed calls are logged too, which is why newline appears twice.
  EXPECT_EQ(native->log(), (Strings{"invoke stop", "invoke new_chat", "tile left", "tile right",
                                    "think claude deep", "think grok fast", "newline", "newline"}));
}

TEST(PlatformActions, AQueryBetweenAnActionAndItsReasonCannotReplaceIt) {
  // A failed invoke, and while it returns, a chat-surface refresh for the window that has just
  // come to the front fails with its own text.
  auto native = std::make_shared<FakeNative>();
  native->failures = {{"invoke stop", "当前窗口未提供可确认的操作控件"}};
  native->surface_failure = "前台窗口已切换";
  DesktopPlatform p(native, false);
  Foreground other = kClient;
  other.window = 8;
  bool refreshed = false;
  // The hook runs inside the action. It can capture locals by reference because it is used only
  // while this test body is running.
  native->during = [&] {
    if (refreshed) return;
    p.chat_surface(other);
    // Waiting here forces the failing query to end before invoke returns. Without the wait the two
    // errors would race and the test could pass by luck.
    refreshed = p.wait_for_refresh(milliseconds(5000));
  };

  EXPECT_FALSE(p.invoke(kClient, "stop"));
  // If the hook had not run or the refresh had not ended, the last_error check would prove
  // nothing, so the test stops here.
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(native->latest_failure(), "前台窗口已切换");  // the query did run in between
  EXPECT_EQ(p.last_error, "当前窗口未提供可确认的操作控件");

  // The reverse case: the action succeeds while a query fails. The cache now belongs to the other
  // window, so asking for kClient starts a query at once without waiting for an interval.
  native->during = [&] {
    p.chat_surface(kClient);
    p.wait_for_refresh(milliseconds(5000));
  };
  EXPECT_TRUE(p.tile_window(kClient, "left"));
  EXPECT_EQ(p.last_error, "");
}

TEST(PlatformActions, CloseWaitsForARunningQueryAndStartsNoOther) {
  auto native = std::make_shared<FakeNative>();
  auto gate = std::make_shared<Gate>();
  // Stays -1 if the query never gets past the gate. 0 means the layer was still open when the
  // query went on, 1 that close had already run under it.
  auto closed_under_query = std::make_shared<std::atomic<int>>(-1);
  // A raw pointer, since the fake owns this callback and a shared_ptr to itself inside it would
  // form a cycle that never frees it.
  FakeNative* layer = native.get();
  native->surface = [gate, closed_under_query, layer](const Foreground&) -> std::optional<bool> {
    gate->wait();
    *closed_under_query = layer->closed.load();
    return true;
  };
  ManualClock clock;
  DesktopPlatform p(native, false, clock.clock());
  p.chat_surface(kClient);
  // The query must already be inside the layer, or close would have nothing to wait for and the
  // test would miss its subject.
  ASSERT_TRUE(queried(*native, 1));

  // close blocks until the query ends, and the query ends only when this thread opens the gate, so
  // close needs a thread of its own.
  std::thread closing([&] { p.close(); });
  // Give close the time to get ahead of the query (a close that did not wait would have closed
  // the layer by then); the query then ends well inside the bound.
  std::this_thread::sleep_for(milliseconds(50));
  gate->open();
  closing.join();
  EXPECT_EQ(closed_under_query->load(), 0);
  EXPECT_EQ(native->closed.load(), 1);

  // 50 seconds after the start, so a refresh would be long due if the platform were still open.
  clock.set(60'000);
  EXPECT_EQ(p.chat_surface(kClient), true);  // the cached answer, but no new query
  // A zero timeout only asks whether a query is running; true means none is.
  EXPECT_TRUE(p.wait_for_refresh(milliseconds(0)));
  EXPECT_EQ(native->surface_queries.load(), 1);
}

TEST(PlatformActions, CloseGivesUpOnAHungQuery) {
  auto native = std::make_shared<FakeNative>();
  auto gate = std::make_shared<Gate>();
  native->surface = [gate](const Foreground&) -> std::optional<bool> {
    gate->wait();
    return true;
  };
  DesktopPlatform p(native, false);
  p.chat_surface(kClient);
  ASSERT_TRUE(queried(*native, 1));
  p.close();  // returns after the bound although the query still runs
  // The layer is closed even though a query is still inside it, so a layer has to bear that
  // overlap once the bound has passed.
  EXPECT_EQ(native->closed.load(), 1);
  EXPECT_FALSE(p.wait_for_refresh(milliseconds(0)));
  // Lets the held thread finish before the test ends. The platform can still report that end after
  // close.
  gate->open();
  EXPECT_TRUE(p.wait_for_refresh(milliseconds(5000)));
}

TEST(PlatformActions, AbsentCapabilitiesAreNotCalled) {
  auto native = std::make_shared<FakeNative>();
  // Each flag tells the facade that the layer lacks the operation. The facade must then answer by
  // itself, and the empty log below proves that it did.
  native->tile_offered = native->think_offered = native->newline_offered = false;
  native->close_offered = false;
  native->think_answer = "fallback";  // never reached: no fallback without the operation
  DesktopPlatform p(native, false);

  EXPECT_FALSE(p.tile_window(kClient, "fill"));
  EXPECT_EQ(p.last_error, "此系统暂未支持");
  p.last_error.clear();
  EXPECT_EQ(p.think_level(kClient, "kimi", "auto"), "error");
  EXPECT_EQ(p.last_error, "此系统暂未支持");
  EXPECT_FALSE(p.insert_newline(kClient));
  EXPECT_EQ(p.last_error, "当前平台需要与客户端一致的换行设置");
  p.close();
  EXPECT_EQ(native->closed.load(), 0);
  EXPECT_TRUE(native->log().empty());

  // close looks at the offer on each call, so an earlier close that found nothing to call does not
  // use up this one.
  native->close_offered = true;
  p.close();
  EXPECT_EQ(native->closed.load(), 1);
}

// Errors that the native layer raises reach the caller as they are (chat_surface alone
// absorbs them).
TEST(PlatformErrors, NativeErrorsPassThrough) {
  auto native = std::make_shared<FakeNative>();
  native->newline_offered = true;
  // Unlike failures, which come back as a reported error, these are thrown from the call whose log
  // line or name matches.
  native->raises = {
      {"send cmd+a", "发送失败"}, {"bind cmd+b", "绑定失败"},      {"invoke stop", "调用失败"},
      {"tile left", "平铺失败"},  {"think kimi deep", "思考失败"}, {"newline", "换行失败"},
      {"foreground", "前台失败"}, {"permissions", "权限失败"},     {"in_text", "输入框失败"}};
  DesktopPlatform p(native, true);  // on macOS, so a binding reaches the layer as one
  struct Case {
    const char* text;
    // Return values are dropped, since only the exception counts here.
    std::function<void()> call;
  } cases[] = {
      {"发送失败", [&] { p.send_shortcut(kClient, "Primary+A"); }},
      {"绑定失败", [&] { p.send_binding(kClient, "Primary+B"); }},
      {"调用失败", [&] { p.invoke(kClient, "stop"); }},
      {"平铺失败", [&] { p.tile_window(kClient, "left"); }},
      {"思考失败", [&] { p.think_level(kClient, "kimi", "deep"); }},
      {"换行失败", [&] { p.insert_newline(kClient); }},
      {"前台失败", [&] { p.foreground(); }},
      {"权限失败", [&] { p.permissions(true); }},
      {"输入框失败", [&] { p.in_text(kClient); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Caught by hand so that the text can be compared as well as the type. An exception of another
    // type leaves the test body and fails the test.
    try {
      c.call();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "nothing raised";
    } catch (const IoError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(PlatformQueries, PassThroughWithoutTouchingLastError) {
  auto native = std::make_shared<FakeNative>();
  native->front = kClient;
  native->accessibility = true;
  native->text_field = true;
  native->surface = [](const Foreground&) -> std::optional<bool> {
    throw std::runtime_error("boom");
  };
  DesktopPlatform p(native, false);
  // A leftover text shows that queries neither clear last_error on success nor overwrite it on
  // failure.
  p.last_error = "上一次的失败";
  EXPECT_EQ(p.foreground(), kClient);
  EXPECT_EQ(p.permissions(true), (Permissions{{"accessibility", true}}));
  EXPECT_TRUE(p.in_text(kClient));
  // This none means that nothing is cached yet. The one after the wait is the outcome of the
  // failed query: the exception was absorbed on the way.
  EXPECT_EQ(p.chat_surface(kClient), std::nullopt);
  ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
  EXPECT_EQ(p.chat_surface(kClient), std::nullopt);
  EXPECT_EQ(p.last_error, "上一次的失败");
}

TEST(PlatformSurface, SlowQueryNeverDelaysTheCaller) {
  auto native = std::make_shared<FakeNative>();
  auto gate = std::make_shared<Gate>();
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  native->surface = [gate, stalled](const Foreground&) -> std::optional<bool> {
    // Only a caller that waited for the query would let the gate time out.
    if (!gate->wait()) *stalled = true;
    return true;
  };
  ManualClock clock;
  DesktopPlatform p(native, false, clock.clock());

  EXPECT_EQ(p.chat_surface(kClient), std::nullopt);
  ASSERT_TRUE(queried(*native, 1));
  clock.set(20'000);  // long past the interval, but the query still runs
  // The interval has passed, but only one query may run at a time, so this call returns none and
  // starts nothing. The count of 1 at the end confirms it.
  EXPECT_EQ(p.chat_surface(kClient), std::nullopt);
  EXPECT_FALSE(*stalled);
  gate->open();
  ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
  // The query ended with the clock at 20,000 and the interval counts from there, so this call is
  // served from the cache without a second query.
  EXPECT_EQ(p.chat_surface(kClient), true);
  EXPECT_FALSE(*stalled);
  EXPECT_EQ(native->surface_queries.load(), 1);
}

TEST(PlatformSurface, RefreshesASteadyWindowAtMostEveryInterval) {
  auto native = std::make_shared<FakeNative>();
  ManualClock clock;
  // The test expects two queries. The third answer keeps an unwanted extra one inside the vector,
  // so it shows up as a wrong count and not as a bad index.
  auto answers = std::make_shared<std::vector<std::optional<bool>>>(
      std::vector<std::optional<bool>>{true, false, true});
  auto index = std::make_shared<std::atomic<int>>(0);
  // A copy of the shared counter, so the callback moves the same clock that the platform reads.
  auto ms = clock.ms;
  native->surface = [answers, index, ms](const Foreground&) {
    ms->fetch_add(1000);  // the query itself takes a second
    return (*answers)[index->fetch_add(1)];
  };
  DesktopPlatform p(native, false, clock.clock());

  EXPECT_EQ(p.chat_surface(kClient), std::nullopt);  // t=10.0, query until 11.0
  ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
  // The interval counts from the end of the query.
  clock.set(11'649);
  EXPECT_EQ(p.chat_surface(kClient), true);
  // Lets a wrongly started query finish before the count is read; otherwise it might not have been
  // counted yet.
  ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
  EXPECT_EQ(native->surface_queries.load(), 1);
  // An age of exactly 650 ms is enough. The call still returns the old true, and the query it
  // starts moves the clock on to 12,650.
  clock.set(11'650);
  EXPECT_EQ(p.chat_surface(kClient), true);
  ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
  EXPECT_EQ(native->surface_queries.load(), 2);
  // Asked at 12,650, just as the second query ended, so the new false is fresh and no third query
  // follows.
  EXPECT_EQ(p.chat_surface(kClient), false);  // a code mode now
  ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
  EXPECT_EQ(native->surface_queries.load(), 2);
}

TEST(PlatformSurface, ResultForAnOldWindowIsDropped) {
  // The cache is keyed by process and window: either one changing is another window.
  Foreground other_window = kClient, other_process = kClient;
  other_window.window = 8;
  other_process.pid = 43;
  for (const Foreground& other : {other_window, other_process}) {
    SCOPED_TRACE("pid " + std::to_string(other.pid) + " window " + std::to_string(other.window));
    auto native = std::make_shared<FakeNative>();
    // Shared with the callback because the last call in this loop starts a query that may still be
    // running when the platform goes away.
    auto gate = std::make_shared<Gate>();
    native->surface = [gate](const Foreground& t) -> std::optional<bool> {
      // Only the first window blocks and answers true, so a true seen for the other window could
      // come from nothing but the stale query.
      if (t == kClient) {
        gate->wait();
        return true;
      }
      return false;
    };
    ManualClock clock;
    DesktopPlatform p(native, false, clock.clock());

    EXPECT_EQ(p.chat_surface(kClient), std::nullopt);
    ASSERT_TRUE(queried(*native, 1));
    // Another window while the old query runs: none, and no second query at the same time.
    EXPECT_EQ(p.chat_surface(other), std::nullopt);
    EXPECT_EQ(native->surface_queries.load(), 1);
    gate->open();
    ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
    // The old window's true was not kept; this call starts the new window's own query.
    EXPECT_EQ(p.chat_surface(other), std::nullopt);
    ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
    EXPECT_EQ(native->surface_queries.load(), 2);
    EXPECT_EQ(p.chat_surface(other), false);
    // Back to the first window: it starts from none again.
    EXPECT_EQ(p.chat_surface(kClient), std::nullopt);
  }
}

TEST(PlatformSurface, FailedOrUncertainQueryReplacesAnEarlierAnswer) {
  struct Failure {
    const char* name;
    std::function<std::optional<bool>()> query;
  };
  // The ways in which a query can end without a yes or no: an empty answer, or exceptions from the
  // standard library and from this code base.
  const std::vector<Failure> failures = {
      {"none", [] { return std::optional<bool>(); }},
      {"runtime", []() -> std::optional<bool> { throw std::runtime_error("x"); }},
      {"os", []() -> std::optional<bool> { throw IoError("拒绝访问。"); }},
      {"value", []() -> std::optional<bool> { throw std::invalid_argument("x"); }},
      {"validation", []() -> std::optional<bool> { throw ValidationError("x"); }},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    auto native = std::make_shared<FakeNative>();
    // exchange returns the previous value, so just the first query answers true and later ones run
    // the failing function.
    auto first = std::make_shared<std::atomic<bool>>(true);
    native->surface = [first, query = f.query](const Foreground&) -> std::optional<bool> {
      if (first->exchange(false)) return true;
      return query();
    };
    ManualClock clock;
    DesktopPlatform p(native, false, clock.clock());
    p.chat_surface(kClient);
    ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
    clock.set(20'000);
    // The refresh is due, but the call still gives the old answer while the new query runs in the
    // background.
    EXPECT_EQ(p.chat_surface(kClient), true);
    ASSERT_TRUE(p.wait_for_refresh(milliseconds(5000)));
    // A failed query overwrites the cached true with none, so a caller does not go on acting on an
    // answer that can no longer be confirmed.
    EXPECT_EQ(p.chat_surface(kClient), std::nullopt);
  }
}

TEST(PlatformSurface, AbsentTargetIsNeverQueried) {
  auto native = std::make_shared<FakeNative>();
  native->surface = [](const Foreground&) { return std::optional<bool>(true); };
  DesktopPlatform p(native, false);
  Foreground gone = kClient;
  // Name, path and window are still filled in: a pid of 0 alone marks the target as absent.
  gone.pid = 0;
  EXPECT_EQ(p.chat_surface(gone), std::nullopt);
  EXPECT_EQ(p.chat_surface(Foreground{}), std::nullopt);
  EXPECT_TRUE(p.wait_for_refresh(milliseconds(0)));
  EXPECT_EQ(native->surface_queries.load(), 0);
}

TEST(PlatformSurface, DestructionLeavesAStuckQueryBehind) {
  auto native = std::make_shared<FakeNative>();
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  native->surface = [gate, finished](const Foreground&) -> std::optional<bool> {
    gate->wait();
    *finished = true;
    return true;
  };
  {
    // The inner scope destroys the platform while the gate is still shut. Its destructor must
    // return although the query has not.
    DesktopPlatform p(native, false);
    p.chat_surface(kClient);
    ASSERT_TRUE(queried(*native, 1));
  }
  // The facade is gone while its query still runs; finishing it must touch nothing freed.
  EXPECT_FALSE(*finished);
  gate->open();
  // wait_for_refresh went away with the platform, so the flag is polled for up to about five
  // seconds.
  for (int i = 0; i < 1000 && !*finished; ++i) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(*finished);
}

}  // namespace
}  // namespace corvane::platform
