// The engine over the real keypad link: Board talking to the firmware emulator on the cable
// (or behind its receiver), and the recording desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/engine.hpp"
#include "app/engine/engine_internal.hpp"
#include "app/runtime/common.hpp"
#include "base/json.hpp"
#include "tests/app/engine/engine_support.hpp"
#include "tests/fakes/fake_native.hpp"

namespace corvane::engine_test {
namespace {

using engine::Engine;
using testing::FakeDesktop;
using Lines = std::vector<std::string>;

std::uint16_t code(std::string_view action) { return *common::qmk(action, false); }

std::uint32_t bits(std::initializer_list<const char*> controls) {
  std::uint32_t mask = 0;
  for (const char* c : controls) mask |= 1u << *layouts::bit_of(c);
  return mask;
}

// What an AI client leases over a keypad holding the office defaults.
const std::uint32_t kClientMask = bits({"top1", "top3", "middle3", "middle4", "middle6", "enter"});

bool is_poll(const keypad_emulator::Report& r) {
  return r[0] == 0x08 && r[1] == 0x00 && r[2] == 0x55;
}

TEST(EngineOverBoard, AttachKeepsTheKeypadsCodesAndFlushesPendingWrites) {
  Wired w;
  w.keypad->set_code("top3", 1, code("key:Primary+Z"));  // changed by another tool
  json::Value doc = document::defaults();
  doc["bindings"]["office"] = {{"top2", "key:Primary+A"},   // what the keypad holds
                               {"top3", "key:Primary+F"},   // contradicted by the keypad
                               {"top4", "stop"},            // no key code
                               {"top5", "key:Primary+G"}};  // waiting to be written
  doc["pending"] = {{"top5", code("key:Primary+G")}};
  w.write(doc);
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually(
      [&] { return read_out(e).connected() && read_out(e).document()["pending"].empty(); }));
  const json::Value s = e.snapshot();
  EXPECT_EQ(read_out(e).document()["bindings"]["office"],
            J(R"({"top2":"key:Primary+A","top4":"stop","top5":"key:Primary+G"})"));
  EXPECT_EQ(s["layouts"]["office"]["top3"], "undo");
  EXPECT_EQ(s["revision"], 2);  // the reconciliation and the flush
  EXPECT_EQ(s["last"], "已保存到键盘");
  EXPECT_EQ(s["transport"], "USB");
  EXPECT_EQ(w.keypad->code("top3", 1), code("key:Primary+Z"));
  EXPECT_EQ(w.keypad->code("top5", 1), code("key:Primary+G"));
  EXPECT_EQ(w.keypad->writes(), 1);
  EXPECT_EQ(json::parse(w.docs.bytes()), read_out(e).document());
}

TEST(EngineOverBoard, AConnectionChosenDuringTheLayerReadIsNotUndoneByThatAttachment) {
  std::atomic<bool> searching{false}, chosen{false};
  Wired w;
  auto gate = std::make_shared<testing::Gate>();
  // The attachment over Bluetooth that follows stays in its search while the test looks.
  w.open_paired = [&searching, gate](double) -> std::unique_ptr<board::HidDevice> {
    searching = true;
    gate->wait();
    throw board::BoardError("未找到已配对的 RM40。");
  };
  w.cable->responder = [&](const keypad_emulator::Report& request,
                           const std::optional<keypad_emulator::Report>& answer)
      -> std::optional<std::vector<std::uint8_t>> {
    if (!answer) return std::nullopt;
    if (request[0] == 0x04 && !chosen.exchange(true))  // the first key of the layer read
      w.engine->command("connection", J(R"({"bluetooth":true})"));
    return std::vector<std::uint8_t>(answer->begin(), answer->end());
  };
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually([&] { return searching.load(); }));
  const json::Value s = e.snapshot();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["transport"], "");
  EXPECT_EQ(s["bluetooth"], true);
  EXPECT_EQ(s["last"], "正在连接…");
  gate->open();
}

