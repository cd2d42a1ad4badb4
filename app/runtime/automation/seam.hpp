#pragma once
// The seam between the two halves of the Windows layer: the input half (foreground, key
// injection, tiling; class WindowsLayer) and the UI-automation half, which reads and presses the
// clients' own controls through a worker process. WindowsLayer owns one Automation and answers
// in_text, chat_surface, invoke and think_level through it; the automation half uses the input
// half's foreground check and key injection.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/foreground.hpp"
#include "app/runtime/platform.hpp"

namespace corvane::automation {

// What the automation half uses of the input half.
class Input {
 public:
  virtual ~Input() = default;
  // target is present and still the window in front (same process, same window). Safe from
  // any thread.
  virtual bool same(const Foreground& target) = 0;
  // Injects one shortcut into target, as the layer's send does (dispatch thread only).
  virtual platform::Outcome send(const Foreground& target,
                                 const std::vector<std::string>& modifiers,
                                 const std::string& key) = 0;
};

// The UI-automation operations of the Windows layer. Queries from the facade's refresh thread
// and from the dispatch thread may arrive at the same time; the implementation serialises its
// worker. Constructing one starts no thread and no process.
class Automation {
 public:
  virtual ~Automation() = default;
  virtual bool in_text(const Foreground& target) = 0;
  // true: chat mode; false: code or co-working mode; nothing: uncertain.
  virtual std::optional<bool> chat_surface(const Foreground& target) = 0;
  virtual platform::Outcome invoke(const Foreground& target, std::string_view action) = 0;
  virtual platform::LevelOutcome think_level(const Foreground& target, std::string_view profile,
                                             std::string_view level) = 0;
  // Stops the worker; may run more than once.
  virtual void close() = 0;
};

}  // namespace corvane::automation
