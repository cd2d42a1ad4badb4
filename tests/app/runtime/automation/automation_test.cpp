// The UI-automation worker client: its protocol against a stand-in worker program
// (fake_worker.cpp) through the process API, its requests and answers, and the slider procedure
// against a scripted slider.

#include "app/runtime/automation/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/think_levels.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/os.hpp"
#include "base/text.hpp"
#include "tests/fakes/fake_input.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::automation {
namespace {

using namespace std::chrono_literals;
using platform::Outcome;

Foreground window(std::uint64_t handle) {
  return {"client.exe", "client", "C:\\client.exe", 42, handle};
}

using testing::FakeInput;

// The client's own failure sentences.
constexpr char kNoControl[] = "当前窗口未提供可确认的操作控件";
constexpr char kMoved[] = "前台窗口已切换";
// Expected both when the worker reports no picker and when a menu request gets no answer at all.
constexpr char kNoPicker[] = "当前界面没有找到思考程度选择";
constexpr char kNoReading[] = "没有读到思考强度";
constexpr char kNoAuto[] = "客户端没有自动这一档";
constexpr char kNoLevel[] = "客户端没有这一档";

// An unset variable becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string fake_worker() {
  const char* path = std::getenv("CORVANE_FAKE_WORKER");
  return path ? path : "";
}

// Starts the stand-in worker with these options; counts how often it was asked to.
struct FakeLauncher {
  std::vector<std::string> options;
  // Shared, because launcher() copies the whole struct into its closure. A plain counter would be
  // incremented in the copy and the test would keep reading 0.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::string program = fake_worker();

  Launcher launcher() const {
    // Captures by value, so program and options must be set before launcher() is called; later
    // changes to the fake do not reach the client.
    return [*this] {
      ++*calls;
      return Launch{program, options, base64::encode("the worker script") + "\n"};
    };
  }
};

// The query limit stays long so that a slow machine does not turn an expected answer into a
// time-out; tests that want a time-out pass a short one. The menu waits are cut to 40 ms because
// several cases let them run out. The warm-up keeps its product value.
Limits quick(std::chrono::milliseconds query = 10s) {
  Limits l;
  l.query = query;
  l.stop = 2s;
  l.poll = 1ms;
  l.open = 40ms;
  l.step = 40ms;
  return l;
}

// A worker past its warm-up from the start: every time-out stops it.
Limits no_warmup(std::chrono::milliseconds query) {
  Limits l = quick(query);
  l.warmup = 0ms;
  return l;
}

std::vector<std::string> log_lines(const std::filesystem::path& log) {
  std::vector<std::string> out = text::split(test_support::slurp(log), "\n");
  // A log ending in a newline splits into one empty item too many: "a\nb\n" gives "a", "b" and "".
  // Only that last item is dropped, so the line counts in the tests hold.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Waits (bounded) until the log holds line.
bool logged(const std::filesystem::path& log, const std::string& line) {
  // Rereads the file every 5 ms, as another process writes it. After 10 seconds it gives up, so a
  // missing line fails the test instead of hanging it.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(5ms)) {
    for (const std::string& l : log_lines(log))
      if (l == line) return true;
  }
  return false;
}

