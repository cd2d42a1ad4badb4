#pragma once
// The assistant service as the launcher's child: started from the release with its input and
// output on pipes, its first output line taken as the settings page's address, then watched
// until it ends or the launcher stops it.
//
// Threads: the output reader (one per child) fills the address mailbox once and sets the ended
// signal once; the watcher only waits for that signal and reports it. Both are detached and
// share the state with the Service object, so a stop never waits on them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::launcher {

// The longest output line read from the service, counted with its line end.
inline constexpr std::size_t kLineLimit = 64 * 1024;

struct ServiceTimes {
  std::chrono::milliseconds url{45'000};  // the wait for the first line
  std::chrono::milliseconds stop{3'000};  // the wait after the input is closed
};

class Service {
 public:
  // Starts program in directory with arguments and waits for its address. Throws Error with
  // the launcher's sentence for each failure; a child that started is stopped before that.
  Service(const std::string& program, const std::vector<std::string>& arguments,
          const std::string& directory, ServiceTimes times = {});
  // Stops the child when stop() has not run yet.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The validated first line.
  const std::string& url() const { return url_; }

  // Starts the watcher: ended(failed) runs on its thread once the child has ended, failed being
  // true unless it exited with code 0.
  void watch(std::function<void(bool failed)> ended);

  // Closes the child's input, waits for it to end at most times.stop, then kills it. Runs once.
  void stop();

  // The child's result once it has ended: true when it failed.
  std::optional<bool> ended() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string url_;
  ServiceTimes times_;
  bool stopped_ = false;
};

// Runs program's self-test in directory with the launcher's own output and error output and
// waits for it: nothing on success, else "exit status N" or the system's text.
std::optional<std::string> runSelfTest(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::string& directory);

}  // namespace corvane::launcher