TEST(EngineOverBoard, AnEntryChangedDuringItsWriteIsWrittenOnTheNextPass) {
  std::atomic<bool> first_write{true};
  Wired w;
  // The user binds the key again while its first code is being written.
  w.cable->responder = [&](const keypad_emulator::Report& request,
                           const std::optional<keypad_emulator::Report>& answer)
      -> std::optional<std::vector<std::uint8_t>> {
    if (!answer) return std::nullopt;
    if (request[0] == 0x05 && first_write.exchange(false))
      w.engine->command("bind",
                        J(R"({"profile":"office","key":"top2","action":"key:Primary+Shift+B"})"));
    return std::vector<std::uint8_t>(answer->begin(), answer->end());
  };
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  e.command("bind", J(R"({"profile":"office","key":"top2","action":"key:Primary+B"})"));
  EXPECT_EQ(e.snapshot()["last"], "正在自动保存到键盘");
  ASSERT_TRUE(eventually([&] { return read_out(e).document()["pending"].empty(); }));
  EXPECT_EQ(w.keypad->code("top2", 1), code("key:Primary+Shift+B"));
  EXPECT_EQ(w.keypad->writes(), 2);
  EXPECT_EQ(e.mapping("office").at("top2"), "key:Primary+Shift+B");
  EXPECT_EQ(e.snapshot()["last"], "已保存到键盘");
}

TEST(EngineOverBoard, TheStatusIsReadEveryPointSixFiveSeconds) {
  auto time = std::make_shared<clock::ManualClock>();
  std::atomic<int> statuses{0};
  Wired w(time);
  w.cable->responder = [&](const keypad_emulator::Report& request,
                           const std::optional<keypad_emulator::Report>& answer)
      -> std::optional<std::vector<std::uint8_t>> {
    if (!answer) return std::nullopt;
    if (request[0] == 0x08 && request[1] == 0x00 && request[2] == 0x53) ++statuses;
    return std::vector<std::uint8_t>(answer->begin(), answer->end());
  };
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(time->until_waiting(40ms));  // attached, first pass done, idle
  const int attached = statuses;
  for (int pass = 1; pass <= 34; ++pass) {
    time->advance(40ms);
    ASSERT_TRUE(time->until_waiting(40ms));
    // The first pass read it; each next read is due 650 ms after the last, so it falls to the
    // passes at 680 ms and at 1360 ms.
    const int expected = attached + (pass >= 17) + (pass >= 34);
    EXPECT_EQ(statuses, expected) << "pass " << pass;
  }
  EXPECT_TRUE(read_out(e).connected());
}

TEST(EngineOverBoard, AClientLeasesItsMaskAndAPressIsPerformedOnce) {
  Wired w;
  w.desktop->show(FakeDesktop::client("chatgpt"));
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually([&] { return w.keypad->lease() == kClientMask; }));
  w.keypad->press("top1");
  w.keypad->press("top1");  // held: a second press is not a new one
  w.keypad->release("top1");
  ASSERT_TRUE(eventually([&] { return e.snapshot()["last"] == "已执行 停止回答"; }));
  ASSERT_TRUE(eventually([&] { return w.keypad->queued() == 0 && read_out(e).settled(); }));
  EXPECT_EQ(w.desktop->lines(), Lines{"invoke stop"});
  EXPECT_EQ(e.snapshot()["last_key"], "top1");
  // An unleased key never reaches the computer: the keypad types its own code.
  w.keypad->tap("copy");
  EXPECT_EQ(w.keypad->typed(), std::vector<std::uint16_t>{code("key:Primary+C")});

  e.close();
  EXPECT_EQ(w.keypad->lease(), 0u);
  ASSERT_FALSE(w.cable->requests.empty());
  const keypad_emulator::Report& last = w.cable->requests.back();
  EXPECT_TRUE(is_poll(last) && last[3] == 0 && last[4] == 0 && last[5] == 0);
  EXPECT_EQ(w.desktop->closed(), 1);
}