// Runs each kind of request through one worker, then checks the log for what was sent. The answers
// map as follows: for in_text 0 is yes and 1 is no; for chat_surface 7 is chat, 8 is another mode,
// and 9 or 1 leaves the surface unknown; for invoke 0 is done.
TEST(AutomationWorker, AnswersThroughOneWorker) {
  test_support::TempFolder folder("corvane-automation-");
  const auto log = folder.path() / "log";
  FakeInput host;
  FakeLauncher fake{{"--log", log.string()}};
  Client a(host, fake.launcher(), quick());

  EXPECT_TRUE(a.in_text(window(0)));
  EXPECT_FALSE(a.in_text(window(1)));
  EXPECT_EQ(a.chat_surface(window(7)), true);
  EXPECT_EQ(a.chat_surface(window(8)), false);
  EXPECT_EQ(a.chat_surface(window(9)), std::nullopt);
  EXPECT_EQ(a.chat_surface(window(1)), std::nullopt);
  EXPECT_TRUE(a.invoke(window(0), "send").done);
  Outcome refused = a.invoke(window(1), "stop");
  EXPECT_FALSE(refused.done);
  EXPECT_EQ(refused.error, kNoControl);
  // Not an action with labels: refused without a request.
  EXPECT_EQ(a.invoke(window(0), "tile_left").error, kNoControl);
  EXPECT_EQ(a.query(window(1234), "in_text"), 1234);
  EXPECT_EQ(a.started(), 1);
  EXPECT_EQ(*fake.calls, 1);

  std::vector<std::string> lines = log_lines(log);
  // One script line plus nine requests: two in_text, four chat_surface, two invoke and the raw
  // query. The refused "tile_left" adds none. The indexes below rely on this order, so an extra
  // call above shifts them.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "script the worker script");
  EXPECT_EQ(lines[1], R"({"action":"in_text","window":0,"labels":[]})");
  json::Value surface = json::parse(lines[3]);
  // The request carries the mode names sorted, with 對話 before 聊天, unlike the order in which
  // CHAT_MODES lists them.
  EXPECT_EQ(json::dump(surface["chat"]), R"(["chat","chatgpt","对话","對話","聊天"])");
  EXPECT_EQ(json::dump(surface["other"]),
            R"(["claude code","code","codex","cowork","代码","协作","協作","程式碼"])");
  json::Value send = json::parse(lines[7]);
  EXPECT_EQ(send["action"], "send");
  EXPECT_EQ(send["labels"], json::Value(ACTION_LABELS.at("send")));
  EXPECT_EQ(json::parse(lines[8])["action"], "stop");
}

TEST(AutomationWorker, QueriesFromTwoThreadsNeverCross) {
  // The facade's surface refresh and the dispatch thread query at the same time; each must get
  // the answer to its own request.
  FakeInput host;
  FakeLauncher fake;
  Client a(host, fake.launcher(), quick());
  std::atomic<int> crossed{0};
  // The threads ask for 1000 to 1039 and 2000 to 2039. As the ranges do not overlap, an answer
  // delivered to the wrong thread cannot equal the expected one by chance.
  auto run = [&](std::uint64_t base) {
    for (std::uint64_t i = 0; i < 40; ++i) {
      if (a.query(window(base + i), "chat_surface") != static_cast<int>(base + i)) ++crossed;
    }
  };
  // Starts the second thread before the main one runs the same loop, so both use the client
  // together. The join must come before crossed is read, or late mismatches would be missed.
  std::thread other(run, 1000);
  run(2000);
  other.join();
  EXPECT_EQ(crossed, 0);
  EXPECT_EQ(a.started(), 1);
}

TEST(AutomationWorker, AnotherWindowInFrontSendsNothing) {
  FakeInput host;
  // Makes the fake host report that the target is no longer in front. The check has to precede the
  // launch: the last line expects that no worker was even asked for.
  host.front = false;
  FakeLauncher fake;
  Client a(host, fake.launcher(), quick());
  EXPECT_EQ(a.query(window(5), "in_text"), kNoAnswer);
  EXPECT_EQ(a.invoke(window(0), "send").error, kNoControl);
  EXPECT_EQ(a.think_level(window(0), "gemini", "fast").error, kMoved);
  EXPECT_EQ(*fake.calls, 0);
}

TEST(AutomationWorker, AWarmingWorkerIsKeptAndItsLateAnswerDiscarded) {
  test_support::TempFolder folder("corvane-automation-");
  const auto log = folder.path() / "log", gate = folder.path() / "gate";
  FakeInput host;
  FakeLauncher fake{{"--log", log.string(), "--gate", gate.string()}};
  // The query limit is 300 ms while the warm-up keeps its long default, so the first time-out
  // falls inside the warm-up and must not stop the worker.
  Client a(host, fake.launcher(), quick(300ms));

  EXPECT_EQ(a.query(window(5), "in_text"), kNoAnswer);
  // Waits until the worker reports that it is holding its answer. The gate is opened only then, so
  // the reply to 5 is still outstanding when 6 is asked.
  ASSERT_TRUE(logged(log, "held"));
  // The temporary stream closes at the end of the statement, which writes the byte out and leaves
  // the file in place for the worker to find.
  std::ofstream(gate).put('1');
  // The answer owed to the first request (5) is read and dropped; this one gets its own.
  EXPECT_EQ(a.query(window(6), "in_text"), 6);
  EXPECT_EQ(a.query(window(7), "in_text"), 7);
  EXPECT_EQ(a.started(), 1);
}

