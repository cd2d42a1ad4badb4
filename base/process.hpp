#pragma once
// A child program with pipes: started without a console window, its standard input written and
// closed by us, its standard output read as lines (bytes as they come, no translation), its
// standard error on the null device. The system parts live in process_posix.cpp and
// process_windows.cpp; the line splitting is shared in process.cpp.
//
// Threads: one thread may read while another writes, closes the input, waits, terminates or
// kills; reading is for one thread at a time, and so are writing and closing the input.

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace corvane::os {

// The program itself could not be started (missing, not a program, refused). A pipe or a device
// that could not be made for it is a plain IoError.
class StartError : public IoError {
 public:
  using IoError::IoError;
};

// One argument quoted so that the Windows command-line parser (CommandLineToArgvW) reads it back
// unchanged: as it is when it has no blank, tab, line end or quote, else in quotes with the
// backslashes before a quote doubled. Portable, so that its rules are checked everywhere.
std::wstring quote_argument(std::wstring_view argument);

// A time limit that never ends.
inline constexpr std::chrono::milliseconds kForever{-1};

struct ProcessOptions {
  std::string directory{};     // working directory; empty keeps the caller's
  bool pipe_input = true;      // false: standard input is the null device
  bool pipe_output = true;     // false: standard output is the caller's own
  bool inherit_error = false;  // false: standard error goes to the null device
  // The longest line that read_line accepts, counted in bytes with its line feed.
  std::size_t line_limit = std::numeric_limits<std::size_t>::max();
  // Variables set in the child's environment, over the ones it inherits from ours.
  std::vector<std::pair<std::string, std::string>> environment{};
};

struct Line {
  enum class Kind {
    line,      // text holds the bytes before the line feed (a final line may lack one)
    end,       // end of output: the child closed it (or ended, or reading failed), nothing is left
    timeout,   // nothing complete within the time limit; what arrived is kept for the next read
    too_long,  // the line passed line_limit; the next read skips the rest of it
  };
  Kind kind = Kind::end;
  std::string text{};
};

class Process {
 public:
  // Starts program (a path; on POSIX a bare name is looked up in PATH) with the arguments, which
  // the child receives exactly as given (on Windows quoted by the CommandLineToArgvW rules).
  // Throws StartError with the system's text when the program cannot be started, IoError when a
  // pipe cannot be made.
  Process(const std::string& program, const std::vector<std::string>& arguments,
          const ProcessOptions& options = {});
  // Closes the pipes; a child that still runs is killed, so none is left behind.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  long pid() const;

  // Writes all bytes to the child's standard input; IoError when the pipe is closed or broken.
  void write(std::string_view bytes);
  // Closes our end of the child's standard input, which the child reads as end of input.
  void close_input();

  // The next line of the child's standard output, waiting at most timeout.
  Line read_line(std::chrono::milliseconds timeout = kForever);

  // Waits at most timeout for the child to end: its exit code, or nothing while it runs. A child
  // ended by a signal reports minus the signal number (POSIX).
  std::optional<int> wait(std::chrono::milliseconds timeout = kForever);
  // Asks the child to end (SIGTERM on POSIX; Windows has no gentler way than kill).
  void terminate();
  // Ends the child at once. Harmless when it has already ended.
  void kill();

  struct System;

 private:
  std::unique_ptr<System> system_;
  std::size_t line_limit_;
  std::string pending_;    // bytes read but not yet handed out
  bool skipping_ = false;  // inside a line that was too long
  bool ended_ = false;     // the output has reached its end
};

}  // namespace corvane::os
