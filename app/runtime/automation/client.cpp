/*
 * Operates controls in another program's window through a long-lived worker process that receives
 * one base64 JSON line per request and replies with one integer line. Client::query sends the
 * request and waits on an AnswerQueue filled by a detached reader thread; in_text, chat_surface,
 * invoke and think_level translate the returned code. Requests run one at a time under lock_,
 * because an answer carries no request id and is matched by order alone. The worker is started by
 * the first query that needs it and replaced after it has exited or been stopped. For sliders,
 * slide alternates key presses sent through Input with readings obtained from the worker.
 */
#include "app/runtime/automation/client.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "app/clients.hpp"
#include "app/runtime/common.hpp"
#include "app/texts.hpp"
#include "base/base64.hpp"
#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/os.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

namespace corvane::automation {

// Doubles as the list of actions invoke accepts: one without an entry is refused before a request
// is made. The matching labels travel with each request, so the worker needs no copy.
const nlohmann::ordered_map<std::string, std::vector<std::string>> ACTION_LABELS = {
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
     {"Search chats", "Search conversations", "Search history", "搜索聊天", "搜尋聊天", "搜索对话",
      "搜索会话", "搜索历史对话", "搜尋對話"}},
};

const std::vector<std::string>& CHAT_MODES = clients::CHAT_MODES;
const std::vector<std::string>& OTHER_MODES = clients::OTHER_MODES;

// Reads one line from standard input, decodes it from base64 and runs it as a script. The worker
// script thus travels through the pipe and not on the command line, whose length Windows limits.
const std::string_view kStartCommand =
    "$l=[Console]::In.ReadLine();"
    "& ([ScriptBlock]::Create([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($l))))";