// GET /api/state is answered with a kept text, rebuilt only when something the snapshot shows
// has changed. After each kind of change, made by a command or by one of the loops, the kept
// text must be what a fresh snapshot serializes to.
TEST(EngineOverBoard, TheKeptStateTextFollowsEveryKindOfChange) {
  Wired w;
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(
      eventually([&] { return read_out(e).connected() && e.snapshot()["permission"] == true; }));
  Foreground elevated = FakeDesktop::client("chatgpt", 7);  // a client whose keys it would lease
  elevated.elevated = true;
  struct Step {
    const char* name;
    std::function<void()> change;
    std::function<bool(const json::Value&)> seen;  // the change shows in a fresh snapshot
  };
  const std::vector<Step> steps = {
      {"a commit",
       [&] { e.command("bind", J(R"({"profile":"chatgpt","key":"top3","action":"stop"})")); },
       [](const json::Value& s) { return s["revision"] == 1; }},
      {"capture armed", [&] { e.command("capture", J(R"({"profile":"kimi"})")); },
       [](const json::Value& s) { return s["capture"] == true; }},
      {"capture cancelled", [&] { e.command("capture", J(R"({"cancel":true})")); },
       [](const json::Value& s) { return s["capture"] == false; }},
      {"a client in front", [&] { w.desktop->show(FakeDesktop::client("chatgpt")); },
       [](const json::Value& s) { return s["active"] == "chatgpt"; }},
      {"a leased key performed",
       [&] {
         EXPECT_TRUE(eventually([&] { return w.keypad->lease() == kClientMask; }));
         w.keypad->tap("top1");
       },
       [](const json::Value& s) { return s["last"] == "已执行 停止回答"; }},
      {"the permission withdrawn", [&] { w.desktop->set_accessibility(false); },
       [](const json::Value& s) { return s["permission"] == false; }},
      {"the permission back", [&] { w.desktop->set_accessibility(true); },
       [](const json::Value& s) { return s["permission"] == true; }},
      {"the keypad's own turn layer", [&] { w.keypad->set_zoom(true); },
       [](const json::Value& s) { return s["zoom"] == true; }},
      {"an elevated window in front", [&] { w.desktop->show(elevated); },
       [](const json::Value& s) {
         return s["error"] == "Windows 拒绝输入，请确认客户端与助手以同等权限运行";
       }},
      {"a keypad failure", [&] { w.cable->unplug_after(0); },
       [](const json::Value& s) { return s["connected"] == false && s["error"] != ""; }},
      {"attached again", [&] { w.cable->plug_in(); },
       [](const json::Value& s) { return s["connected"] == true; }},
      {"an office key written to the keypad",
       [&] {
         e.command("bind", J(R"({"profile":"office","key":"top2","action":"key:Primary+B"})"));
       },
       [](const json::Value& s) { return s["pending"].empty() && s["last"] == "已保存到键盘"; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::shared_ptr<const std::string> before = e.state_text();  // as a poller holds it
    step.change();
    ASSERT_TRUE(eventually([&] { return step.seen(e.snapshot()); }));
    const std::shared_ptr<const std::string> kept = e.state_text();
    EXPECT_EQ(stale_members(*kept, e.snapshot()), "");
    EXPECT_FALSE(*kept == *before) << "the step changed nothing the snapshot shows";
    // Until the next change, every caller gets that same text.
    EXPECT_EQ(e.state_text(), kept);
  }
}

TEST(EngineOverBoard, AKeypadWithoutTheLeaseActsAlone) {
  Wired w;
  w.keypad->firmware.events = keypad_emulator::Events::unhandled;
  w.desktop->show(FakeDesktop::client("chatgpt"));
  Engine& e = w.make();
  e.command("bind", J(R"({"profile":"office","key":"top2","action":"key:Primary+B"})"));
  e.start();
  ASSERT_TRUE(eventually(
      [&] { return read_out(e).connected() && read_out(e).document()["pending"].empty(); }));
  const json::Value s = e.snapshot();
  EXPECT_EQ(s["live"], false);
  EXPECT_EQ(read_out(e).mask(), 0u);
  EXPECT_EQ(w.keypad->code("top2", 1), 0x0105);  // office writes need no lease
  w.keypad->tap("top1");
  EXPECT_EQ(w.keypad->typed(), std::vector<std::uint16_t>{code("key:Esc")});
  EXPECT_EQ(s["error"], "");
}

TEST(EngineOverBoard, AnOfficeCodeForNoActionIsLeasedAndPerformsTheDefault) {
  Wired w;
  w.keypad->set_code("top4", 1, 0x7E40);
  w.desktop->show(FakeDesktop::client("office"));
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually([&] { return w.keypad->lease() == bits({"top4"}); }));
  EXPECT_EQ(e.mapping("office").at("top4"), "capture");
  w.keypad->tap("top4");
  ASSERT_TRUE(eventually([&] { return !w.desktop->lines().empty(); }));
  EXPECT_EQ(w.desktop->lines(), Lines{"shortcut Win+Shift+S"});
}

TEST(EngineOverBoard, AnUnplugWhileLeasingIsShownAndAnEditMadeMeanwhileIsWrittenOnReturn) {
  Wired w;
  w.desktop->show(FakeDesktop::client("chatgpt"));
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually([&] { return w.keypad->lease() == kClientMask; }));
  w.cable->unplug_after(0);
  ASSERT_TRUE(eventually([&] { return !read_out(e).connected(); }));
  json::Value s = e.snapshot();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["live"], false);
  EXPECT_EQ(s["transport"], "");
  EXPECT_EQ(s["error"], "RM40 通信中断，请重新连接。");
  EXPECT_EQ(read_out(e).mask(), 0u);

  e.command("bind", J(R"({"profile":"office","key":"top2","action":"key:Primary+B"})"));
  EXPECT_EQ(e.snapshot()["last"], "已保存在电脑，连接后自动同步");
  w.cable->plug_in();
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  ASSERT_TRUE(eventually([&] { return read_out(e).document()["pending"].empty(); }));
  EXPECT_EQ(w.keypad->code("top2", 1), 0x0105);
  EXPECT_EQ(e.snapshot()["error"], "");
  // The keypad now holds Primary+B where the client's layout has select_all.
  EXPECT_TRUE(eventually([&] { return w.keypad->lease() == (kClientMask | bits({"top2"})); }));
}