TEST(AutomationWorker, TimeOutsStopAWorkerOnlyAfterWarmUp) {
  // Still warming up: both time-outs keep the worker, the second one while an answer is owed.
  {
    FakeInput host;
    // This worker never answers, so each query below runs into its time-out. Only the warm-up
    // limit differs between this block and the next, and with it the number of starts: one here,
    // two there.
    FakeLauncher fake{{"--answers", "0", "--then", "silent"}};
    Client a(host, fake.launcher(), quick(100ms));
    EXPECT_EQ(a.query(window(1), "in_text"), kNoAnswer);
    EXPECT_EQ(a.query(window(2), "in_text"), kNoAnswer);
    EXPECT_EQ(a.started(), 1);
  }
  // Warm-up over: the time-out stops it and the next query starts another.
  {
    FakeInput host;
    FakeLauncher fake{{"--answers", "0", "--then", "silent"}};
    Client a(host, fake.launcher(), no_warmup(100ms));
    EXPECT_EQ(a.query(window(1), "in_text"), kNoAnswer);
    EXPECT_EQ(a.query(window(2), "in_text"), kNoAnswer);
    EXPECT_EQ(a.started(), 2);
  }
  // A worker that has answered once gets no warm-up grace.
  {
    test_support::TempFolder folder("corvane-automation-");
    const auto quiet = folder.path() / "quiet";
    FakeInput host;
    FakeLauncher fake{{"--until", quiet.string(), "--then", "silent"}};
    Client a(host, fake.launcher(), quick(150ms));
    // However slowly it starts, it answers in the end (late answers are dropped on the way).
    auto end = std::chrono::steady_clock::now() + 20s;
    // The loop body is empty because the query itself does the waiting, up to 150 ms a turn. Slow
    // starts may cost several turns, but the warm-up keeps the same worker, which the check of
    // started() confirms before the real test begins.
    while (a.query(window(3), "in_text") != 3 && std::chrono::steady_clock::now() < end) {
    }
    ASSERT_EQ(a.started(), 1);
    // Silences the worker now that it has answered. The query for 4 times out and stops it,
    // although the warm-up period may still be running. The file remains, so the replacement
    // started for 5 is silent as well.
    std::ofstream(quiet).put('1');
    EXPECT_EQ(a.query(window(4), "in_text"), kNoAnswer);
    EXPECT_EQ(a.query(window(5), "in_text"), kNoAnswer);  // a fresh worker
    EXPECT_EQ(a.started(), 2);
  }
}

// The support log holds each start, restart, time-out and failure with the request's kind.
TEST(AutomationWorker, TheSupportLogNotesStartsRestartsTimeOutsAndFailures) {
  test_support::TempFolder folder("corvane-automation-log-");
  const auto file = folder.path() / "corvane.log";
  // The log is started before the first client and stopped only after both blocks have destroyed
  // theirs, so shutdown cannot write to it after the lines are read.
  log::start(file.string(), "corvane-service");
  {
    FakeInput host;
    FakeLauncher fake{{"--answers", "0", "--then", "silent"}};
    Client a(host, fake.launcher(), no_warmup(100ms));
    EXPECT_EQ(a.query(window(1), "in_text"), kNoAnswer);
    EXPECT_EQ(a.query(window(2), "chat_surface"), kNoAnswer);
  }
  {
    FakeInput host;
    FakeLauncher fake;
    // Points at a path inside the fresh temporary folder, where no such file exists, so the start
    // is certain to fail.
    fake.program = (folder.path() / "no-such-worker").string();
    Client a(host, fake.launcher(), quick());
    EXPECT_EQ(a.query(window(1), "stop"), kNoAnswer);
  }
  log::stop();
  std::vector<std::string> texts;
  // Cuts each line after the first "]: ", a separator of three characters, which leaves the bare
  // message to compare without the varying prefix.
  for (const std::string& line : log_lines(file))
    texts.push_back(line.substr(line.find("]: ") + 3));
  // Eight messages: the log's own opening line, five compared word for word, the failure, and the
  // closing "stop". It must be fatal because the iterators and indexes below assume that size.
  ASSERT_EQ(texts.size(), 8u) << test_support::slurp(file);
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.begin() + 6),
            (std::vector<std::string>{
                "automation worker: start for in_text",
                "automation worker: no answer in time for in_text, stopped",
                "automation worker: restart for chat_surface",
                "automation worker: no answer in time for chat_surface, stopped",
                "automation worker: start for stop",
            }));
  // rfind with position 0 tests only for a prefix. The text after it describes the failure and may
  // vary, so it is not compared.
  EXPECT_EQ(texts[6].rfind("automation worker: failed for stop: ", 0), 0u) << texts[6];
  EXPECT_EQ(texts[7], "stop");
}

