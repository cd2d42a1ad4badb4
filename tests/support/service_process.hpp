#pragma once
// The built service as a child process (POSIX), for the load test and the service benchmark:
// laid out as a release (runtime/corvane-service beside app/ui) in a temporary folder, run in
// simulation on a document of that folder, with a pipe on its standard input.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::test_support {

// runtime/corvane-service and app/ui (index.html and the 1-byte probe.css) in folder.
inline std::filesystem::path lay_out_release(const std::filesystem::path& service,
                                             const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder / "runtime");
  fs::create_directories(folder / "app" / "ui");
  fs::path copy = folder / "runtime" / "corvane-service";
  fs::copy_file(service, copy, fs::copy_options::overwrite_existing);
  std::ofstream(folder / "app" / "ui" / "index.html") << "<!doctype html>";
  std::ofstream(folder / "app" / "ui" / "probe.css") << "x";
  return copy;
}

class ServiceProcess {
 public:
  // Starts exe --shell --parent <this process> with RM40_SIMULATE=1 and RM40_CONFIG=document,
  // and reads the URL line.
  ServiceProcess(const std::string& exe, const std::string& document) {
    int in[2], out[2];
    // Close-on-exec, so that no other child inherits them; dup2 clears it on 0 and 1.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text = {"RM40_SIMULATE=1", "RM40_CONFIG=" + document};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (!entry.starts_with("RM40_")) env_text.push_back(entry);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string parent = std::to_string(::getpid());
    std::vector<std::string> args_text = {exe, "--shell", "--parent", parent};
    std::vector<char*> args;
    for (auto& a : args_text) args.push_back(a.data());
    args.push_back(nullptr);
    started_ = std::chrono::steady_clock::now();
    int failed = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (failed != 0) throw std::runtime_error("cannot start " + exe);
    url_ = read_line(output_);
    url_time_ = std::chrono::steady_clock::now() - started_;
    if (url_.empty()) throw std::runtime_error("no URL line from " + exe);
    std::size_t colon = url_.find(':', 7);
    port_ = std::stoi(url_.substr(colon + 1));
    token_ = url_.substr(url_.find('#') + 1);
  }
  ~ServiceProcess() { stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Closes its standard input and waits for it; its exit code.
  int stop() {
    if (pid_ <= 0) return exit_code_;
    ::close(input_);
    ::close(output_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  // Ends it at once with SIGKILL (no chance to finish a write) and waits for it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(input_);
    ::close(output_);
    pid_ = 0;
  }

  // Resident memory in KiB, from /proc.
  long resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::chrono::steady_clock::duration url_time() const { return url_time_; }

  // The first line of a descriptor, without its line end, read byte by byte.
  static std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int exit_code_ = -1;
  std::string url_;
  int port_ = 0;
  std::string token_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration url_time_{};
};

}  // namespace corvane::test_support