TEST(EngineOverBoard, AFailedWriteKeepsItsPendingEntryUntilTheNextAttachmentWritesIt) {
  Wired w;
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  w.keypad->fail_write(1, keypad_emulator::WriteFault::no_answer);
  e.command("bind", J(R"({"profile":"office","key":"top2","action":"key:Primary+B"})"));
  ASSERT_TRUE(eventually([&] { return e.snapshot()["error"] != ""; }));
  const json::Value s = e.snapshot();
  EXPECT_EQ(s["error"],
            "top2 保存未确认，请重新读取键位。RM40 应答超时或不匹配，请关闭其他改键工具。");
  EXPECT_EQ(s["pending"], J(R"(["top2"])"));
  EXPECT_EQ(json::parse(w.docs.bytes())["pending"], J(R"({"top2":261})"));
  EXPECT_EQ(w.keypad->code("top2", 1), code("key:Primary+A"));
  // After the back-off the keypad is attached again and the entry written.
  ASSERT_TRUE(eventually(
      [&] { return read_out(e).connected() && read_out(e).document()["pending"].empty(); }));
  EXPECT_EQ(w.keypad->code("top2", 1), 0x0105);
  EXPECT_EQ(w.keypad->writes(), 2);
  EXPECT_EQ(json::parse(w.docs.bytes()), read_out(e).document());
  EXPECT_EQ(e.snapshot()["error"], "");
  EXPECT_EQ(e.snapshot()["last"], "已保存到键盘");
}

// Something that happens while a chatgpt window is in front and a test holds a key or an item
// across it.
struct Change {
  const char* name;
  std::function<void(Wired&)> change;
};
const Change kAnotherWindow{"another window of the client", [](Wired& w) {
                              w.desktop->show(FakeDesktop::client("chatgpt", 2));
                              w.engine->observe();
                            }};
// The same window, the same lease: only the generation tells.
const Change kStoredDocument{
    "a stored document", [](Wired& w) { w.engine->command("enable", J(R"({"enabled":true})")); }};

