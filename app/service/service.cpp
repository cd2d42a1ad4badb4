/*
 * Parses the command line and runs the service from start-up to process exit. serve() prepares the
 * engine, port and token, puts a Guard in front of the engine, prints the page's address and then
 * blocks in the server's loop. When a parent is given, detached watcher threads end that loop
 * through Stop, which holds them until serve() reports the loop has ended. Those threads use
 * serve()'s locals, so the normal end is _Exit rather than a return.
 */
#include "app/service/service.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/engine/engine.hpp"
#include "app/service/guard.hpp"
#include "app/service/http_server.hpp"
#include "app/service/watch.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/os.hpp"
#include "base/thread.hpp"

namespace corvane::service {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kOptions = {"--parent", "--shell", "--self-test"};

void complain(std::string_view text) {
  log::write(text);
  std::fprintf(stderr, "corvane-service: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Ends serving on a watcher's request. The requesting thread waits until the serving loop has
// ended, so the request never comes from the serving thread itself; asking twice is harmless.
class Stop {
 public:
  explicit Stop(HttpServer& server) : server_(server) {}

  void request() {
    server_.stop();
    std::unique_lock hold(lock_);
    // If serving has already ended, the condition holds at once and the caller does not sleep.
    ended_.wait(hold, [this] { return served_; });
  }

  void served() {
    {
      // Setting the flag under the lock keeps a waiter from missing the notification between
      // testing the flag and going to sleep.
      std::lock_guard hold(lock_);
      served_ = true;
    }
    ended_.notify_all();
  }

 private:
  HttpServer& server_;
  std::mutex lock_;
  std::condition_variable ended_;
  bool served_ = false;
};

}  // namespace

std::string_view usage() { return "usage: corvane-service [--shell] [--parent PID] [--self-test]"; }

// Options may be shortened to an unambiguous prefix: "--se" selects --self-test, "--s" fails
// because it also fits --shell, and "--p=12" gives parent 12. A repeated --parent overrides the
// earlier one. --shell is accepted but sets nothing.
std::optional<Options> parse_options(std::span<const std::string_view> args, std::string& error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with("--") || arg == "--") {
      error = "unrecognized argument: " + std::string(arg);
      return std::nullopt;
    }
    std::size_t equals = arg.find('=');
    std::string_view name = arg.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = arg.substr(equals + 1);
    std::string_view option;
    for (std::string_view known : kOptions) {
      // An exact name wins at once, even over a prefix match found earlier.
      if (known == name) {
        option = known;
        break;
      }
      if (known.starts_with(name)) {
        if (!option.empty()) {
          error = "ambiguous option: " + std::string(name);
          return std::nullopt;
        }
        option = known;
      }
    }
    if (option.empty()) {
      error = "unrecognized argument: " + std::string(arg);
      return std::nullopt;
    }
    if (option != "--parent") {
      if (value) {
        error = "option " + std::string(option) + " takes no value";
        return std::nullopt;
      }
      if (option == "--self-test") options.self_test = true;
      continue;
    }
    if (!value) {
      // A following argument that starts with a dash is taken as the value only if it reads as an
      // integer, so in "--parent --shell" the process id counts as missing.
      if (i + 1 == args.size() || (args[i + 1].starts_with('-') && !integer_text(args[i + 1], 1))) {
        error = "option --parent needs a process id";
        return std::nullopt;
      }
      value = args[++i];
    }
    auto pid = integer_text(*value, std::numeric_limits<std::int64_t>::max());
    if (!pid) {
      error = "option --parent: not an integer: " + std::string(*value);
      return std::nullopt;
    }
    options.parent = *pid;
  }
  return options;
}

// Goes up from the executable's folder: /opt/x/bin/corvane-service leads to /opt/x/app/ui. If
// resolving fails, the unresolved path is returned.
fs::path static_root() {
  fs::path folder = to_path(os::executable_path()).parent_path();
  fs::path root = folder.parent_path() / "app" / "ui";
  std::error_code failed;
  fs::path resolved = fs::weakly_canonical(root, failed);
  return failed ? root : resolved;
}

int serve(std::int64_t parent) {
  std::unique_ptr<engine::Engine> engine;
  HttpServer server;
  int port = 0;
  std::string token;
  log::start(os::env("RM40_LOG").value_or(""), "corvane-service");
  try {
    auto simulate = os::env("RM40_SIMULATE");
    engine = std::make_unique<engine::Engine>(simulate && *simulate == "1");
    port = server.bind();
    token = make_token();
  } catch (const std::exception& e) {
    complain(e.what());
    return 1;
  }
  // The callbacks hold the engine by reference, so the engine must stay alive as long as requests
  // can arrive.
  Guard guard(
      port, token, static_root(),
      Api{[&engine](std::string_view op, const json::Value& body) { engine->command(op, body); },
          [&engine] { return engine->state_text(); },
          [&engine] { return engine->stored_document(); }});

  Stop stop(server);
  if (parent != 0) {
    bool watching = threads::start_detached([&stop, parent] {
      watch::wait_for_end(parent);
      stop.request();
    });
    // The input watcher is tried only once the parent watcher runs. Either one failing to start
    // leaves watching false.
    if (watching && watch::input_is_watchable()) {
      watching = threads::start_detached([&stop] {
        watch::drain_input();
        stop.request();
      });
    }
    if (!watching) {
      // A watcher that did start holds stop: end here, as at the end of serving.
      complain("no thread to watch the launcher");
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  try {
    engine->start();
  } catch (const std::exception& e) {
    complain(e.what());
    return 1;
  }

  // The token follows the #, a part of the address that browsers do not send in requests. The
  // flush matters when stdout is a pipe, where the line would otherwise stay buffered.
  std::string line = "http://" + guard.host() + "/#" + token + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  server.serve(guard);
  // Releases watchers waiting in request(), so it may run only after the loop has returned.
  stop.served();
  engine->close();
  server.close();
  log::stop();
  // Connection threads may still be inside a request; nothing waits for them, and nothing shared
  // is torn down under them: the process ends here, without running destructors.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace corvane::service
