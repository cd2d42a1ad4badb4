#pragma once
// The assistant engine: the layout document in memory, the keypad's connection state, the
// foreground and the active profile, and the texts the settings page shows. Three worker
// threads run inside it: the keypad loop (attach, write pending office keys, keep the event
// lease), the foreground loop (pick the active profile every 85 ms) and the dispatch loop
// (perform queued action items). The HTTP threads drive it through command() and snapshot().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/board/board.hpp"
#include "app/engine/document.hpp"
#include "app/layouts.hpp"
#include "app/runtime/platform.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/os.hpp"

namespace corvane::engine {

class Engine {
 public:
  // What the engine runs on instead of its own choices (tests and benchmarks). Outside
  // simulation mode an absent keypad is a Board for the platform and an absent desktop the
  // DesktopPlatform of the running system; in simulation mode keypad and desktop are always the
  // simulated ones and only the clock applies.
  struct Parts {
    std::shared_ptr<clock::Clock> clock;
    std::shared_ptr<board::Connection> board;
    std::shared_ptr<platform::Desktop> host;
  };

  // sim: simulation mode. platform: "win32", "darwin" or the running system's name
  // (os::platform(), "linux" on Linux, where mac is false and the keypad uses Windows' layers).
  // path: the layout document. Fails with ValidationError "配置读取失败，已保留原文件。" and the
  // cause when the document does not load. Starts nothing.
  explicit Engine(bool sim = false, std::string platform = std::string(os::platform()),
                  std::string path = document::config_path());
  Engine(bool sim, std::string platform, std::string path, Parts parts);
  ~Engine();  // closes if started and not yet closed
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the foreground, dispatch and keypad loops, in this order. Once.
  void start();
  // Stops the loops, joining each for at most 1.4 s, then closes the desktop unless a loop
  // still runs. Idempotent.
  void close();

  // One command of the settings page; throws only corvane::Error kinds, whose text is shown to
  // the user. A failing command changes nothing.
  void command(std::string_view op, const json::Value& body);
  // The state the page shows, fields in their fixed order.
  json::Value snapshot();
  // The snapshot as the HTTP layer sends it (json::dump_replacing). Built once per change of
  // anything the snapshot shows and shared by every caller until the next one; never older than
  // the call. Handing out a kept text takes no lock.
  std::shared_ptr<const std::string> state_text();

  // One attachment of the keypad, one flush of pending writes, one foreground observation: the
  // loops' steps, for a simulated engine whose threads never started.
  void attach();
  void flush();
  void observe();

  std::string active();
  // The effective layout of profile: 21 entries in KEYS order. Takes the lock itself.
  layouts::Layout mapping(std::string_view profile);
  // In simulation mode, the simulated keypad's stored office layer; nothing otherwise.
  std::optional<board::Keymap> simulated_keymap();

  // The committed document's bytes as stored (read at construction or written by the last
  // commit); before a fresh document's first store, the bytes that store would write.
  std::string stored_document();

  struct State;

 private:
  friend class ReadOut;  // the tests' and benchmarks' read-outs (app/engine/engine_internal.hpp)
  std::shared_ptr<State> state_;
};

}  // namespace corvane::engine