// A key held when the front window, the profile, the document or the keypad changes is not
// held any more afterwards: its next press is a press.
TEST(EngineOverBoard, AKeyHeldAcrossAChangeIsPressedAnewAfterIt) {
  const Change cases[] = {
      kAnotherWindow,
      {"another profile",
       [](Wired& w) {
         w.desktop->show(FakeDesktop::client("claude"));
         w.engine->observe();
       }},
      kStoredDocument,
      {"a keypad failure",
       [](Wired& w) {
         w.cable->unplug_after(0);
         ASSERT_TRUE(eventually([&] { return !read_out(*w.engine).connected(); }));
         w.cable->plug_in();
       }},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> releases{0}, leases{0};  // before w: its engine polls until it closes
    Wired w;
    w.cable->responder = [&](const keypad_emulator::Report& request,
                             const std::optional<keypad_emulator::Report>& answer)
        -> std::optional<std::vector<std::uint8_t>> {
      if (!answer) return std::nullopt;
      if (is_poll(request)) ++((request[3] | request[4] | request[5]) == 0 ? releases : leases);
      return std::vector<std::uint8_t>(answer->begin(), answer->end());
    };
    w.desktop->show(FakeDesktop::client("chatgpt"));
    Engine& e = w.make();
    e.start();
    ASSERT_TRUE(eventually([&] { return w.keypad->lease() == kClientMask; }));
    w.keypad->press("top1");
    ASSERT_TRUE(
        eventually([&] { return w.desktop->lines().size() == 1 && read_out(e).settled(); }));
    const int released = releases;
    c.change(w);
    // The lease is given up for the change and taken anew before the key goes down again.
    ASSERT_TRUE(eventually([&] { return releases > released; }));
    const int leased = leases;
    ASSERT_TRUE(eventually([&] { return leases > leased; }));
    w.keypad->press("top1");
    EXPECT_TRUE(
        eventually([&] { return w.desktop->lines().size() == 2 && read_out(e).settled(); }, 3s));
    EXPECT_EQ(w.desktop->lines(), (Lines{"invoke stop", "invoke stop"}));
  }
}

TEST(EngineOverBoard, APressAcrossAProfileChangeIsNotPerformed) {
  std::atomic<bool> armed{false}, switched{false};
  std::atomic<int> leases_after_change{0};
  Wired w;
  // The profile changes while the poll that carries the press is on its way.
  w.cable->responder = [&](const keypad_emulator::Report& request,
                           const std::optional<keypad_emulator::Report>& answer)
      -> std::optional<std::vector<std::uint8_t>> {
    if (!answer) return std::nullopt;
    if (is_poll(request) && (request[3] | request[4] | request[5]) != 0) ++leases_after_change;
    if (is_poll(request) && (*answer)[13] > 0 && armed.exchange(false)) {
      w.desktop->show(FakeDesktop::client("claude"));
      w.engine->observe();
      leases_after_change = 0;
      switched = true;
    }
    return std::vector<std::uint8_t>(answer->begin(), answer->end());
  };
  w.desktop->show(FakeDesktop::client("chatgpt"));
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually([&] { return w.keypad->lease() == kClientMask; }));
  armed = true;
  w.keypad->press("top1");
  ASSERT_TRUE(eventually([&] { return switched.load(); }));
  EXPECT_EQ(e.active(), "claude");
  // The lease is taken anew for claude; the release then reaches a key no longer held.
  ASSERT_TRUE(eventually([&] { return leases_after_change > 1; }));
  w.keypad->release("top1");
  // The next press, in claude, is the first thing performed.
  w.keypad->tap("top3");
  ASSERT_TRUE(eventually([&] { return !w.desktop->lines().empty() && read_out(e).settled(); }));
  EXPECT_EQ(w.desktop->lines(), Lines{"invoke new_chat"});
}

// On a manual clock, so that the keypad would keep an unrenewed lease (and the presses made
// under it) for as long as the test looks.
TEST(EngineOverBoard, AChangedLeaseIsReleasedBeforeTheNextIsTaken) {
  auto time = std::make_shared<clock::ManualClock>();
  Wired w(time);
  w.desktop->show(FakeDesktop::client("chatgpt"));
  Engine& e = w.make();
  e.observe();
  e.start();
  ASSERT_TRUE(time->until_waiting(7ms));
  ASSERT_EQ(w.keypad->lease(), kClientMask);
  // A press waits in the keypad when claude comes to the front: it goes with chatgpt's lease.
  w.keypad->tap("top3");
  w.desktop->show(FakeDesktop::client("claude"));
  e.observe();
  time->advance(7ms);
  ASSERT_TRUE(time->until_waiting(7ms));
  EXPECT_EQ(w.keypad->lease(), kClientMask);
  EXPECT_EQ(w.keypad->queued(), 0u);
  // Nothing to lease in office: the keypad has its keys back at once.
  w.desktop->show(FakeDesktop::client("office"));
  e.observe();
  time->advance(7ms);
  ASSERT_TRUE(time->until_waiting(40ms));
  EXPECT_EQ(w.keypad->lease(), 0u);
  ASSERT_TRUE(eventually([&] { return read_out(e).settled(); }));
  EXPECT_EQ(w.desktop->lines(), Lines{});
}