TEST(AutomationWorker, GarbageOrAnExitGivesNoAnswerAndAFreshWorker) {
  for (const char* then : {"garbage", "exit"}) {
    FakeInput host;
    // Each worker answers once and then misbehaves. So 3 is answered, 4 meets the garbage or the
    // exit and gets nothing, and 5 is the single good answer of a second worker.
    FakeLauncher fake{{"--answers", "1", "--then", then}};
    Client a(host, fake.launcher(), quick());
    EXPECT_EQ(a.query(window(3), "in_text"), 3) << then;
    EXPECT_EQ(a.query(window(4), "in_text"), kNoAnswer) << then;
    EXPECT_EQ(a.query(window(5), "in_text"), 5) << then;
    EXPECT_EQ(a.started(), 2) << then;
  }
}

TEST(AutomationWorker, AProgramThatCannotStartIsTriedOnEveryQuery) {
  FakeInput host;
  FakeLauncher fake;
  fake.program = (std::filesystem::temp_directory_path() / "corvane-no-such-worker").string();
  Client a(host, fake.launcher(), quick());
  EXPECT_EQ(a.query(window(1), "in_text"), kNoAnswer);
  EXPECT_FALSE(a.in_text(window(0)));
  EXPECT_EQ(a.think_level(window(0), "kimi", "auto").error, kNoPicker);
  // The launcher is asked once for each of the three calls, so a failed start is not remembered.
  // started() stays 0 because it counts only workers that really ran.
  EXPECT_EQ(*fake.calls, 3);
  EXPECT_EQ(a.started(), 0);
}

TEST(AutomationWorker, CloseStopsTheWorkerAndMayRunTwice) {
  FakeInput host;
  FakeLauncher fake;
  Client a(host, fake.launcher(), quick());
  a.close();  // no worker yet
  EXPECT_EQ(a.query(window(1), "in_text"), 1);
  a.close();
  a.close();
  // Closing is not final: the next query starts a second worker. Closing without a worker, or
  // twice in a row, has no effect on this.
  EXPECT_EQ(a.query(window(2), "in_text"), 2);
  EXPECT_EQ(a.started(), 2);
}

TEST(AutomationWorker, MenuLevels) {
  // The window number serves as the worker's menu answer. Esc is expected only for 4 and 5, where
  // the menu has been left open; for 3 and 1 no picker was found, and a stray key would go to the
  // client itself.
  struct Case {
    std::uint64_t answer;
    const char* result;
    std::string_view error;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {0, "ok", "", {}},
      {4, "fallback", "", {"esc"}},  // one level entry: the menu is closed, the window tiles
      {5, "error", kNoLevel, {"esc"}},
      {3, "error", kNoPicker, {}},
      {1, "error", kNoPicker, {}},
  };
  test_support::TempFolder folder("corvane-automation-");
  const auto log = folder.path() / "log";
  FakeInput host;
  FakeLauncher fake{{"--log", log.string()}};
  Client a(host, fake.launcher(), quick());
  for (const Case& c : cases) {
    // The host records keys across calls, so the list is emptied to compare each case with its own
    // keys only.
    host.sent.clear();
    platform::LevelOutcome out = a.think_level(window(c.answer), "gemini", "deep");
    EXPECT_EQ(out.answer, c.result) << c.answer;
    EXPECT_EQ(out.error, c.error) << c.answer;
    EXPECT_EQ(host.sent, c.sent) << c.answer;
  }
  // Entry 0 of the log is the script, so entry 1 is the first menu request. The cases differ only
  // in the window, so one request is enough to check the fields.
  json::Value request = json::parse(log_lines(log).at(1));
  const think_levels::Entry& gemini = think_levels::CLIENTS.at("gemini");
  EXPECT_EQ(request["action"], "think_menu");
  EXPECT_EQ(request["labels"], json::Value::array());
  EXPECT_EQ(request["picker"], json::Value(gemini.picker));
  EXPECT_EQ(request["submenu"], json::Value::array());
  EXPECT_EQ(request["ordered"], false);
  EXPECT_EQ(request["words"], json::Value(think_levels::level_words(gemini)));
  EXPECT_EQ(json::dump(request["want"]), R"(["High","高","Pro","专业","Deep Think","深度思考"])");
  EXPECT_EQ(request["recommended"], json::Value(think_levels::RECOMMENDED));

  // No entry, or nothing to switch: the window action, without asking the worker.
  EXPECT_EQ(a.think_level(window(0), "grok", "fast").answer, "fallback");
  EXPECT_EQ(a.think_level(window(0), "office", "fast").answer, "fallback");
  // A slider client opens its menu with its hotkey and reads the slider through the worker.
  host.sent.clear();
  // For a slider, 3 means closed. The menu therefore never appears to open, the wait runs out, and
  // the call fails after the hotkey alone, with no Esc. The slider may be read repeatedly, so the
  // last request in the log is the one examined.
  platform::LevelOutcome slider = a.think_level(window(3), "chatgpt", "fast");
  EXPECT_EQ(slider.error, kNoReading);
  EXPECT_EQ(host.sent, std::vector<std::string>{"ctrl+shift+m"});
  json::Value read = json::parse(log_lines(log).back());
  EXPECT_EQ(read["action"], "think_slider");
  EXPECT_EQ(read["slider"], json::Value(think_levels::CLIENTS.at("chatgpt").slider));
  EXPECT_EQ(
      json::dump(read["auto"]),
      R"(["Auto","自动","Standard","标准","標準","Medium","中等","Think","Thinking","思考"])");
}

