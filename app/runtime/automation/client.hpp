#pragma once
// The client side of the UI-automation worker: one long-lived helper process that loads the
// platform's UI Automation once and answers small requests, one line each way. On Windows the
// worker is our PowerShell script (automation_worker.ps1, carried inside the executable); the
// protocol logic here is portable, so its tests run anywhere against a stand-in program.
//
// A request is one line: the Base64 form of a UTF-8 JSON record. An answer is one line holding a
// decimal code. Requests carry no identifier: the n-th answer belongs to the n-th request. The
// client never has more than one request outstanding, except for answers still owed by a worker
// that timed out while it was starting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/ordered_map.hpp>

#include "app/foreground.hpp"
#include "app/runtime/automation/seam.hpp"
#include "app/runtime/platform.hpp"
#include "app/runtime/think_levels.hpp"
#include "base/json.hpp"

namespace corvane::automation {

// Action name to the exact, whole labels (compared without regard to case) of the client control
// that performs it. Only for actionable controls: never document text, chat messages, permission
// dialogs or generic copy buttons.
extern const nlohmann::ordered_map<std::string, std::vector<std::string>> ACTION_LABELS;
// Names of a chat client's chat mode, and of its other modes (code, co-working).
extern const std::vector<std::string>& CHAT_MODES;
extern const std::vector<std::string>& OTHER_MODES;

// The code the client uses for "no answer": the foreground moved before the request was sent,
// the worker could not be started or written to, the answer timed out, or the worker ended.
inline constexpr int kNoAnswer = -1;

// How long a worker that has never answered may take to start before a missed answer counts as
// a failure, and how long one answer from a running worker may take.
inline constexpr double WORKER_WARMUP_S = 60;
inline constexpr double QUERY_TIMEOUT_S = 3.5;

// Time limits. The defaults are the product's; tests pass short ones.
struct Limits {
  std::chrono::milliseconds warmup{static_cast<long>(WORKER_WARMUP_S * 1000)};
  std::chrono::milliseconds query{static_cast<long>(QUERY_TIMEOUT_S * 1000)};
  // How long a stopped worker, asked to end, gets before it is killed.
  std::chrono::milliseconds stop{400};
  // The slider procedure: the interval between state reads, the wait for the menu to open after
  // the hotkey and the wait for a step to change after an arrow key.
  std::chrono::milliseconds poll{60};
  std::chrono::milliseconds open{900};
  std::chrono::milliseconds step{600};
};

// How a worker process is started: the program, its arguments and the first line written to
// its standard input (line feed included).
struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  std::string first_line;
};
using Launcher = std::function<Launch()>;

// The real worker: powershell.exe below %SystemRoot% (C:\Windows when unset), a short start-up
// command as -EncodedCommand, and the embedded script as the first line.
Launch powershell_worker();
// The embedded worker script (UTF-8), generated from automation_worker.ps1 at build time.
std::string_view worker_script();
// The start-up command: reads one line, decodes it from Base64 as UTF-8 and runs it.
extern const std::string_view kStartCommand;
// A command as -EncodedCommand takes it: Base64 of its UTF-16LE text.
std::string encoded_command(std::string_view command);

// The one request line for a record: Base64 of its compact UTF-8 JSON, and a line feed.
std::string request_line(const json::Value& record);

// The fields of the requests besides action, window and labels, as the client sends them:
// chat_surface's mode lists, a slider client's think_slider and a menu client's think_menu for
// one level.
json::Value surface_fields();
json::Value slider_fields(const think_levels::Entry& entry);
json::Value menu_fields(const think_levels::Entry& entry, std::string_view level);

// One state read of the slider procedure, from a think_slider answer.
struct SliderState {
  enum class Kind { closed, open, dialog, level } kind = Kind::closed;
  bool auto_ = false;  // the shown step's name is an auto word
  int index = 0;       // 1-based
  int count = 0;
  static SliderState from(int code);
  bool operator==(const SliderState&) const = default;
};

// The slider procedure of a slider client (an entry with slider and hotkey): opens the menu with
// the hotkey, reads the shown step, moves with the arrow keys and closes the menu again. read
// issues one think_slider request and returns its code.
platform::LevelOutcome slide(Input& input, const Foreground& target,
                             const think_levels::Entry& entry, std::string_view level,
                             const std::function<int()>& read, const Limits& limits = {});

// The worker and the automation operations of the Windows layer on top of it. Thread-safe: one
// re-entrant lock serialises every query, worker start and stop, and close. Constructing starts
// nothing; the worker starts with the first query.
class Client final : public Automation {
 public:
  explicit Client(Input& input, Launcher launcher = powershell_worker, Limits limits = {});
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The answer code for one request, or kNoAnswer. extra holds the request's own fields besides
  // action, window and labels (which this fills in).
  int query(const Foreground& target, std::string_view action,
            const json::Value& extra = json::Value::object());

  // The keyboard focus is in an editable text field of target.
  bool in_text(const Foreground& target) override;
  // true: a chat mode is selected; false: another mode; nothing: uncertain.
  std::optional<bool> chat_surface(const Foreground& target) override;
  // Presses (or for focus_prompt focuses) the client's own control for an ACTION_LABELS action.
  platform::Outcome invoke(const Foreground& target, std::string_view action) override;
  // "ok", "fallback" or "error", with its sentence.
  platform::LevelOutcome think_level(const Foreground& target, std::string_view profile,
                                     std::string_view level) override;
  // Stops the worker. Harmless when there is none.
  void close() override;

  // Workers started so far (tests watch restarts with it).
  int started() const;

 private:
  struct Worker;

  void start();
  void stop();
  std::optional<int> next_answer();

  Input& input_;
  Launcher launcher_;
  Limits limits_;
  mutable std::recursive_mutex lock_;
  std::shared_ptr<Worker> worker_;
  int started_ = 0;
};

}  // namespace corvane::automation
