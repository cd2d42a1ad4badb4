// The engine's threads in simulation mode and over the simulated keypad: the simulate command,
// the keypad loop's periods and back-off, the queue, the dispatch loop and close.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/engine.hpp"
#include "app/engine/engine_internal.hpp"
#include "app/runtime/common.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "tests/app/engine/engine_support.hpp"
#include "tests/fakes/fake_native.hpp"

namespace corvane::engine_test {
namespace {

using engine::Engine;
using test_support::message_of;

std::uint16_t code(std::string_view action, bool mac = false) { return *common::qmk(action, mac); }

void simulate(Engine& e, const std::string& body) { e.command("simulate", J(body)); }

// A started engine in simulation mode, on the real clock or a manual one.
struct Simulated {
  explicit Simulated(bool manual = false) {
    if (manual) clock = std::make_shared<clock::ManualClock>();
    engine = std::make_unique<Engine>(true, "win32", docs.path(),
                                      Engine::Parts{clock, nullptr, nullptr});
    engine->start();
    // Attached, and observed once (the simulated desktop grants the permission), so that the
    // loops' first passes are behind the test.
    EXPECT_TRUE(eventually([&] { return read_out(*engine).connected(); }));
    EXPECT_TRUE(eventually([&] { return engine->snapshot()["permission"] == true; }));
    // On a manual clock, time is moved only once the keypad loop idles in its 40 ms wait.
    if (clock) {
      EXPECT_TRUE(clock->until_waiting(40ms));
    }
  }
  ~Simulated() { engine->close(); }
  json::Value trace() { return engine->snapshot()["trace"]; }
  std::size_t count(const json::Value& entry) {
    const json::Value t = trace();
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), entry));
  }
  Documents docs;
  std::shared_ptr<clock::ManualClock> clock;
  std::unique_ptr<Engine> engine;
};

TEST(SimulatedEngine, EachProfilesProgramComesToTheFront) {
  for (const char* platform : {"win32", "darwin"}) {
    Documents docs;
    Engine e(true, platform, docs.path());
    e.attach();
    for (const layouts::App& app : layouts::APPS) {
      simulate(e, R"({"profile":")" + std::string(app.id) + R"("})");
      EXPECT_EQ(e.active(), app.id) << platform;
    }
    // The office program is a plain one; its keys act on the keypad itself.
    simulate(e, R"({"profile":"office","key":"copy"})");
    EXPECT_EQ(e.snapshot()["trace"].back(),
              J(R"(["board","copy",)" +
                std::to_string(code("copy", std::string_view(platform) == "darwin")) + "]"));
  }
}

TEST(SimulatedEngine, ALeasedKeyIsPerformedOnce) {
  Simulated sim;
  Engine& e = *sim.engine;
  simulate(e, R"({"profile":"chatgpt"})");
  EXPECT_EQ(e.active(), "chatgpt");  // the observation ran at once
  ASSERT_TRUE(eventually([&] { return e.snapshot()["mask"] != 0; }));
  simulate(e, R"({"key":"top1"})");
  ASSERT_TRUE(eventually([&] { return e.snapshot()["last"] == "已执行 停止回答"; }));
  const json::Value s = e.snapshot();
  EXPECT_EQ(s["trace"].back(), "stop");
  EXPECT_EQ(sim.count("stop"), 1u);
  EXPECT_EQ(s["last_key"], "top1");
  EXPECT_EQ(s["error"], "");
}

// The kept state text shows each output of a program as it is made, not only once the program
// has ended.
TEST(SimulatedEngine, TheKeptStateTextShowsEachOutputOfAProgramAsItIsMade) {
  Simulated sim;
  Engine& e = *sim.engine;
  const std::string program =
      R"({"version":1,"app":"chatgpt","control":"top1","name":"P","steps":[{"wait_ms":300},)"
      R"({"key":"Primary+C"},{"wait_ms":1500},{"key":"Primary+V"}]})";
  e.command("macro", json::Value{{"profile", "chatgpt"}, {"key", "top1"}, {"text", program}});
  simulate(e, R"({"profile":"chatgpt"})");
  simulate(e, R"({"key":"top1"})");
  const std::shared_ptr<const std::string> before = e.state_text();
  ASSERT_TRUE(eventually([&] { return sim.trace() == J(R"(["Primary+C"])"); }));
  EXPECT_EQ(json::parse(*e.state_text())["trace"], sim.trace());
  EXPECT_FALSE(*e.state_text() == *before);
}

