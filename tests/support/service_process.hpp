#pragma once
// The built service as a child process, for the load test and the service benchmark: laid out as
// a release (runtime/corvane-service beside app/ui) in a temporary folder, run in simulation on a
// document of that folder, with a pipe on its standard input. Linux only: it reads /proc.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.hpp"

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
    os::ProcessOptions options;
    options.environment = {{"RM40_SIMULATE", "1"}, {"RM40_CONFIG", document}};
    options.inherit_error = true;
    std::string parent = std::filesystem::read_symlink("/proc/self").filename().string();
    started_ = std::chrono::steady_clock::now();
    process_ = std::make_unique<os::Process>(
        exe, std::vector<std::string>{"--shell", "--parent", parent}, options);
    os::Line line = process_->read_line();
    url_time_ = std::chrono::steady_clock::now() - started_;
    url_ = line.text;
    if (line.kind != os::Line::Kind::line || url_.empty())
      throw std::runtime_error("no URL line from " + exe);
    std::size_t colon = url_.find(':', 7);
    port_ = std::stoi(url_.substr(colon + 1));
    token_ = url_.substr(url_.find('#') + 1);
  }
  ~ServiceProcess() { stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Closes its standard input and waits for it; its exit code (-1 when a signal ended it).
  int stop() {
    if (!exit_code_) {
      process_->close_input();
      int code = process_->wait().value_or(-1);
      exit_code_ = code < 0 ? -1 : code;
    }
    return *exit_code_;
  }

  // Ends it at once with SIGKILL (no chance to finish a write) and waits for it.
  void kill() {
    if (exit_code_) return;
    process_->kill();
    process_->wait();
    exit_code_ = -1;
  }

  // Resident memory in KiB, from /proc.
  long resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::chrono::steady_clock::duration url_time() const { return url_time_; }

 private:
  std::unique_ptr<os::Process> process_;
  std::optional<int> exit_code_;
  std::string url_;
  int port_ = 0;
  std::string token_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration url_time_{};
};

}  // namespace corvane::test_support