// Behind the receiver the link is wireless: the lease is renewed every 15 ms.
TEST(EngineOverBoard, BehindTheReceiverTheTransportIs2p4GAndTheLeaseIsRenewedEvery15Ms) {
  auto time = std::make_shared<clock::ManualClock>();
  Wired w(time, keypad_emulator::Via::receiver);
  w.desktop->show(FakeDesktop::client("chatgpt"));
  Engine& e = w.make();
  e.observe();
  e.start();
  ASSERT_TRUE(time->until_waiting(15ms));
  EXPECT_EQ(w.keypad->lease(), kClientMask);
  const json::Value s = e.snapshot();
  EXPECT_EQ(s["transport"], "2.4G");
  EXPECT_EQ(s["connected"], true);
  w.desktop->show(FakeDesktop::client("office"));
  e.observe();
  time->advance(15ms);
  EXPECT_TRUE(time->until_waiting(40ms));  // nothing leased
}

TEST(EngineOverBoard, EveryOutputIsCheckedAgainstTheFrontWindow) {
  Wired w;
  w.desktop->show(FakeDesktop::client("deepseek"));
  // deepseek's stop is Esc, a pause, Esc; the window changes after the first.
  w.desktop->before_output([&](const std::string& line) {
    if (line == "shortcut Esc") w.desktop->show(FakeDesktop::client("deepseek", 2));
  });
  Engine& e = w.make();
  e.start();
  ASSERT_TRUE(eventually([&] { return w.keypad->lease() != 0; }));
  w.keypad->tap("top1");
  ASSERT_TRUE(eventually([&] { return e.snapshot()["error"] != ""; }));
  EXPECT_EQ(e.snapshot()["error"], "当前应用没有可用的操作，请检查焦点或快捷键");
  EXPECT_EQ(w.desktop->lines(), Lines{"shortcut Esc"});
}

TEST(EngineOverBoard, AnItemWaitingWhileTheWindowOrTheDocumentChangesIsDropped) {
  for (const Change& c : {kAnotherWindow, kStoredDocument}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> held{false};
    Wired w;
    auto gate = std::make_shared<testing::Gate>();
    w.desktop->before_output([&, gate](const std::string& line) {
      if (line != "invoke new_chat") return;
      held = true;
      gate->wait();
    });
    w.desktop->show(FakeDesktop::client("chatgpt"));
    Engine& e = w.make();
    e.start();
    ASSERT_TRUE(eventually([&] { return w.keypad->lease() == kClientMask; }));
    w.keypad->tap("top3");
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    w.keypad->tap("top1");
    ASSERT_TRUE(eventually([&] { return w.keypad->queued() == 0; }));
    c.change(w);
    gate->open();
    ASSERT_TRUE(eventually([&] { return read_out(e).settled(); }));
    EXPECT_EQ(w.desktop->lines(), Lines{"invoke new_chat"});
  }
}

TEST(EngineOverBoard, AFailedActionShowsItsReason) {
  Wired w;
  w.desktop->fail("invoke copy_response", "找不到复制按钮");
  w.desktop->fail("invoke focus_prompt", "");
  w.desktop->show(FakeDesktop::client("chatgpt"));
  Engine& e = w.make();
  e.command("bind", J(R"({"profile":"chatgpt","key":"top2","action":"key:Primary+L"})"));
  e.start();
  ASSERT_TRUE(eventually([&] { return w.keypad->lease() == (kClientMask | bits({"top2"})); }));
  struct Case {
    const char* control;
    const char* error;
    const char* last;
  };
  const Case cases[] = {
      {"middle4", "找不到复制按钮", "已读取键盘布局"},
      {"middle3", "当前应用没有可用的操作，请检查焦点或快捷键", "已读取键盘布局"},
      {"top1", "", "已执行 停止回答"},
      {"top2", "", "已执行 Primary+L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const std::size_t before = w.desktop->lines().size();
    w.keypad->tap(c.control);
    ASSERT_TRUE(eventually([&] {
      return w.desktop->lines().size() > before && read_out(e).settled() &&
             e.snapshot()["last_key"] == c.control;
    }));
    const json::Value s = e.snapshot();
    EXPECT_EQ(s["error"], c.error);
    EXPECT_EQ(s["last"], c.last);
  }
}

}  // namespace
}  // namespace corvane::engine_test