namespace {

using Kind = SliderState::Kind;
using Clock = std::chrono::steady_clock;

// Little-endian UTF-16, the text form that -EncodedCommand expects.
std::string utf16le(std::string_view utf8) {
  std::string out;
  auto unit = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (char32_t c : text::decode(utf8)) {
    // Code points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and
    // 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// An answer line: a decimal integer with optional sign and surrounding blanks (the worker's
// console may end lines with CR LF).
std::optional<int> answer_code(std::string_view line) {
  const std::string_view blanks = " \t\r\n\v\f";
  std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  line = line.substr(first, line.find_last_not_of(blanks) - first + 1);
  // from_chars accepts a minus sign but no plus.
  if (line.front() == '+') line.remove_prefix(1);
  int value = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  // The whole trimmed text has to be the number: "7\r" gives 7, while "7 ok" and a value too large
  // for int give nullopt.
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return words;
}

// Drops the words starting with '@', so the worker receives only the remaining ones as text to
// compare.
std::vector<std::string> without_special(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    if (!w.starts_with('@')) out.push_back(w);
  }
  return out;
}

}  // namespace

// The answers of one worker, filled by its reader thread: the only thing the two sides share.
class AnswerQueue {
 public:
  void push(int code) {
    std::lock_guard hold(mutex_);
    codes_.push_back(code);
    changed_.notify_all();
  }
  // Hands out codes in arrival order, which query relies on to match answers to requests. A code
  // already queued is returned without waiting; the predicate keeps spurious wake-ups from ending
  // the wait early.
  std::optional<int> pop(std::chrono::milliseconds timeout) {
    std::unique_lock hold(mutex_);
    if (!changed_.wait_for(hold, timeout, [this] { return !codes_.empty(); })) return std::nullopt;
    int code = codes_.front();
    codes_.pop_front();
    return code;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> codes_;
};

// The reader thread shares only process and answers; the other fields are read and changed by
// query under lock_.
struct Client::Worker {
  std::shared_ptr<os::Process> process;
  std::shared_ptr<AnswerQueue> answers = std::make_shared<AnswerQueue>();
  Clock::time_point born = Clock::now();
  bool answered = false;  // has answered at least once
  int owed = 0;           // answers still coming for requests that timed out during warm-up
};

// The last field is the line kStartCommand waits for, so it needs its closing newline. SystemRoot
// gets a separator only when it lacks one.
Launch powershell_worker() {
  std::string root = os::env("SystemRoot").value_or("C:\\Windows");
  if (!root.empty() && root.back() != '\\' && root.back() != '/') root += '\\';
  return {
      root + "System32\\WindowsPowerShell\\v1.0\\powershell.exe",
      {"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
       encoded_command(kStartCommand)},
      base64::encode(worker_script()) + "\n",
  };
}

std::string encoded_command(std::string_view command) { return base64::encode(utf16le(command)); }

// Base64 keeps the request plain ASCII on a single line, whatever characters its labels hold.
std::string request_line(const json::Value& record) {
  return base64::encode(json::dump(record)) + "\n";
}

json::Value surface_fields() {
  json::Value extra = json::Value::object();
  extra["chat"] = sorted(CHAT_MODES);
  extra["other"] = sorted(OTHER_MODES);
  return extra;
}

json::Value slider_fields(const think_levels::Entry& entry) {
  json::Value extra = json::Value::object();
  extra["slider"] = entry.slider;
  extra["auto"] = without_special(entry.auto_);
  return extra;
}

// Sends the words of all levels next to those of the wanted one.
json::Value menu_fields(const think_levels::Entry& entry, std::string_view level) {
  json::Value extra = json::Value::object();
  extra["picker"] = entry.picker;
  extra["submenu"] = entry.submenu;
  extra["ordered"] = entry.ordered;
  extra["words"] = think_levels::level_words(entry);
  extra["want"] = entry.words(level);
  extra["recommended"] = think_levels::RECOMMENDED;
  return extra;
}

// From 1000 up the code packs a reading: 4096 is the auto flag, and the rest splits into two
// numbers below 64. Code 5293 leaves 4293, which is the flag plus 3 * 64 + 5, hence auto, 3 and 5.
// A code with no meaning here counts as closed.
SliderState SliderState::from(int code) {
  if (code >= 1000) {
    int v = code - 1000;
    return {Kind::level, (v & 4096) != 0, v / 64 % 64, v % 64};
  }
  if (code == 9) return {Kind::dialog};
  if (code == 2) return {Kind::open};
  return {Kind::closed};
}

// Opens the slider with its hotkey, then presses one arrow at a time and reads the state after
// each press, so the position comes from what the client shows and not from counting. A key that
// cannot be sent ends it with that error; a client with at most one step gives "fallback".
platform::LevelOutcome slide(Input& input, const Foreground& target,
                             const think_levels::Entry& entry, std::string_view level,
                             const std::function<int()>& read, const Limits& limits) {
  auto failed = [](std::string_view why) {
    return platform::LevelOutcome{"error", std::string(why)};
  };
  auto escape = [&] { input.send(target, {}, "esc"); };
  auto shown = [](const SliderState& s) { return s.kind == Kind::level || s.kind == Kind::open; };
  // Reads the state every poll interval until done holds or the time is up; the last reading.
  auto wait = [&](std::chrono::milliseconds limit, auto done) {
    // Reads at least once, even with a zero limit, and may overrun the limit by the length of one
    // reading. After a timeout the result does not satisfy done, so callers must check it.
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
      SliderState s = SliderState::from(read());
      if (done(s) || Clock::now() >= deadline) return s;
      std::this_thread::sleep_for(limits.poll);
    }
  };

  common::Shortcut hotkey;
  try {
    // A malformed hotkey is reported before any key has been sent.
    hotkey = common::shortcut_parts(entry.hotkey, false);
  } catch (const ValidationError& e) {
    return failed(e.what());
  }
  if (platform::Outcome sent = input.send(target, hotkey.modifiers, hotkey.key); !sent.done)
    return failed(sent.error);

  SliderState s = wait(limits.open, [](const SliderState& x) { return x.kind != Kind::closed; });
  if (s.kind != Kind::level) {
    // Escape goes out only if something opened; with the slider closed it would reach the client
    // itself.
    if (s.kind == Kind::open || s.kind == Kind::dialog) escape();
    return failed(texts::kNoReading);
  }
  if (s.count <= 1) {
    escape();
    return {"fallback", ""};
  }

