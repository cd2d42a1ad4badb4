// Measures the UI-automation worker script under PowerShell 7 against the UI-automation emulator,
// through the real client (tests/app/runtime/automation/worker/harness.hpp), and prints the
// figures:
//   1. a worker's start to its first answer (the emulator already compiled), over 3 workers;
//   2. the round trip of each request kind against a client window of 200 and of 2000 elements
//      (a long chat: message groups of text and buttons), median and slowest of 10 requests.
// The emulator answers at once, so the figures are the script's own work plus PowerShell's
// pipes; Windows' UI Automation adds its cross-process calls on top. Ignores benchmark options.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/runtime/automation/client.hpp"
#include "app/runtime/think_levels.hpp"
#include "base/json.hpp"
#include "tests/app/runtime/automation/worker/harness.hpp"
#include "tests/fakes/fake_input.hpp"

namespace {

using namespace corvane;
using json::Value;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

worker_harness::Paths paths() {
  return {std::filesystem::path(CORVANE_SOURCE) / "tests/app/runtime/automation/worker",
          CORVANE_WORKER_CACHE};
}

// A chat window of about n elements: the controls every request looks for, and message groups.
Value window(int n, int run) {
  Value tree = Value::array();
  tree.push_back({{"id", "picker"},
                  {"name", "Mode picker"},
                  {"type", "Button"},
                  {"rect", {10, 900, 100, 30}},
                  {"patterns", {"ExpandCollapse"}},
                  {"on", {{"expand", {{"reveal", {"fast", "pro"}}}}}}});
  tree.push_back({{"type", "Menu"},
                  {"children",
                   {{{"id", "fast"},
                     {"name", "Fast"},
                     {"type", "MenuItem"},
                     {"hidden", true},
                     {"patterns", {"Invoke"}}},
                    {{"id", "pro"},
                     {"name", "Pro"},
                     {"type", "MenuItem"},
                     {"hidden", true},
                     {"patterns", {"Invoke"}}}}}});
  tree.push_back({{"type", "Tab"},
                  {"children",
                   {{{"name", "Chat"},
                     {"type", "TabItem"},
                     {"selected", true},
                     {"patterns", {"SelectionItem"}}},
                    {{"name", "Code"}, {"type", "TabItem"}, {"patterns", {"SelectionItem"}}}}}});
  tree.push_back({{"id", "send"}, {"name", "Send"}, {"type", "Button"}, {"patterns", {"Invoke"}}});
  tree.push_back({{"id", "prompt"}, {"name", "Message composer"}, {"type", "Edit"}});
  tree.push_back({{"name", "Intensity"}, {"type", "MenuItem"}});
  tree.push_back({{"name", "Standard，第 2 项，共 4 项"}, {"type", "Text"}, {"offscreen", true}});
  for (int i = 11; i + 4 <= n; i += 4) {
    tree.push_back(
        {{"type", "Group"},
         {"children",
          {{{"type", "Text"}, {"name", "Question " + std::to_string(i)}},
           {{"type", "Text"}, {"name", "An answer that goes on for a while " + std::to_string(i)}},
           {{"type", "Button"}, {"name", "Good response"}, {"patterns", {"Invoke"}}}}}});
  }
  Value w = {{"hwnd", 100}, {"pid", 42}, {"name", "Client"}, {"tree", tree}};
  // No call log: writing it would be counted in the figures.
  return {{"log", ""}, {"front", 100}, {"focus", "prompt"}, {"run", run}, {"windows", {w}}};
}

struct Figures {
  double median, slowest;
};

Figures measure(int times, const std::function<double()>& once) {
  std::vector<double> all;
  for (int i = 0; i < times; ++i) all.push_back(once());
  std::sort(all.begin(), all.end());
  return {all[all.size() / 2], all.back()};
}

}  // namespace

int main() {
  std::optional<std::string> pwsh = worker_harness::find_pwsh();
  if (!pwsh) {
    std::printf("pwsh (PowerShell 7) is not installed; scripts/setup installs it\n");
    return 0;
  }
  testing::FakeInput input;
  const Foreground target{"client.exe", "client", "C:\\client.exe", 42, 100};
  const Foreground elsewhere{"client.exe", "client", "C:\\client.exe", 42, 1};

  std::printf("worker start to its first answer (emulator compiled):\n");
  for (int i = 0; i < 3; ++i) {
    worker_harness::Desktop desktop(*pwsh, paths());
    automation::Client client(input, desktop.launcher());
    Clock::time_point start = Clock::now();
    bool up = worker_harness::warm_up(client);
    std::printf("  worker %d: %s %.0f ms\n", i + 1, up ? "answered after" : "NO ANSWER within",
                ms_since(start));
  }

  worker_harness::Desktop desktop(*pwsh, paths());
  automation::Client client(input, desktop.launcher());
  if (!worker_harness::warm_up(client)) {
    std::printf("the worker never answered\n");
    return 1;
  }
  const think_levels::Entry& gemini = think_levels::CLIENTS.at("gemini");
  const think_levels::Entry& gpt = think_levels::CLIENTS.at("chatgpt");
  struct Request {
    const char* action;
    Value extra;
    int expect;
  };
  const Request requests[] = {
      {"in_text", Value::object(), 0},
      {"chat_surface", automation::surface_fields(), 7},
      {"send", Value::object(), 0},
      {"think_menu", automation::menu_fields(gemini, "deep"), 0},
      {"think_slider", automation::slider_fields(gpt), 1000 + 4096 + 2 * 64 + 4},
  };
  int run = 0;
  for (int n : {200, 2000}) {
    std::printf("round trip, %d elements (median / slowest of 10, ms):\n", n);
    for (const Request& r : requests) {
      int wrong = 0;
      Figures f = measure(10, [&] {
        // A fresh desktop (the menu closed again), read by the emulator before the clock starts.
        desktop.set(window(n, ++run));
        client.query(elsewhere, "in_text");
        Clock::time_point start = Clock::now();
        if (client.query(target, r.action, r.extra) != r.expect) ++wrong;
        return ms_since(start);
      });
      std::printf("  %-13s %7.1f %7.1f%s\n", r.action, f.median, f.slowest,
                  wrong ? "  (unexpected answers)" : "");
    }
  }
  // A whole think_menu whose submenu never opens while every search of the window takes 200 ms:
  // the worst case that the menu wait's clock bounds.
  Value slow = window(200, ++run);
  slow["scan_ms"] = 200;
  Value& tree = slow["windows"][0]["tree"];
  tree[0]["name"] = "Model: Opus";
  tree[1]["children"][0]["name"] = "Opus";
  tree[1]["children"][1]["name"] = "Effort";
  tree[1]["children"][1]["patterns"] = {"ExpandCollapse"};
  desktop.set(slow);
  const think_levels::Entry& claude = think_levels::CLIENTS.at("claude");
  Clock::time_point start = Clock::now();
  int code = client.query(target, "think_menu", automation::menu_fields(claude, "deep"));
  std::printf(
      "think_menu with 200 ms searches, submenu never opens: answer %d after %.0f ms "
      "(limit %.0f)\n",
      code, ms_since(start), automation::QUERY_TIMEOUT_S * 1000);
  return 0;
}
