/*
 * Ties the foreground lookup, shortcut injection and window tiling to one target record. Callers
 * take a record from foreground() and pass it back; send and tile_window act only while same()
 * still finds that target in front. Queries about a client's own controls go to the optional
 * automation half, which in turn injects keys through this object. The foreground cache has its
 * own mutex, while the tiling adapter is created lazily without one.
 */
#include "app/runtime/win/layer.hpp"

#include <utility>

#include "app/runtime/win/win32_windows.hpp"
#include "app/texts.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"

namespace corvane::platform::win {

namespace {

// The process that draws the frames of Store applications, which run in processes of their own.
constexpr std::string_view kFrameHost = "applicationframehost.exe";

// Accepts both separators; a path without one is returned whole, and one that ends in a separator
// gives an empty name.
std::string_view last_part(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

Foreground identity(std::string_view image, std::int64_t pid, std::uint64_t window) {
  const std::string_view file = last_part(image);
  // Just the last extension goes: "My.Tool.EXE" gives the name "My.Tool" and the id "my.tool.exe".
  const auto dot = file.rfind('.');
  return {text::lower(file),
          std::string(dot == std::string_view::npos ? file : file.substr(0, dot)),
          std::string(image), pid, window};
}

bool higher_rights(std::optional<std::uint32_t> theirs, std::optional<std::uint32_t> ours) {
  if (!ours) return false;
  // Equal levels do not count as higher, so a process at the service's own level stays reachable.
  return !theirs || *theirs > *ours;
}

WindowsLayer::WindowsLayer(const AutomationFactory& automation, std::shared_ptr<System> system,
                           AdapterFactory adapter)
    : system_(std::move(system)),
      own_integrity_(system_->own_integrity()),
      make_adapter_(adapter ? std::move(adapter) : [] {
        return std::unique_ptr<window_tile::WindowsAdapter>(std::make_unique<Win32Windows>());
      }) {
  // Runs in the body because the factory receives this object, whose other members are initialized
  // by then. automation_ is declared last and therefore destroyed first, while the members it may
  // reach through the input reference still exist.
  if (automation) automation_ = automation(*this);
}

WindowsLayer::~WindowsLayer() { close(); }

// Answers an empty record when there is no front window, no owner or no readable process. Those
// failures are not cached, so the next call asks the system again.
Foreground WindowsLayer::foreground() {
  const std::uint64_t window = system_->foreground_window();
  if (window == 0) return {};
  const std::uint32_t owner = system_->window_pid(window);
  if (owner == 0) return {};
  {
    // The lock covers the comparison and later the replacement, not the system calls between them.
    // Two threads may both miss and look the process up; the later one simply overwrites the
    // entry.
    std::lock_guard lock(cache_mutex_);
    // The owner is compared too, since Windows can reuse a window handle for another process.
    if (cache_.window == window && cache_.owner == owner && cache_.settled) return cache_.record;
  }

  std::optional<ProcessInfo> process = system_->process(owner);
  if (!process) return {};
  std::uint32_t pid = owner;
  bool settled = true;
  if (text::lower(last_part(process->image)) == kFrameHost) {
    // A Store application: name it by its own process, which owns a child of the frame.
    settled = false;
    // If no hosted process is found, or it cannot be opened, the record names the frame host and
    // stays unsettled, so the next call repeats the search.
    if (std::uint32_t hosted = system_->hosted_pid(window, owner); hosted != 0) {
      if (std::optional<ProcessInfo> app = system_->process(hosted)) {
        process = std::move(app);
        pid = hosted;
        settled = true;
      }
    }
  }
  Foreground record = identity(process->image, pid, window);
  // Uses the process finally chosen, so a hosted application is judged by its own integrity level
  // and not the frame host's.
  record.elevated = higher_rights(process->integrity, own_integrity_);

  std::lock_guard lock(cache_mutex_);
  cache_ = {window, owner, settled, record};
  return record;
}

bool WindowsLayer::same(const Foreground& target) {
  // An absent target is rejected before the system is asked, so an empty record never matches an
  // empty foreground.
  if (!target.present()) return false;
  return !foreground().moved_from(target);
}

Permissions WindowsLayer::permissions(bool /*prompt*/) { return {{"accessibility", true}}; }

Outcome WindowsLayer::send(const Foreground& target, const std::vector<std::string>& modifiers,
                           const std::string& key, bool /*binding*/) {
  return send(target, modifiers, key);
}

Outcome WindowsLayer::send(const Foreground& target, const std::vector<std::string>& modifiers,
                           const std::string& key) {
  // The first check makes a moved foreground the reported reason even when the key name is also
  // unknown.
  if (!same(target)) return Outcome::failure(texts::kForegroundMoved);
  const std::optional<std::vector<KeyEvent>> events = shortcut_events(modifiers, key);
  if (!events) return Outcome::failure(texts::unknown_key(key));
  // Checked again right before injecting: nothing goes to a window that came up meanwhile.
  if (!same(target)) return Outcome::failure(texts::kForegroundMoved);
  // One call, so that no other input interleaves with the shortcut.
  const std::size_t inserted = system_->send_input(*events);
  // With ctrl+c there are four events; if two went in, both keys are down and the repair list
  // releases "c", then ctrl.
  if (inserted < events->size()) {
    // Release what the inserted part left pressed; nothing more can be done if this fails too.
    const std::vector<KeyEvent> held = held_after(*events, inserted);
    if (!held.empty()) system_->send_input(held);
    return Outcome::failure(texts::kInputRefused);
  }
  return Outcome::success();
}

Outcome WindowsLayer::tile_window(const Foreground& target, std::string_view side) {
  if (!same(target)) return Outcome::failure(texts::kForegroundMoved);
  // Creation sits outside the try block, so an exception from the factory reaches the caller
  // instead of becoming an Outcome.
  if (!adapter_) adapter_ = make_adapter_();
  try {
    // The tiler reports refusals by throwing, and its resulting rectangle is dropped here.
    // Exceptions not derived from Error pass through.
    window_tile::WindowsTiler(*adapter_).tile(target.window, side);
  } catch (const Error& e) {
    // A refusal of the tiler (TileError) or of the system.
    return Outcome::failure(*e.what() ? std::string_view(e.what()) : texts::kNotPlaced);
  }
  return Outcome::success();
}

bool WindowsLayer::in_text(const Foreground& target) {
  return automation_ && automation_->in_text(target);
}

std::optional<bool> WindowsLayer::chat_surface(const Foreground& target) {
  if (!automation_) return std::nullopt;
  return automation_->chat_surface(target);
}

Outcome WindowsLayer::invoke(const Foreground& target, std::string_view action) {
  if (!automation_) return Outcome::failure(texts::kDesktopUnsupported);
  return automation_->invoke(target, action);
}

LevelOutcome WindowsLayer::think_level(const Foreground& target, std::string_view profile,
                                       std::string_view level) {
  if (!automation_) return {"error", std::string(texts::kDesktopUnsupported)};
  return automation_->think_level(target, profile, level);
}

// The automation half is closed but not reset, and the destructor calls this again. Its close()
// must therefore tolerate a second call after an explicit one.
void WindowsLayer::close() {
  if (automation_) automation_->close();
}

}  // namespace corvane::platform::win