TEST(SimulatedEngine, TheKeypadActsAloneOnUnleasedKeys) {
  Simulated sim;
  Engine& e = *sim.engine;
  EXPECT_EQ(e.snapshot()["mask"], 0);
  simulate(e, R"({"key":"copy"})");
  EXPECT_EQ(sim.trace().back(), J(R"(["board","copy",262])"));
  // The dial switches the keypad's own turn layer.
  simulate(e, R"({"key":"dial"})");
  EXPECT_EQ(e.snapshot()["zoom"], true);
  simulate(e, R"({"key":"cw"})");
  EXPECT_EQ(sim.trace().back(),
            J(R"(["board","zoom_cw",)" + std::to_string(code("zoom_in")) + "]"));
  simulate(e, R"({"key":"dial"})");
  EXPECT_EQ(e.snapshot()["zoom"], false);
  simulate(e, R"({"key":"cw"})");
  EXPECT_EQ(sim.trace().back(), J(R"(["board","cw",)" + std::to_string(code("vol_up")) + "]"));
}

TEST(SimulatedEngine, SimulateErrors) {
  Simulated sim;
  Engine& e = *sim.engine;
  const json::Value before = e.snapshot();
  EXPECT_EQ(message_of([&] { simulate(e, R"({"profile":"nope","key":"copy"})"); }), "应用不存在");
  EXPECT_EQ(message_of([&] { simulate(e, R"({"key":"zoom_cw"})"); }), "按键不存在");
  EXPECT_EQ(e.snapshot(), before);
  simulate(e, R"({"connected":false})");
  EXPECT_EQ(message_of([&] { simulate(e, R"({"key":"copy"})"); }), "模拟设备已断开");
}

TEST(SimulatedEngine, AnOfficeBindingIsFlushedToTheKeypad) {
  Simulated sim;
  Engine& e = *sim.engine;
  e.command("bind", J(R"({"profile":"office","key":"top2","action":"key:Primary+B"})"));
  ASSERT_TRUE(eventually([&] { return e.snapshot()["pending"].empty(); }));
  const json::Value s = e.snapshot();
  EXPECT_EQ(s["changes"], 1);
  EXPECT_EQ(s["revision"], 2);  // the bind and the flush
  EXPECT_EQ(s["last"], "已保存到键盘");
  EXPECT_EQ(e.simulated_keymap()->at("top2"), 0x0105);
  Engine second(true, "win32", sim.docs.path());
  EXPECT_EQ(second.mapping("office").at("top2"), "key:Primary+B");
  // A simulated keypad is taken to hold the stored office bindings already.
  second.attach();
  EXPECT_EQ(second.simulated_keymap()->at("top2"), 0x0105);
  EXPECT_EQ(read_out(second).mask(), 0u);
}

