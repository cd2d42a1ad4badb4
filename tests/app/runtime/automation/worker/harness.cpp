/*
 * Runs UI-automation workers under PowerShell on scripted desktops and reads back what they did.
 * find_pwsh picks the program; a Desktop owns a temporary folder with the desktop file and the
 * call logs, and its launcher yields the start that a Client uses. Desktop and worker then meet
 * through files: set replaces the desktop file and picks the log, and calls and actions read the
 * log that the latest set chose. A test therefore sets a desktop, sends its request and reads the
 * log last.
 */
#include "tests/app/runtime/automation/worker/harness.hpp"

#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/os.hpp"
#include "base/text.hpp"

namespace corvane::worker_harness {
namespace {

namespace fs = std::filesystem;

// A PowerShell string literal: single quotes, with each quote doubled.
std::string literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A POSIX shell word: single quotes, each quote written as '\''.
std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The error_code overloads turn a missing or unreadable entry into false instead of an exception,
// so one bad PATH folder does not end the search.
bool runnable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) &&
         (fs::status(p, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// A file that cannot be opened reads as an empty string, so calls returns no lines while the log
// does not exist.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::string> find_pwsh() {
  // The .NET global tool's pwsh is a shim that runs PowerShell as a child process of its own, so
  // ending the shim would leave PowerShell running; its pwsh.dll is run directly instead.
  std::error_code ec;
  const fs::path store = fs::path(os::home()) / ".dotnet" / "tools" / ".store" / "powershell";
  // A missing store sets ec, which skips the loop and leaves the search to PATH.
  for (auto it = fs::recursive_directory_iterator(store, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename() == "pwsh.dll" && p.parent_path().filename() == "unix") return p.string();
  }
  if (std::optional<std::string> path = os::env("PATH")) {
    for (const std::string& dir : text::split(*path, ":")) {
      if (dir.empty()) continue;
      fs::path candidate = fs::path(dir) / "pwsh";
      if (runnable(candidate)) return candidate.string();
    }
  }
  return std::nullopt;
}

Desktop::Desktop(std::string pwsh, Paths paths) : pwsh_(std::move(pwsh)), paths_(std::move(paths)) {
  file_ = folder() / "desktop.json";
  if (pwsh_.ends_with(".dll")) {
    // One process, as the Windows host is: a shell that becomes dotnet running PowerShell.
    const fs::path wrapper = folder() / "pwsh";
    std::ofstream(wrapper, std::ios::binary)
        << "#!/bin/sh\nexec dotnet " << shell_word(pwsh_) << " \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    pwsh_ = wrapper.string();
  }
  set(json::Value::object());
}

automation::Launcher Desktop::launcher(const std::string& culture) const {
  const std::string command = ". " + literal((paths_.tests / "preamble.ps1").string()) + " " +
                              literal((paths_.tests / "uia_emulator.cs").string()) + " " +
                              literal(paths_.cache.string()) + " " + literal(file_.string()) + " " +
                              literal(culture) + "; " + std::string(automation::kStartCommand);
  // The lambda holds copies of both strings, but files in this Desktop's folder go away with it,
  // so the Desktop must outlive the workers it starts.
  return [pwsh = pwsh_, encoded = automation::encoded_command(command)] {
    automation::Launch launch = automation::powershell_worker();
    launch.program = pwsh;
    launch.arguments.back() = encoded;
    return launch;
  };
}

void Desktop::set(json::Value desktop) {
  if (!desktop.contains("log")) {
    // The constructor's own set takes calls-1.log, so a test's first desktop logs to calls-2.log.
    log_ = folder() / ("calls-" + std::to_string(++logs_) + ".log");
    desktop["log"] = log_.string();
  } else {
    log_ = desktop["log"].get<std::string>();
  }
  const fs::path partial = folder() / "desktop.json.new";
  // The temporary stream is closed at the end of this statement, so the whole text is written
  // before the rename.
  std::ofstream(partial, std::ios::binary) << json::dump(desktop);
  fs::rename(partial, file_);
}

std::vector<std::string> Desktop::calls() const {
  std::vector<std::string> lines = text::split(slurp(log_), "\n");
  // A log that ends in a line break splits into one empty last piece: "invoke a\n" gives "invoke
  // a" and "".
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> Desktop::actions() const {
  std::vector<std::string> out;
  for (const std::string& line : calls()) {
    for (std::string_view verb :
         {"invoke ", "expand ", "collapse ", "select ", "toggle ", "focus "})
      if (line.starts_with(verb)) out.push_back(line);
  }
  return out;
}

bool warm_up(automation::Client& client, std::chrono::seconds limit) {
  const Foreground elsewhere{"client.exe", "client", "C:\\client.exe", 42, 1};
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The limit is checked between queries, so a query already under way can run past it.
    if (client.query(elsewhere, "in_text") == 1) return true;
  }
  return false;
}

}  // namespace corvane::worker_harness
