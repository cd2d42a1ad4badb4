#pragma once
// The Windows native layer: who is in front, keyboard shortcuts through SendInput and window
// tiling (this half), and the clients' own controls through UI automation (the Automation half,
// reached through its seam). It runs per user without administrator rights and never installs a
// keyboard hook.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/foreground.hpp"
#include "app/runtime/automation/seam.hpp"
#include "app/runtime/platform.hpp"
#include "app/runtime/win/system.hpp"
#include "app/runtime/window_tile.hpp"

namespace corvane::platform::win {

// The record for a process image: app_id the lower-cased file name, name the file name without
// its last extension (capitals as stored), executable the whole path.
Foreground identity(std::string_view image, std::int64_t pid, std::uint64_t window);

// A process whose integrity level is above the service's gets no synthesized input. A token
// that cannot be read belongs to a process the service may not even inspect, so it counts as
// higher; without the service's own level nothing counts as higher.
bool higher_rights(std::optional<std::uint32_t> theirs, std::optional<std::uint32_t> ours);

class WindowsLayer final : public NativeLayer, public automation::Input {
 public:
  // Builds the automation half for this layer's input half; empty while there is none.
  using AutomationFactory =
      std::function<std::unique_ptr<automation::Automation>(automation::Input&)>;
  // Creates the tiling adapter at the first tiling request.
  using AdapterFactory = std::function<std::unique_ptr<window_tile::WindowsAdapter>()>;

  // Starts no thread and no process.
  explicit WindowsLayer(const AutomationFactory& automation = {},
                        std::shared_ptr<System> system = std::make_shared<Win32System>(),
                        AdapterFactory adapter = {});
  ~WindowsLayer() override;
  WindowsLayer(const WindowsLayer&) = delete;
  WindowsLayer& operator=(const WindowsLayer&) = delete;

  // From a one-entry cache while the front window and its process are unchanged.
  Foreground foreground() override;
  bool same(const Foreground& target) override;
  // Always {"accessibility": true}: nothing to grant beyond running as the logged-in user.
  Permissions permissions(bool prompt) override;

  // The user-binding flag matters only on macOS; the three-argument form is the automation
  // half's.
  Outcome send(const Foreground& target, const std::vector<std::string>& modifiers,
               const std::string& key, bool binding) override;
  Outcome send(const Foreground& target, const std::vector<std::string>& modifiers,
               const std::string& key) override;

  bool offers_tile_window() const override { return true; }
  Outcome tile_window(const Foreground& target, std::string_view side) override;

  // Through the automation half; without one these fail with kDesktopUnsupported, read as false and
  // as uncertain, and think_level is not offered.
  bool in_text(const Foreground& target) override;
  std::optional<bool> chat_surface(const Foreground& target) override;
  Outcome invoke(const Foreground& target, std::string_view action) override;
  bool offers_think_level() const override { return automation_ != nullptr; }
  LevelOutcome think_level(const Foreground& target, std::string_view profile,
                           std::string_view level) override;

  bool offers_close() const override { return true; }
  void close() override;

 private:
  struct Cached {
    std::uint64_t window = 0;
    std::uint32_t owner = 0;  // the window's own process (the frame host for a hosted app)
    bool settled = false;     // false: a frame host showing no application yet, asked again
    Foreground record;
  };

  std::shared_ptr<System> system_;
  std::optional<std::uint32_t> own_integrity_;
  std::mutex cache_mutex_;  // the cache is read and replaced as a whole
  Cached cache_;
  AdapterFactory make_adapter_;
  std::unique_ptr<window_tile::WindowsAdapter> adapter_;  // dispatch thread only
  std::unique_ptr<automation::Automation> automation_;
};

}  // namespace corvane::platform::win
