/*
 * Picks how to open the settings page and reaches the system only through the functions in
 * OpenerSystem. openSettings builds one argument list, tries the candidate paths in order until
 * one both exists and starts, and then falls back to the default browser. No state is kept between
 * calls.
 */
#include "launcher/opener.hpp"

#include <array>

#include "launcher/texts.hpp"

namespace corvane::launcher {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool windowsAbsolute(std::string_view path) {
  // Drive form: "C:\x" passes, while "C:x" fails because it depends on the current folder of drive
  // C.
  if (path.size() >= 3 && path[1] == ':' && separator(path[2])) {
    char drive = path[0];
    return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  }
  // The third character must differ, so "\\server" passes and "\\\server" does not.
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

std::string windowsJoin(std::string_view a, std::string_view b) {
  std::string out(a);
  // An empty a adds no separator, so "" and "x" give "x", and "C:\" and "x" give "C:\x".
  if (!out.empty() && !separator(out.back())) out += '\\';
  out += b;
  return out;
}

std::vector<std::string> browserCandidates(const Environment& env) {
  static constexpr std::array<std::string_view, 3> kRoots{"ProgramFiles(x86)", "ProgramFiles",
                                                          "LOCALAPPDATA"};
  static constexpr std::array<std::string_view, 2> kBrowsers{
      "Microsoft\\Edge\\Application\\msedge.exe", "Google\\Chrome\\Application\\chrome.exe"};
  std::vector<std::string> out;
  for (std::string_view name : kRoots) {
    std::optional<std::string> root = env(name);
    // An unset or relative root is skipped, so no candidate depends on the current folder.
    if (!root || !windowsAbsolute(*root)) continue;
    for (std::string_view browser : kBrowsers) out.push_back(windowsJoin(*root, browser));
  }
  return out;
}

std::string browserProfile(std::string_view cache) {
  return windowsJoin(cache, "Corvane\\Browser");
}

std::vector<std::string> browserArguments(std::string_view url, std::string_view profile) {
  return {"--app=" + std::string(url), "--user-data-dir=" + std::string(profile), "--no-first-run",
          "--no-default-browser-check", "--window-size=1240,810"};
}

std::optional<std::string> openSettings(const std::string& url, const OpenerSystem& system) {
  std::vector<std::string> arguments =
      browserArguments(url, browserProfile(system.env("LocalAppData").value_or("")));
  for (const std::string& browser : browserCandidates(system.env))
    if (system.exists(browser) && system.start(browser, arguments)) return std::nullopt;
  if (system.open_default(url)) return std::nullopt;
  return std::string(text::kNoDefaultBrowser);
}

}  // namespace corvane::launcher