// A slider menu as the worker reports it: steps (one character each, 'A' for a step whose name
// is an auto word), the step shown, and a step that asks for confirmation instead of moving.
struct Slider {
  std::string steps;
  // Steps count from 1, as in the worker's codes; code() subtracts 1 to index the string.
  int index = 1;
  int confirm = 0;     // stepping onto this index opens a confirmation dialog
  bool opens = true;   // the hotkey opens the menu
  bool status = true;  // the open menu speaks a readable status
  bool open = false, dialog = false;

  int count() const { return static_cast<int>(steps.size()); }
  // The order of the checks matters: a dialog hides the menu, and a closed menu has no status. A
  // readable step packs into one number: step 2 of "-A--" is 1000 + 4096 + 2 * 64 + 4 = 5228,
  // where 4096 marks an auto step.
  int code() const {
    if (dialog) return 9;
    if (!open) return 3;
    if (!status) return 2;
    int marked = steps[static_cast<std::size_t>(index - 1)] == 'A';
    return 1000 + marked * 4096 + index * 64 + count();
  }
  // Plays the client's side of each key. Esc closes the dialog if there is one, otherwise the
  // menu. Arrows do nothing at either end or under a dialog, and a step onto the confirm index
  // opens the dialog without moving, so the old step stays selected.
  void key(const std::string& k) {
    if (k == "ctrl+shift+m") {
      open = opens;
    } else if (k == "esc") {
      (dialog ? dialog : open) = false;
    } else if (open && !dialog && k == "right" && index < count()) {
      if (index + 1 == confirm)
        dialog = true;
      else
        ++index;
    } else if (open && !dialog && k == "left" && index > 1) {
      --index;
    }
  }
};

