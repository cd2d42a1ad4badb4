#pragma once
// The input half of the Windows layer as the UI-automation client sees it: whether the target
// is in front, and the keys it is asked to send, logged as "ctrl+shift+m", "esc", "right"; a key
// fails when its line is in failures, with that entry's text.

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/foreground.hpp"
#include "app/runtime/automation/seam.hpp"
#include "app/runtime/platform.hpp"

namespace corvane::testing {

class FakeInput : public automation::Input {
 public:
  std::atomic<bool> front{true};
  std::map<std::string, std::string> failures;
  std::vector<std::string> sent;
  // Runs for every key that is sent and does not fail (a test's model of the client).
  std::function<void(const std::string&)> on_key;

  bool same(const Foreground& target) override { return front && target.present(); }
  platform::Outcome send(const Foreground&, const std::vector<std::string>& modifiers,
                         const std::string& key) override {
    std::string line;
    for (const std::string& m : modifiers) line += m + "+";
    line += key;
    sent.push_back(line);
    if (auto f = failures.find(line); f != failures.end())
      return platform::Outcome::failure(f->second);
    if (on_key) on_key(line);
    return platform::Outcome::success();
  }
};

}  // namespace corvane::testing
