#include "app/runtime/platform.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/runtime/common.hpp"
#include "app/texts.hpp"
#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/thread.hpp"

namespace corvane::platform {

struct DesktopPlatform::Surface {
  using Key = std::pair<std::int64_t, std::uint64_t>;  // (pid, window)

  explicit Surface(Clock c) : now(std::move(c)) {}

  Clock now;
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Key> key;
  std::optional<bool> result;
  std::optional<std::chrono::steady_clock::time_point> refreshed;  // never refreshed
  bool running = false;                                            // a refresh thread is alive
  bool closed = false;  // close() ran: no new refresh starts
};

bool is_mac() { return os::platform() == "darwin"; }

DesktopPlatform::DesktopPlatform() : DesktopPlatform(system_layer(), is_mac()) {}

DesktopPlatform::DesktopPlatform(std::shared_ptr<NativeLayer> native, bool mac, Clock clock)
    : native_(std::move(native)),
      mac_(mac),
      surface_(std::make_shared<Surface>(std::move(clock))) {}

DesktopPlatform::~DesktopPlatform() {
  // A query stuck in a hung client must not hold up shutdown; the thread owns what it uses.
  wait_for_refresh(kRefreshJoin);
}

Foreground DesktopPlatform::foreground() { return native_ ? native_->foreground() : Foreground{}; }

Permissions DesktopPlatform::permissions(bool prompt) {
  if (!native_) return {{"accessibility", false}};
  return native_->permissions(prompt);
}

bool DesktopPlatform::in_text(const Foreground& target) {
  return native_ && native_->in_text(target);
}

std::optional<bool> DesktopPlatform::chat_surface(const Foreground& target) {
  if (!native_ || !target.present()) return std::nullopt;
  const Surface::Key key{target.pid, target.window};
  std::lock_guard lock(surface_->mutex);
  Surface& s = *surface_;
  if (s.key != key) {
    s.key = key;
    s.result.reset();
    s.refreshed.reset();
  }
  const auto now = s.now();
  if (!s.running && !s.closed && (!s.refreshed || now - *s.refreshed >= kRefreshEvery)) {
    s.refreshed = now;
    s.running = true;
    bool started = threads::start_detached([surface = surface_, native = native_, target, key] {
      std::optional<bool> value;
      try {
        value = native->chat_surface(target);
      } catch (...) {
        // Any failure of the query leaves the mode uncertain; an exception must not
        // escape a thread.
        value.reset();
      }
      std::lock_guard done(surface->mutex);
      if (surface->key == key) {
        surface->result = value;
        surface->refreshed = surface->now();
      }
      surface->running = false;
      surface->ended.notify_all();
    });
    // No thread to spare: answer from the cache and try again after the next interval.
    if (!started) s.running = false;
  }
  return s.result;
}

bool DesktopPlatform::wait_for_refresh(std::chrono::milliseconds timeout) {
  std::unique_lock lock(surface_->mutex);
  return surface_->ended.wait_for(lock, timeout, [this] { return !surface_->running; });
}

bool DesktopPlatform::send(const Foreground& target, std::string_view text, bool binding) {
  // Tested on the raw text: " fn" goes to the grammar and gets its message.
  if (text.size() == 2 && (text[0] == 'f' || text[0] == 'F') &&
      (text[1] == 'n' || text[1] == 'N')) {
    last_error = texts::kFnRefused;
    return false;
  }
  common::Shortcut parts;
  try {
    parts = common::shortcut_parts(text, mac_);
  } catch (const ValidationError& e) {
    last_error = e.what();
    return false;
  }
  if (!native_) {
    last_error = texts::kDesktopUnsupported;
    return false;
  }
  return adopt(native_->send(target, parts.modifiers, parts.key, mac_ && binding));
}

bool DesktopPlatform::adopt(Outcome outcome) {
  last_error = std::move(outcome.error);
  return outcome.done;
}

bool DesktopPlatform::send_shortcut(const Foreground& target, std::string_view text) {
  return send(target, text, false);
}

bool DesktopPlatform::send_binding(const Foreground& target, std::string_view text) {
  return send(target, text, true);
}

bool DesktopPlatform::invoke(const Foreground& target, std::string_view action) {
  if (!native_) {
    last_error = texts::kDesktopUnsupported;
    return false;
  }
  return adopt(native_->invoke(target, action));
}

bool DesktopPlatform::tile_window(const Foreground& target, std::string_view side) {
  if (!native_ || !native_->offers_tile_window()) {
    last_error = texts::kDesktopUnsupported;
    return false;
  }
  return adopt(native_->tile_window(target, side));
}

std::string DesktopPlatform::think_level(const Foreground& target, std::string_view profile,
                                         std::string_view level) {
  if (!native_ || !native_->offers_think_level()) {
    last_error = texts::kDesktopUnsupported;
    return "error";
  }
  LevelOutcome outcome = native_->think_level(target, profile, level);
  last_error = std::move(outcome.error);
  return std::move(outcome.answer);
}

bool DesktopPlatform::insert_newline(const Foreground& target) {
  if (!native_ || !native_->offers_insert_newline()) {
    last_error = texts::kNoNewline;
    return false;
  }
  return adopt(native_->insert_newline(target));
}

void DesktopPlatform::close() {
  {
    std::lock_guard lock(surface_->mutex);
    surface_->closed = true;
  }
  // The layer may release what a query uses (the worker process): let a running one finish
  // first, but never wait on a hung client for long.
  wait_for_refresh(kRefreshJoin);
  if (native_ && native_->offers_close()) native_->close();
}

}  // namespace corvane::platform