// Runs slide() against the model, closing the loop: keys sent through the host change the slider,
// and the reader passed in reports its new code. In the confirm row, "deep" starts at 3, moves to
// 4 and 5, then meets the dialog at 6; Esc cancels it and 5 counts as success. In the row without
// an auto step, the search goes from 1 to 3, finds no mark and reports kNoAuto.
TEST(AutomationSlider, MovesToTheLevel) {
  struct Case {
    const char* level;
    Slider slider;
    const char* result;
    std::string_view error;
    std::vector<std::string> sent;  // after the hotkey
    int index;                      // the step shown at the end
  };
  const Case cases[] = {
      {"fast", {"------", 3}, "ok", "", {"left", "left", "esc"}, 1},
      {"deep", {"------", 3}, "ok", "", {"right", "right", "right", "esc"}, 6},
      {"deep", {"---", 3}, "ok", "", {"esc"}, 3},
      // The top step asks to confirm wider access: cancelled, the step below stays.
      {"deep", {"------", 3, 6}, "ok", "", {"right", "right", "right", "esc"}, 5},
      // Auto: to the first step, then right until a step is marked auto.
      {"auto", {"-A--", 4}, "ok", "", {"left", "left", "left", "right", "esc"}, 2},
      {"auto", {"A---", 3}, "ok", "", {"left", "left", "esc"}, 1},
      {"auto", {"---", 2}, "error", kNoAuto, {"left", "right", "right", "esc"}, 3},
      {"fast", {"-", 1}, "fallback", "", {"esc"}, 1},
      {"fast", {"---", 2, 0, true, false}, "error", kNoReading, {"esc"}, 2},
      {"fast", {"---", 2, 0, false}, "error", kNoReading, {}, 2},
  };
  const think_levels::Entry& chatgpt = think_levels::CLIENTS.at("chatgpt");
  for (const Case& c : cases) {
    // A copy, because the cases are const and the keys move the slider. The original still
    // supplies the name for failure messages.
    Slider slider = c.slider;
    FakeInput host;
    host.on_key = [&](const std::string& k) { slider.key(k); };
    platform::LevelOutcome out = slide(
        host, window(1), chatgpt, c.level, [&] { return slider.code(); }, quick());
    std::string name = std::string(c.level) + " " + c.slider.steps;
    EXPECT_EQ(out.answer, c.result) << name;
    EXPECT_EQ(out.error, c.error) << name;
    std::vector<std::string> sent = {"ctrl+shift+m"};
    sent.insert(sent.end(), c.sent.begin(), c.sent.end());
    // Compares the full key sequence, not just the final step, so a superfluous arrow or a missing
    // Esc fails even when the slider ends in the right place.
    EXPECT_EQ(host.sent, sent) << name;
    EXPECT_EQ(slider.index, c.index) << name;
    EXPECT_FALSE(slider.dialog) << name;
  }
}

TEST(AutomationSlider, AFailedKeyEndsWithItsText) {
  const think_levels::Entry& chatgpt = think_levels::CLIENTS.at("chatgpt");
  // Fails the opening hotkey, then the first move; the slider starts at step 1, so "deep" needs
  // "right". In both runs the failing key must be the last one sent: no retry and no closing Esc
  // follows, and the host's own text is returned.
  for (const char* key : {"ctrl+shift+m", "right"}) {
    Slider slider{"---", 1};
    FakeInput host;
    host.failures[key] = "Windows 拒绝输入，请确认客户端与助手以同等权限运行";
    host.on_key = [&](const std::string& k) { slider.key(k); };
    platform::LevelOutcome out = slide(
        host, window(1), chatgpt, "deep", [&] { return slider.code(); }, quick());
    EXPECT_EQ(out.answer, "error");
    EXPECT_EQ(out.error, host.failures[key]);
    EXPECT_EQ(host.sent.back(), key);
  }
}

TEST(AutomationSlider, StateCodes) {
  // Unpacks to the auto mark, step 2 and a count of 6. The next check uses 32 for both step and
  // count: 32 * 64 = 2048 stays below the 4096 of the auto mark, and 32 stays below 64, so the
  // fields do not run into each other.
  EXPECT_EQ(SliderState::from(1000 + 4096 + 2 * 64 + 6),
            (SliderState{SliderState::Kind::level, true, 2, 6}));
  EXPECT_EQ(SliderState::from(1000 + 32 * 64 + 32),
            (SliderState{SliderState::Kind::level, false, 32, 32}));
  EXPECT_EQ(SliderState::from(9).kind, SliderState::Kind::dialog);
  EXPECT_EQ(SliderState::from(2).kind, SliderState::Kind::open);
  // Codes without a meaning of their own, such as 7 or a missing answer, also count as closed, so
  // an unexpected reply is never taken for a level.
  for (int closed : {3, 1, 0, -1, 7})
    EXPECT_EQ(SliderState::from(closed).kind, SliderState::Kind::closed);
}

