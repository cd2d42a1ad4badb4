#pragma once
// The support log: one line per event, "<local time> <process>[<pid>]: <text>", appended whole to
// a file that the launcher and the service share. It is bounded: a file is rotated before it
// passes its size (corvane.log, then .1, then .2; the oldest is dropped), and lines that repeat
// are only counted: a line like the one before as "the same line N more times", a cycle of up to
// four lines (a loop that attaches, fails and backs off) as "the same 4 lines N more times".
// Writing never fails and never throws: a log that cannot be written changes nothing else.
//
// What goes in is events and failure texts only, never the page's token or URL, window titles,
// control names, key programs, request bodies, document contents or clipboard contents.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::log {

struct Limits {
  unsigned long long file_bytes = 1 << 20;  // at most this many bytes per file
  int files = 3;                            // the log and its older copies .1, .2
};

class Log {
 public:
  // process names this process in every line.
  Log(std::string path, std::string process, Limits limits = {});
  // Writes what a repetition still holds back.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // One line; line ends inside it become blanks, and a very long text is cut.
  void write(std::string_view text);
  // Writes what a repetition still holds back; the next line is not compared with earlier ones.
  void flush();

 private:
  static constexpr std::size_t kLongestCycle = 4;
  void release();
  void append(const std::string& text);
  void rotate();

  const std::string path_;
  const std::string process_;
  const Limits limits_;
  std::mutex lock_;
  std::deque<std::string> recent_;  // the latest lines, written or held back, newest last
  std::size_t period_ = 0;          // the length of the cycle being held back; 0: none
  unsigned long long held_ = 0;     // lines held back since it began
};

// The process's log: opened once by start(), a no-op before it and after stop().

// Starts logging to path under the name process and writes the start line with the version and
// the platform. An empty path logs nothing.
void start(const std::string& path, std::string_view process);
// Writes the stop line (after the count of a repeated line) and stops logging.
void stop();
// One line in the process's log.
void write(std::string_view text);
// The build's version, as in the start line.
std::string_view version();

// A text shown to the user (the engine's failure text) that logs "<what>: <text>" whenever it
// takes a new value that is not empty.
class Shown {
 public:
  explicit Shown(std::string what) : what_(std::move(what)) {}
  Shown& operator=(std::string text);
  void clear() { text_.clear(); }
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  operator const std::string&() const { return text_; }
  operator std::string_view() const { return text_; }

 private:
  std::string what_;
  std::string text_;
};

}  // namespace corvane::log
