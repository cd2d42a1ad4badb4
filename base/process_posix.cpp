/*
 * Starts a child with posix_spawn, exchanges bytes with it over pipes, and collects its exit code.
 * The constructor builds the pipes and the child's environment, then keeps only this side's ends
 * in System. Checking for the end, signalling and the final kill go through reap under one lock,
 * so the code is stored once and later calls return it. The pipe descriptors are outside that
 * lock. Time limits become fixed deadlines on entry, so interruptions don't extend them.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/process.hpp"
#include "base/process_system.hpp"

extern char** environ;

namespace corvane::os {
namespace {

[[noreturn]] void fail(int code) { throw IoError(std::strerror(code)); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

// Closes both ends of a pipe unless released.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile, which would hold the
    // pipe open. The copies that dup2 makes on 0 and 1 lose the flag and survive in the child.
    if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

struct Actions {
  posix_spawn_file_actions_t actions;
  Actions() { posix_spawn_file_actions_init(&actions); }
  ~Actions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attributes;
  Attributes() { posix_spawnattr_init(&attributes); }
  ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

struct Process::System {
  pid_t pid = -1;
  int input = -1;   // our end of the child's standard input
  int output = -1;  // our end of the child's standard output
  std::mutex lock;  // guards the reaping, so a pid is never signalled after it was reaped
  bool reaped = false;
  int code = 0;

  // Reaps the child if it has ended; with block, waits for it. Caller holds lock.
  bool reap(bool block) {
    if (reaped) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    reaped = true;
    if (r < 0) {
      code = -1;  // already reaped elsewhere: nothing better to report
    } else if (WIFEXITED(status)) {
      code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      code = -WTERMSIG(status);
    }
    return true;
  }

  // The check and the signal share one hold of the lock: an ended child stays a zombie until it is
  // reaped, so its pid cannot pass to another process in between.
  void signal(int number) {
    std::lock_guard hold(lock);
    if (!reap(false)) ::kill(pid, number);
  }
};

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const ProcessOptions& options)
    : system_(std::make_unique<System>()), line_limit_(options.line_limit) {
  std::optional<Pipe> in, out;
  Actions actions;
  posix_spawn_file_actions_t* fa = &actions.actions;
  if (options.pipe_input) {
    in.emplace();
    posix_spawn_file_actions_adddup2(fa, in->read, 0);
  } else {
    posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.pipe_output) {
    out.emplace();
    posix_spawn_file_actions_adddup2(fa, out->write, 1);
  }
  if (!options.inherit_error) posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  if (!options.directory.empty())
    posix_spawn_file_actions_addchdir_np(fa, options.directory.c_str());

  // The child starts with default signal handling, whatever this process ignores or blocks.
  Attributes attributes;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
  posix_spawnattr_setflags(&attributes.attributes,
                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> settings;
  std::vector<char*> envp;
  for (const auto& [name, value] : options.environment) settings.push_back(name + "=" + value);
  // Pointers are taken only after settings is complete, since growing the vector would move its
  // strings.
  for (std::string& s : settings) envp.push_back(s.data());
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced =
        std::any_of(options.environment.begin(), options.environment.end(), [&](const auto& v) {
          // The "=" check compares whole names: setting PATH drops "PATH=/bin" but keeps
          // "PATHEXT=x".
          return entry.size() > v.first.size() && entry.starts_with(v.first) &&
                 entry[v.first.size()] == '=';
        });
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  bool search = program.find('/') == std::string::npos;
  int rc = (search ? ::posix_spawnp : ::posix_spawn)(
      &system_->pid, program.c_str(), fa, &attributes.attributes, argv.data(), envp.data());
  // posix_spawn returns its error instead of setting errno. Throwing here closes both pipes and
  // skips the destructor, so the pid of -1 is never signalled.
  if (rc != 0) throw StartError(std::strerror(rc));
  // Taking our ends leaves the child's ends to be closed when in and out go out of scope. If we
  // kept the write end of the output, reading would never reach its end.
  if (in) system_->input = std::exchange(in->write, -1);
  if (out) system_->output = std::exchange(out->read, -1);
}

// A running child gets no time to react to the closed input; call wait first if its result
// matters. The blocking reap after SIGKILL leaves no zombie.
Process::~Process() {
  close_fd(system_->input);
  {
    std::lock_guard hold(system_->lock);
    if (!system_->reap(false)) {
      ::kill(system_->pid, SIGKILL);
      system_->reap(true);
    }
  }
  close_fd(system_->output);
}

long Process::pid() const { return system_->pid; }

// Blocks while the pipe is full, so a child that is itself stuck on unread output needs another
// thread reading.
void Process::write(std::string_view bytes) {
  if (system_->input < 0) fail(EPIPE);
  // A child that closed its input would raise SIGPIPE, whose default ends this process: block
  // it on this thread for the write and swallow the one it left pending.
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  int error = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(system_->input, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The zero time limit only collects a pending signal and never waits for one. This must come
  // before the old mask returns, or SIGPIPE could be delivered.
  if (error == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error) fail(error);
}

void Process::close_input() { close_fd(system_->input); }

long read_some(Process::System& system, char* buffer, std::size_t size,
               std::chrono::milliseconds timeout) {
  if (system.output < 0) return 0;
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout < std::chrono::milliseconds::zero();
  const Clock::time_point deadline = Clock::now() + (forever ? timeout.zero() : timeout);
  for (;;) {
    int wait_ms = -1;
    if (!forever) {
      // Rounding up turns a remaining 0.4 ms into 1, so poll does not spin at the end; the clamp
      // to 0 matters because a negative value makes poll wait forever.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd p{system.output, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (r == 0) return -1;
    // A closed pipe also wakes poll, and read then returns 0 once the buffered bytes are used up.
    ssize_t n = ::read(system.output, buffer, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return 0;
    }
    return static_cast<long>(n);
  }
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout < std::chrono::milliseconds::zero();
  const Clock::time_point deadline = Clock::now() + (forever ? timeout.zero() : timeout);
  // POSIX has no waitpid with a time limit: poll, starting fast and backing off to 20 ms.
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    {
      std::lock_guard hold(system_->lock);
      if (system_->reap(false)) return system_->code;
    }
    if (!forever && Clock::now() >= deadline) return std::nullopt;
    // The lock is released before sleeping, so another thread can signal the child during the
    // wait.
    std::this_thread::sleep_for(step);
    step = std::min(step * 2, std::chrono::milliseconds(20));
  }
}

void Process::terminate() { system_->signal(SIGTERM); }

void Process::kill() { system_->signal(SIGKILL); }

}  // namespace corvane::os