  struct Move {
    std::string key;
    int presses;
    bool until_auto;  // stop all moves once the shown step is marked auto
  };
  std::vector<Move> moves;
  if (level == "auto") {
    // Steps count from 1. At step 3 of 5 this plans two presses left to reach step 1, then up to
    // four right, so each step can be tested for the auto mark.
    moves = {{"left", s.index - 1, false}, {"right", s.count - 1, true}};
  } else if (int n = think_levels::steps_to(level, s.index, s.count); n != 0) {
    // The sign of n is the direction and its size the number of presses; zero leaves moves empty
    // and the slider is just closed again.
    moves = {{n > 0 ? "right" : "left", std::abs(n), false}};
  }
  bool stopped = false;
  for (const Move& move : moves) {
    for (int i = 0; i < move.presses && !stopped; ++i) {
      // Tested before the press, so step 1 and each step reached are checked before being left.
      if (move.until_auto && s.auto_) {
        stopped = true;
        break;
      }
      if (platform::Outcome sent = input.send(target, {}, move.key); !sent.done)
        return failed(sent.error);
      const int before = s.index;
      // Ends early once the step changes or the slider is gone. If the step stays the same until
      // the limit, the next planned press is still sent.
      SliderState next = wait(limits.step, [before](const SliderState& x) {
        return x.kind != Kind::level || x.index != before;
      });
      if (next.kind == Kind::dialog) {
        // The step asks to confirm wider access: cancelling keeps the step below it.
        escape();
        return {"ok", ""};
      }
      if (next.kind != Kind::level) break;  // this move ends; the next one still runs
      s = next;
    }
    if (stopped) break;
  }