TEST(SimulatedEngine, TheKeyboardProgramGetsReleasesAsEvents) {
  Simulated sim;
  Engine& e = *sim.engine;
  e.command("program", J(R"({"text":"{\"kind\":\"keyboard\",\"version\":2,\"name\":\"K\",)"
                         R"(\"events\":{\"top1.up\":[{\"key\":\"Primary+C\"}]}}"})"));
  e.command("use", J(R"({"using":true})"));
  ASSERT_TRUE(eventually([&] { return e.snapshot()["mask"] == layouts::ALL_BITS; }));
  simulate(e, R"({"key":"top1"})");
  ASSERT_TRUE(eventually([&] { return e.snapshot()["last"] == "已执行 整机程序"; }));
  EXPECT_EQ(sim.trace(), J(R"(["Primary+C"])"));
  simulate(e, R"({"key":"top2"})");  // no steps for it
  ASSERT_TRUE(eventually([&] { return read_out(e).settled(); }));
  EXPECT_EQ(sim.trace(), J(R"(["Primary+C"])"));
}

TEST(SimulatedEngine, TheEngineOwnsTheDialWhileItLeasesATurn) {
  Simulated sim(true);
  Engine& e = *sim.engine;
  e.command("bind", J(R"({"profile":"chatgpt","key":"zoom_cw","action":"vol_up"})"));
  simulate(e, R"({"profile":"chatgpt"})");
  EXPECT_NE(read_out(e).mask() & (1u << 6), 0u);
  // Once the loop leases, it has taken the keypad's turn layer as the engine's.
  sim.clock->advance(40ms);
  ASSERT_TRUE(sim.clock->until_waiting(7ms));
  simulate(e, R"({"key":"dial"})");
  json::Value s = e.snapshot();
  EXPECT_EQ(s["last"], "缩放档");
  EXPECT_EQ(s["zoom"], true);
  EXPECT_TRUE(read_out(e).settled());
  simulate(e, R"({"key":"cw"})");
  ASSERT_TRUE(eventually([&] { return e.snapshot()["last_key"] == "zoom_cw"; }));
  EXPECT_EQ(sim.trace().back(), "VolumeUp");
  simulate(e, R"({"key":"dial"})");
  EXPECT_EQ(e.snapshot()["last"], "音量档");
}

// ---------------------------------------------------------------------------------------------
// The keypad loop's timing, on a manual clock

TEST(KeypadLoop, PollPeriodsFollowTheLeaseAndTheLink) {
  Simulated sim(true);
  Engine& e = *sim.engine;
  EXPECT_TRUE(sim.clock->until_waiting(40ms));  // office: nothing leased
  simulate(e, R"({"profile":"chatgpt"})");
  sim.clock->advance(40ms);
  EXPECT_TRUE(sim.clock->until_waiting(7ms));  // leasing over the cable
  e.command("connection", J(R"({"bluetooth":true})"));
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  EXPECT_TRUE(sim.clock->until_waiting(15ms));  // leasing over a wireless link
  EXPECT_EQ(e.snapshot()["transport"], "蓝牙");
}

TEST(KeypadLoop, AFailureBacksOffUntilItsTimeOrARequest) {
  Simulated sim(true);
  Engine& e = *sim.engine;
  simulate(e, R"({"connected":false})");
  sim.clock->advance(650ms);  // past the loop's wait and its next status read
  ASSERT_TRUE(eventually([&] { return !read_out(e).connected(); }));
  json::Value s = e.snapshot();
  EXPECT_EQ(s["error"], "模拟设备已断开");
  EXPECT_EQ(s["live"], false);
  ASSERT_TRUE(sim.clock->until_waiting(1200ms));
  simulate(e, R"({"connected":true})");
  sim.clock->advance(1199ms);
  EXPECT_FALSE(read_out(e).connected());
  EXPECT_TRUE(sim.clock->until_waiting(1200ms, 0ms));
  sim.clock->advance(1ms);
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  EXPECT_EQ(e.snapshot()["error"], "");

  // Over Bluetooth the back-off is 4 s; a connection command ends it at once.
  e.command("connection", J(R"({"bluetooth":true})"));
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  ASSERT_TRUE(sim.clock->until_waiting(40ms));
  simulate(e, R"({"connected":false})");
  sim.clock->advance(650ms);
  ASSERT_TRUE(sim.clock->until_waiting(4s));
  simulate(e, R"({"connected":true})");
  e.command("connection", J(R"({"bluetooth":false})"));
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  EXPECT_EQ(e.snapshot()["transport"], "USB");
}

// ---------------------------------------------------------------------------------------------
// The foreground loop

TEST(ForegroundLoop, AFailedQueryShowsItsTextAndTheLoopGoesOn) {
  Rig rig;
  Engine& e = *rig.engine;
  auto failing = std::make_shared<std::atomic<bool>>(true);
  rig.desktop->on_foreground([failing] {
    if (*failing) throw Error("无法读取前台窗口");
  });
  e.start();
  ASSERT_TRUE(eventually([&] { return e.snapshot()["error"] == "无法读取前台窗口"; }));
  EXPECT_EQ(e.active(), "office");
  *failing = false;
  rig.desktop->show(testing::FakeDesktop::client("claude"));
  EXPECT_TRUE(eventually([&] { return e.active() == "claude"; }));
  e.close();
}

// ---------------------------------------------------------------------------------------------
// Queue and dispatch

TEST(Dispatch, TheQueueHoldsFortyEightAndOldItemsAreDropped) {
  Simulated sim(true);
  Engine& e = *sim.engine;
  simulate(e, R"({"profile":"deepseek"})");
  sim.clock->advance(40ms);
  ASSERT_TRUE(sim.clock->until_waiting(7ms));
  // deepseek's stop is Esc, 65 ms, Esc: the dispatch loop is held in that wait.
  simulate(e, R"({"key":"top1"})");
  ASSERT_TRUE(sim.clock->until_waiting(65ms));
  for (int i = 0; i < 48; ++i) simulate(e, R"({"key":"top1"})");
  EXPECT_EQ(e.snapshot()["error"], "");
  simulate(e, R"({"key":"top1"})");
  EXPECT_EQ(e.snapshot()["error"], "操作过快，请稍后重试");
  // After more than a second every waiting item is too old.
  sim.clock->advance(1001ms);
  ASSERT_TRUE(eventually([&] { return read_out(e).settled(); }));
  EXPECT_EQ(sim.trace(), J(R"(["Esc","Esc"])"));
}

// ---------------------------------------------------------------------------------------------
// Close

// A keypad whose connect never returns until opened.
class HangingBoard final : public board::Connection {
 public:
  explicit HangingBoard(std::shared_ptr<testing::Gate> gate) : gate_(std::move(gate)) {}
  std::atomic<bool> entered{false};
  board::Status connect(bool) override {
    entered = true;
    gate_->wait(std::chrono::seconds(30));
    throw board::BoardError("RM40 未连接。");
  }
  board::Status status() override { return {}; }
  board::Keymap read_layout() override { return {}; }
  int save_layout(const board::Keymap&) override { return 0; }
  std::vector<board::Event> poll(std::int64_t) override { return {}; }
  void close() override {}
  std::optional<int> link() const override { return std::nullopt; }

 private:
  std::shared_ptr<testing::Gate> gate_;
};

TEST(EngineClose, ClosesTheDesktopOnceEveryLoopEnded) {
  Rig rig;
  rig.engine->start();
  ASSERT_TRUE(eventually([&] { return read_out(*rig.engine).connected(); }));
  rig.engine->close();
  rig.engine->close();
  EXPECT_EQ(rig.desktop->closed(), 1);
  EXPECT_EQ(rig.keypad->mask(), 0);
}

TEST(EngineClose, HungLoopsAreLeftBehindAndTheDesktopStaysOpen) {
  auto gate = std::make_shared<testing::Gate>();
  auto desktop = std::make_shared<testing::FakeDesktop>();
  auto observing = std::make_shared<std::atomic<bool>>(false);
  desktop->on_foreground([gate, observing] {
    *observing = true;
    gate->wait(std::chrono::seconds(30));
  });
  auto keypad = std::make_shared<HangingBoard>(gate);
  Documents docs;
  {
    Engine e(false, "win32", docs.path(), Engine::Parts{nullptr, keypad, desktop});
    e.start();
    ASSERT_TRUE(eventually([&] { return observing->load() && keypad->entered.load(); }));
    const auto began = std::chrono::steady_clock::now();
    e.close();
    // Two loops hang, each given 1.4 s; the bound is what close may take at all.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4200ms + 1s);
    EXPECT_EQ(desktop->closed(), 0);
  }
  gate->open();  // the loops left behind end on their own and let go of the desktop
  EXPECT_TRUE(eventually([&] { return desktop.use_count() == 1; }));
}

}  // namespace
}  // namespace corvane::engine_test