TEST(AutomationWorker, PowerShellCommandLine) {
  Launch launch = powershell_worker();
  // Builds the expected path from the running system, with a default that also lets the test run
  // where SystemRoot is not set.
  std::string root = os::env("SystemRoot").value_or("C:\\Windows");
  EXPECT_EQ(launch.program, root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  ASSERT_EQ(launch.arguments.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(launch.arguments.begin(), launch.arguments.begin() + 4),
      (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand"}));
  // -EncodedCommand takes Base64 of UTF-16LE text.
  std::optional<std::string> command = base64::decode(launch.arguments[4]);
  ASSERT_TRUE(command);
  std::string ascii;
  // Takes the text two bytes at a time, low byte first. The command is plain ASCII, so each high
  // byte must be zero and the low bytes alone spell it. The bound i + 1 keeps an odd length from
  // being read past its end.
  for (std::size_t i = 0; i + 1 < command->size(); i += 2) {
    EXPECT_EQ((*command)[i + 1], '\0');
    ascii += (*command)[i];
  }
  EXPECT_EQ(ascii, kStartCommand);
  // The script travels as the first line, Base64 of the very bytes of our script file.
  ASSERT_TRUE(launch.first_line.ends_with("\n"));
  // Drops the newline that ends the line for the worker, since it is not part of the Base64 text.
  std::string first = launch.first_line.substr(0, launch.first_line.size() - 1);
  EXPECT_EQ(base64::decode(first), std::string(worker_script()));
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  ASSERT_TRUE(source);
  // Compares the embedded script with the source file byte for byte, so the test needs the source
  // folder as well as the built program.
  EXPECT_EQ(worker_script(), test_support::slurp(std::filesystem::path(source) /
                                                 "app/runtime/automation/worker.ps1"));
}

TEST(AutomationWorker, TheScriptCarriesTheServiceStatusForms) {
  // The worker reads slider statuses with the same two patterns as the service.
  std::string script(worker_script());
  // Searches for each pattern inside single quotes, as a whole PowerShell literal. A pattern
  // changed on one side only, or merely contained in a longer string, is not found.
  for (std::string_view form : think_levels::STATUS)
    EXPECT_NE(script.find("'" + std::string(form) + "'"), std::string::npos) << form;
}

TEST(AutomationWorker, ProductTimeLimits) {
  // Default-constructed on purpose: the other tests shorten these values through quick(), so a
  // changed default would mostly go unnoticed without this check.
  const Limits product;
  EXPECT_EQ(product.warmup, 60s);
  EXPECT_EQ(product.query, 3500ms);
  EXPECT_EQ(product.stop, 400ms);
  EXPECT_EQ(product.poll, 60ms);
  EXPECT_EQ(product.open, 900ms);
  EXPECT_EQ(product.step, 600ms);
}

TEST(AutomationWorker, LabelAndModeTables) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"new_chat",
       {"New chat", "New conversation", "Start new chat", "Start a new chat", "新聊天", "新建聊天",
        "新的聊天", "新增聊天", "新建對話", "新建对话", "新对话", "开启新对话", "开始新对话",
        "新建会话", "新对话窗口", "新增對話", "新對話"}},
      {"stop",
       {"Stop generating", "Stop response", "Stop generating response", "Stop responding",
        "Stop streaming", "停止生成", "停止回答", "停止回复", "停止输出", "中止回答", "停止回覆"}},
      {"copy_response",
       {"Copy last response", "Copy latest response", "Copy last answer", "复制最新回答",
        "复制上一条回答", "复制最后一条回答", "複製最新回覆"}},
      {"send", {"Send message", "Send prompt", "Send", "发送消息", "发送提问", "发送", "傳送訊息"}},
      {"focus_prompt",
       {"Message composer", "Prompt", "Message input", "Type a message", "输入消息", "输入问题",
        "提问输入框"}},
      {"search_chats",
       {"Search chats", "Search conversations", "Search history", "搜索聊天", "搜尋聊天",
        "搜索对话", "搜索会话", "搜索历史对话", "搜尋對話"}},
  };
  // Copied into a vector of pairs so that one comparison covers keys, labels and their order.
  // Adding or moving a label in the table therefore means changing the expected list too.
  std::vector<std::pair<std::string, std::vector<std::string>>> actual(ACTION_LABELS.begin(),
                                                                       ACTION_LABELS.end());
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(CHAT_MODES, (std::vector<std::string>{"chat", "chatgpt", "对话", "聊天", "對話"}));
  EXPECT_EQ(OTHER_MODES, (std::vector<std::string>{"code", "codex", "cowork", "claude code", "代码",
                                                   "程式碼", "协作", "協作"}));
}

}  // namespace
}  // namespace corvane::automation