  // The loop tests before pressing, so the step reached by the last press is judged here.
  if (level == "auto" && !s.auto_) {
    if (shown(SliderState::from(read()))) escape();
    return failed(texts::kNoAuto);
  }
  // Reads afresh because the slider may have closed by itself, and then no Escape should be sent.
  if (shown(SliderState::from(read()))) escape();
  return {"ok", ""};
}

// Starts no process; the launcher first runs when a query needs a worker.
Client::Client(Input& input, Launcher launcher, Limits limits)
    : input_(input), launcher_(std::move(launcher)), limits_(limits) {}

Client::~Client() { close(); }

int Client::started() const {
  std::lock_guard hold(lock_);
  return started_;
}

// Called by query with lock_ held. worker_ is set only after the process, the script line and the
// reader are all in place, so an exception leaves no half-started worker behind.
void Client::start() {
  Launch launch = launcher_();
  auto worker = std::make_shared<Worker>();
  worker->process = std::make_shared<os::Process>(launch.program, launch.arguments);
  ++started_;
  // Has to precede any request, since the worker takes its first input line as its script.
  worker->process->write(launch.first_line);
  // The reader is a background thread that owns its share of the process and queue, so a
  // stopped worker's reader ends on its own once the output closes.
  bool reading = threads::start_detached([process = worker->process, answers = worker->answers] {
    for (;;) {
      os::Line line = process->read_line();
      if (line.kind != os::Line::Kind::line) break;
      std::optional<int> code = answer_code(line.text);
      // An unreadable line ends the reader, as later answers could no longer be matched to
      // requests.
      if (!code) break;
      answers->push(*code);
    }
    // Queued last, so a query waiting on a worker that has ended wakes at once and does not sit
    // out its timeout.
    answers->push(kNoAnswer);
  });
  // The worker ends with its share of the process here.
  if (!reading) throw IoError("no thread to read the worker's answers");
  worker_ = std::move(worker);
}

// query calls this while holding lock_, so lock_ must be recursive. A call from another thread
// waits until the running query is over. Without a worker it does nothing.
void Client::stop() {
  std::lock_guard hold(lock_);
  std::shared_ptr<Worker> worker = std::exchange(worker_, nullptr);
  if (!worker) return;
  // Ended at once: a worker stopped in the middle of a request (one that timed out) must not go
  // on to press what it was looking for after its failure was reported.
  os::Process& p = *worker->process;
  p.close_input();
  p.terminate();
  if (!p.wait(limits_.stop)) p.kill();
}

void Client::close() { stop(); }

// Returns the worker's code, or kNoAnswer when the target is no longer in front, the worker fails
// or time runs out. Exceptions do not leave the block that talks to the worker.
int Client::query(const Foreground& target, std::string_view action, const json::Value& extra) {
  if (!input_.same(target)) return kNoAnswer;
  json::Value record = json::Value::object();
  record["action"] = action;
  record["window"] = target.window;
  auto labels = ACTION_LABELS.find(std::string(action));
  record["labels"] = labels == ACTION_LABELS.end() ? std::vector<std::string>{} : labels->second;
  for (const auto& [name, value] : extra.items()) record[name] = value;
  const std::string line = request_line(record);

  std::lock_guard hold(lock_);
  // Checked again because waiting for lock_ can last as long as another query, and the front
  // window may have changed meanwhile.
  if (!input_.same(target)) return kNoAnswer;
  try {
    // A zero wait only asks whether the process has exited.
    if (!worker_ || worker_->process->wait(std::chrono::milliseconds(0))) {
      log::write(
          (started_ > 0 ? "automation worker: restart for " : "automation worker: start for ") +
          std::string(action));
      stop();
      start();
    }
    Worker& w = *worker_;
    // Until its first answer, a worker younger than the warm-up limit is kept despite a timeout;
    // stopping it would make the next query begin the start-up again.
    auto warming = [&] { return !w.answered && Clock::now() - w.born < limits_.warmup; };
    // Takes in late answers before sending anything new. If the first request timed out, owed is 1
    // and its answer is dropped here; otherwise this query would take it for its own. If it still
    // does not come, nothing is sent, so owed never exceeds 1.
    while (w.owed > 0) {
      std::optional<int> late = w.answers->pop(limits_.query);
      if (!late) {
        // Still starting: keep it, the answers stay owed.
        if (!warming()) stop();
        return kNoAnswer;
      }
      --w.owed;
      if (*late == kNoAnswer) {
        stop();
        return kNoAnswer;
      }
      // The late code itself is discarded, but it proves that start-up is over, so the next
      // timeout stops the worker.
      w.answered = true;
    }
    w.process->write(line);
    std::optional<int> code = w.answers->pop(limits_.query);
    if (!code) {
      if (warming()) {
        // The request was already written, so its answer has to be skipped later.
        ++w.owed;
      } else {
        log::write("automation worker: no answer in time for " + std::string(action) + ", stopped");
        stop();
      }
      return kNoAnswer;
    }
    if (*code == kNoAnswer) {
      stop();
      return kNoAnswer;
    }
    w.answered = true;
    return *code;
  } catch (const std::exception& e) {
    // The program cannot be started, a pipe broke, no thread could be made.
    log::write("automation worker: failed for " + std::string(action) + ": " + e.what());
    stop();
    return kNoAnswer;
  }
}

// Any failed query counts as not being in text.
bool Client::in_text(const Foreground& target) { return query(target, "in_text") == 0; }

// nullopt means undecided, which includes a query without an answer, so callers can tell it from a
// definite no.
std::optional<bool> Client::chat_surface(const Foreground& target) {
  switch (query(target, "chat_surface", surface_fields())) {
    case 7:
      return true;
    case 8:
      return false;
    default:
      return std::nullopt;
  }
}

platform::Outcome Client::invoke(const Foreground& target, std::string_view action) {
  if (ACTION_LABELS.count(std::string(action)) && query(target, action) == 0)
    return platform::Outcome::success();
  return platform::Outcome::failure(texts::kNoControl);
}

// Uses the slider when the profile has both a slider and a hotkey, otherwise the menu. A profile
// without an entry gives "fallback" before any key or request is sent.
platform::LevelOutcome Client::think_level(const Foreground& target, std::string_view profile,
                                           std::string_view level) {
  const think_levels::Entry* entry = think_levels::spec(profile);
  if (!entry) return {"fallback", ""};
  if (!input_.same(target)) return {"error", std::string(texts::kForegroundMoved)};

  if (!entry->slider.empty() && !entry->hotkey.empty()) {
    const json::Value extra = slider_fields(*entry);
    // Each reading is a full query, so it checks the foreground again and may take up to the query
    // timeout.
    return slide(
        input_, target, *entry, level, [&] { return query(target, "think_slider", extra); },
        limits_);
  }

  int code = query(target, "think_menu", menu_fields(*entry, level));
  // The worker leaves the menu open when it found nothing to choose.
  if (code == 4 || code == 5) input_.send(target, {}, "esc");
  // Code 4 lets the caller fall back, while 5 reports the level as missing; codes not listed are
  // reported as a missing picker.
  switch (code) {
    case 0:
      return {"ok", ""};
    case 4:
      return {"fallback", ""};
    case 5:
      return {"error", std::string(texts::kNoLevel)};
    default:
      return {"error", std::string(texts::kNoPicker)};
  }
}

}  // namespace corvane::automation
