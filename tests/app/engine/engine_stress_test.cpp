// Eight threads issue commands and snapshots while key presses flow through the emulated keypad
// and the front window keeps changing. Run under ThreadSanitizer too: there must be no data race
// and no deadlock, every commit must count exactly once in revision, and the stored document
// must be the engine's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/engine.hpp"
#include "app/engine/engine_internal.hpp"
#include "base/json.hpp"
#include "tests/app/engine/engine_support.hpp"

namespace corvane::engine_test {
namespace {

using engine::Engine;
using testing::FakeDesktop;

// The real Board, counting the office writes that reached the keypad: each is followed by
// exactly one commit of the keypad loop.
class CountingBoard final : public board::Connection {
 public:
  explicit CountingBoard(std::shared_ptr<board::Board> inner) : inner_(std::move(inner)) {}
  std::atomic<int> saves{0};
  board::Status connect(bool bluetooth) override { return inner_->connect(bluetooth); }
  board::Status status() override { return inner_->status(); }
  board::Keymap read_layout() override { return inner_->read_layout(); }
  int save_layout(const board::Keymap& codes) override {
    const int changed = inner_->save_layout(codes);
    ++saves;
    return changed;
  }
  std::vector<board::Event> poll(std::int64_t mask) override { return inner_->poll(mask); }
  void close() override { inner_->close(); }
  std::optional<int> link() const override { return inner_->link(); }

 private:
  std::shared_ptr<board::Board> inner_;
};

const char* kMacro =
    R"({"version":1,"app":"kimi","control":"top1","name":"M","steps":[{"key":"Primary+C"}]})";
const char* kKeyboard =
    R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"Primary+V"}],)"
    R"("top2.up":[{"key":"Primary+X"}]}})";

TEST(EngineStress, CommandsSnapshotsAndKeysTogether) {
  Wired w;
  auto counting = std::make_shared<CountingBoard>(
      std::make_shared<board::Board>("win32", w.emulator, board::OpenPaired{}, w.clock));
  w.desktop->show(FakeDesktop::client("chatgpt"));
  Engine e(false, "win32", w.docs.path(), Engine::Parts{w.clock, counting, w.desktop});
  e.start();
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));

  std::atomic<bool> stop{false}, stop_keys{false};
  std::atomic<int> commits{0}, refused{0}, snapshots{0};
  const std::vector<std::string> office_actions = {
      "key:Primary+B", "key:Primary+Shift+K", "stop", "none", "copy", "key:F5"};
  const std::vector<std::string> client_actions = {"stop", "new_chat",      "think_deep",
                                                   "send", "key:Primary+L", "tile_left"};
  const std::vector<std::string> controls = {"top1",    "top2",    "top3", "middle1",
                                             "middle4", "middle6", "copy", "enter"};

  auto issuer = [&](unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    while (!stop) {
      json::Value body = json::Value::object();
      std::string op;
      switch (random() % 12) {
        case 0:
        case 1:
          op = "bind";
          body = {{"profile", "office"}, {"key", pick(controls)}};
          body["action"] = random() % 4 ? json::Value(pick(office_actions)) : json::Value();
          break;
        case 2:
          op = "bind";
          body = {{"profile", random() % 2 ? "chatgpt" : "claude"},
                  {"key", pick(controls)},
                  {"action", pick(client_actions)}};
          break;
        case 3:
          op = "alias";
          body = {{"profile", "kimi"}, {"name", "tool" + std::to_string(random() % 5)}};
          if (random() % 2) body["remove"] = true;
          break;
        case 4:
          op = "enable";
          body = {{"enabled", random() % 4 != 0}};
          break;
        case 5:
          op = "send";
          body = {{"send", pick(std::vector<std::string>{"auto", "enter", "primary_enter"})}};
          break;
        case 6:
          op = "focus";
          body = {{"active", random() % 2 == 0}};
          break;
        case 7:
          op = "macro";
          body = {{"profile", "kimi"}, {"key", "top1"}, {"text", kMacro}};
          break;
        case 8:
          op = random() % 3 ? "program" : (random() % 2 ? "use" : "remove");
          if (op == "program") body = {{"text", kKeyboard}};
          if (op == "use") body = {{"using", random() % 2 == 0}};
          break;
        case 9:
          op = random() % 10 ? "bind" : "reset";  // a refused bind, or a rare reset
          body = op == "bind" ? json::Value{{"key", "top9"}} : json::Value{{"confirm", true}};
          break;
        default:
          e.snapshot();
          ++snapshots;
          // Far more often than a page polls, yet leaving the lock to the keypad loop at times.
          std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 4));
          continue;
      }
      try {
        e.command(op, body);
        if (op == "focus") continue;
        ++commits;
      } catch (const Error&) {
        ++refused;
        continue;
      }
      // Every commit invalidates the keys in flight; leave them room to be performed.
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 90));
    }
  };

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 8; ++i) threads.emplace_back(issuer, 1000 + i);
  // Key presses on the keypad, and a front window that keeps changing.
  std::thread tapper([&] {
    std::mt19937 random(7);
    const std::vector<std::string> keys = {"top1",  "top2", "top3", "middle4", "copy",
                                           "enter", "cw",   "ccw",  "dial"};
    while (!stop_keys) {
      w.keypad->tap(keys[random() % keys.size()]);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  threads.emplace_back([&] {
    const std::vector<std::string> fronts = {"chatgpt", "claude", "office", "deepseek"};
    for (std::size_t i = 0; !stop; ++i) {
      w.desktop->show(FakeDesktop::client(fronts[i % fronts.size()], 1 + i % 3));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(5));
  stop = true;
  for (std::thread& t : threads) t.join();
  const std::size_t outputs_during = w.desktop->lines().size();
  // On a loaded machine every key of the storm may have been overtaken by a commit; once it is
  // over, the engine must still perform the keys of a client in front.
  try {
    e.command("enable", {{"enabled", true}});
    ++commits;
  } catch (const Error&) {
  }
  w.desktop->show(FakeDesktop::client("chatgpt", 9));
  EXPECT_TRUE(eventually([&] { return !w.desktop->lines().empty(); }));
  stop_keys = true;
  tapper.join();
  e.close();

  std::printf("commits %d, refused %d, snapshots %d, outputs %zu during the storm, saves %d\n",
              commits.load(), refused.load(), snapshots.load(), outputs_during,
              counting->saves.load());
  EXPECT_GT(commits.load(), 20);
  EXPECT_GT(refused.load(), 0);
  EXPECT_GT(snapshots.load(), 20);
  EXPECT_EQ(read_out(e).revision(), commits.load() + counting->saves.load());
  EXPECT_EQ(json::parse(w.docs.bytes()), read_out(e).document());
  EXPECT_TRUE(read_out(e).settled());
}

}  // namespace
}  // namespace corvane::engine_test
