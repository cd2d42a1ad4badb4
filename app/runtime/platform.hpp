#pragma once
// The desktop as the engine and the action performer see it: the window in front, whether the
// caret is in a text field, which mode a chat client shows, and the actions (shortcuts, client
// controls, thinking levels, tiling). DesktopPlatform passes each request to the native layer of
// the running system, turns a missing capability into a fixed message and keeps the text of the
// last failure. The chat-surface query is slow (it walks an accessibility tree), so it runs on a
// background thread behind a short cache and never delays the engine's lease renewal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/foreground.hpp"
#include "app/texts.hpp"

namespace corvane::platform {

// {"accessibility": allowed}.
using Permissions = std::map<std::string, bool, std::less<>>;

// An action's result together with its failure sentence (empty after a success). A native
// layer returns both in one value: a chat-surface query on the refresh thread may fail in the
// meantime, and a text read back in a second call could be that query's instead.
struct Outcome {
  bool done = false;
  std::string error;

  static Outcome success() { return {true, {}}; }
  static Outcome failure(std::string_view why) { return {false, std::string(why)}; }
};

// think_level's answer: "ok", "fallback" (the client has nothing to switch) or "error", with the
// failure sentence.
struct LevelOutcome {
  std::string answer = "error";
  std::string error;
};

// One operating system's input synthesis and UI automation. Action operations do not throw for
// ordinary failures: they return a failed Outcome with a sentence for the user. The four
// optional operations are offered when their offers_* predicate is true; the facade never calls
// one that is not offered.
class NativeLayer {
 public:
  virtual ~NativeLayer() = default;

  // Must be safe to call from several threads at once.
  virtual Foreground foreground() = 0;
  virtual Permissions permissions(bool prompt) = 0;
  virtual bool in_text(const Foreground& target) = 0;
  // true: a chat mode is selected; false: a code or co-working mode; nothing: uncertain. Runs
  // on the facade's refresh thread, concurrently with the action operations. May throw; the
  // facade reads any failure as uncertain.
  virtual std::optional<bool> chat_surface(const Foreground& target) = 0;
  // modifiers are canonical (cmd, ctrl, shift, alt) in the order written; binding is true only
  // on macOS for a shortcut the user wrote.
  virtual Outcome send(const Foreground& target, const std::vector<std::string>& modifiers,
                       const std::string& key, bool binding) = 0;
  virtual Outcome invoke(const Foreground& target, std::string_view action) = 0;

  virtual bool offers_tile_window() const { return false; }
  virtual Outcome tile_window(const Foreground& /*target*/, std::string_view /*side*/) {
    return Outcome::failure(texts::kDesktopUnsupported);
  }
  virtual bool offers_think_level() const { return false; }
  virtual LevelOutcome think_level(const Foreground& /*target*/, std::string_view /*profile*/,
                                   std::string_view /*level*/) {
    return {"error", std::string(texts::kDesktopUnsupported)};
  }
  virtual bool offers_insert_newline() const { return false; }
  virtual Outcome insert_newline(const Foreground& /*target*/) {
    return Outcome::failure(texts::kNoNewline);
  }
  virtual bool offers_close() const { return false; }
  // The facade's close() calls it after it has stopped starting chat-surface queries and has
  // waited (at most DesktopPlatform::kRefreshJoin) for a running one. A query stuck in a hung
  // client may still be running when that wait gave up, so close() must leave whatever such a
  // query uses in a usable state (or serialise with it). It may run more than once.
  virtual void close() {}
};

// What the engine and the performer act on: the real facade, or the engine's simulated desktop.
// last_error is written by the action operations and by the performer, and read by the dispatch
// thread right after a failed action; only that thread touches it.
class Desktop {
 public:
  virtual ~Desktop() = default;

  std::string last_error;

  virtual Foreground foreground() = 0;
  virtual Permissions permissions(bool prompt = false) = 0;
  virtual bool in_text(const Foreground& target) = 0;
  virtual std::optional<bool> chat_surface(const Foreground& target) = 0;
  // A built-in shortcut of the performer.
  virtual bool send_shortcut(const Foreground& target, std::string_view text) = 0;
  // A shortcut the user wrote: a key: binding or a key-program step.
  virtual bool send_binding(const Foreground& target, std::string_view text) = 0;
  virtual bool invoke(const Foreground& target, std::string_view action) = 0;
  virtual bool tile_window(const Foreground& target, std::string_view side) = 0;
  virtual std::string think_level(const Foreground& target, std::string_view profile,
                                  std::string_view level) = 0;
  virtual bool insert_newline(const Foreground& target) = 0;
  virtual void close() = 0;
};

// The running system is macOS.
bool is_mac();

// The native layer of the running system, or none where the desktop is not supported. Defined
// by the native layer's folder that the build picks for the system.
std::shared_ptr<NativeLayer> system_layer();

class DesktopPlatform final : public Desktop {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A steady window's chat surface is queried again at most this often.
  static constexpr std::chrono::milliseconds kRefreshEvery{650};
  // How long close() and destruction wait for a running chat-surface query before leaving it
  // behind.
  static constexpr std::chrono::milliseconds kRefreshJoin{500};

  // The running system's native layer and grammar.
  DesktopPlatform();
  // native may be null (no desktop support); mac selects the shortcut grammar and the
  // user-binding flag; clock is the monotonic clock of the surface cache.
  explicit DesktopPlatform(std::shared_ptr<NativeLayer> native, bool mac = is_mac(),
                           Clock clock = std::chrono::steady_clock::now);
  ~DesktopPlatform() override;
  DesktopPlatform(const DesktopPlatform&) = delete;
  DesktopPlatform& operator=(const DesktopPlatform&) = delete;

  Foreground foreground() override;
  Permissions permissions(bool prompt = false) override;
  bool in_text(const Foreground& target) override;
  // The cached answer for target's window, at once; a refresh runs in the background.
  std::optional<bool> chat_surface(const Foreground& target) override;
  bool send_shortcut(const Foreground& target, std::string_view text) override;
  bool send_binding(const Foreground& target, std::string_view text) override;
  bool invoke(const Foreground& target, std::string_view action) override;
  bool tile_window(const Foreground& target, std::string_view side) override;
  std::string think_level(const Foreground& target, std::string_view profile,
                          std::string_view level) override;
  bool insert_newline(const Foreground& target) override;
  // Starts no further chat-surface query, waits (bounded) for a running one, then closes the
  // native layer.
  void close() override;

  // Waits up to timeout until no chat-surface refresh runs; true when none does.
  bool wait_for_refresh(std::chrono::milliseconds timeout);

 private:
  struct Surface;

  bool send(const Foreground& target, std::string_view text, bool binding);
  // Keeps the native outcome's text as last_error and returns its flag.
  bool adopt(Outcome outcome);

  std::shared_ptr<NativeLayer> native_;
  bool mac_;
  // Shared with the refresh thread, which may outlive the facade.
  std::shared_ptr<Surface> surface_;
};

}  // namespace corvane::platform
