#include "launcher/service.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "launcher/rules.hpp"
#include "launcher/texts.hpp"

namespace corvane::launcher {

struct Service::State {
  std::unique_ptr<os::Process> process;
  mutable std::mutex lock;
  std::condition_variable changed;
  std::optional<std::string> first_line;  // the address mailbox, written at most once
  std::optional<bool> failed;             // the ended signal, set once
};

namespace {

// The reader: the first line into the mailbox, everything after it drained so the child never
// blocks on a full pipe, then the child's exit as the ended signal.
void readOutput(const std::shared_ptr<Service::State>& state) {
  os::Line line = state->process->read_line();
  if (line.kind == os::Line::Kind::line) {
    // One CR before the LF belongs to the line end, one more is dropped from the address.
    for (int i = 0; i < 2 && !line.text.empty() && line.text.back() == '\r'; ++i)
      line.text.pop_back();
    std::lock_guard hold(state->lock);
    state->first_line = std::move(line.text);
    state->changed.notify_all();
  }
  while (line.kind != os::Line::Kind::end) line = state->process->read_line();
  std::optional<int> code = state->process->wait();
  log::write("service ended with exit code " + (code ? std::to_string(*code) : "unknown"));
  std::lock_guard hold(state->lock);
  state->failed = !code || *code != 0;
  state->changed.notify_all();
}

}  // namespace

Service::Service(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& directory, ServiceTimes times)
    : state_(std::make_shared<State>()), times_(times) {
  os::ProcessOptions options;
  options.directory = directory;
  options.line_limit = kLineLimit;
  // A pipe that cannot be made fails with the system's own text; only a program that does not
  // start means the release is unusable.
  try {
    state_->process = std::make_unique<os::Process>(program, arguments, options);
  } catch (const os::StartError&) {
    throw Error(std::string(text::kStartFailed));
  }
  // Without its reader the child is killed with state_ as this throws.
  if (!threads::start_detached([state = state_] { readOutput(state); }))
    throw Error(std::string(text::kStartFailed));

  std::string_view failure;
  {
    std::unique_lock hold(state_->lock);
    state_->changed.wait_for(hold, times_.url,
                             [&] { return state_->first_line || state_->failed; });
    if (state_->first_line) {
      if (validURL(*state_->first_line))
        url_ = *state_->first_line;
      else
        failure = text::kBadURL;
    } else {
      failure = state_->failed ? text::kEndedEarly : text::kStartTimeout;
    }
  }
  if (!failure.empty()) {
    stop();
    throw Error(std::string(failure));
  }
}

Service::~Service() { stop(); }

void Service::watch(std::function<void(bool failed)> ended) {
  bool watching = threads::start_detached([state = state_, ended = std::move(ended)] {
    bool failed = false;
    {
      std::unique_lock hold(state->lock);
      state->changed.wait(hold, [&] { return state->failed.has_value(); });
      failed = *state->failed;
    }
    ended(failed);
  });
  if (!watching) throw Error(std::string(text::kStartFailed));
}

void Service::stop() {
  if (std::exchange(stopped_, true)) return;
  state_->process->close_input();
  std::unique_lock hold(state_->lock);
  if (!state_->changed.wait_for(hold, times_.stop, [&] { return state_->failed.has_value(); })) {
    log::write("the service did not stop in time and was killed");
    state_->process->kill();
  }
}

std::optional<bool> Service::ended() const {
  std::lock_guard hold(state_->lock);
  return state_->failed;
}

std::optional<std::string> runSelfTest(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::string& directory) {
  os::ProcessOptions options;
  options.directory = directory;
  options.pipe_input = false;
  options.pipe_output = false;
  options.inherit_error = true;
  try {
    os::Process process(program, arguments, options);
    std::optional<int> code = process.wait();
    if (code && *code == 0) return std::nullopt;
    return std::string(text::kExitStatus) + std::to_string(code.value_or(-1));
  } catch (const Error& e) {
    return std::string(e.what());
  }
}

}  // namespace corvane::launcher
