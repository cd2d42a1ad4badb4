#pragma once
// Shortcuts as Windows key events: the virtual-key tables and the event lists that SendInput
// receives, including the key-ups that repair a partly inserted list.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::win {

// Key name of the Windows shortcut grammar to virtual-key code.
extern const std::map<std::string, std::uint16_t, std::less<>> VK;
// Canonical modifier to its left-hand key.
extern const std::map<std::string, std::uint16_t, std::less<>> MOD_VK;
// Codes whose events carry the extended-key flag.
extern const std::set<std::uint16_t> EXTENDED;

struct KeyEvent {
  std::uint16_t vk = 0;
  bool up = false;
  bool extended = false;
  bool operator==(const KeyEvent&) const = default;
};

// The flags word of a keyboard input record: 2 for a release, plus 1 for an extended key.
std::uint32_t flags(const KeyEvent& event);

// Each modifier down in the order given, the key down and up, each modifier up in reverse
// order. None when a name is not in the tables (the grammar never lets one through).
std::optional<std::vector<KeyEvent>> shortcut_events(const std::vector<std::string>& modifiers,
                                                     std::string_view key);

// One release, the last pressed first, for every key that the first `inserted` events pressed
// and did not release.
std::vector<KeyEvent> held_after(std::span<const KeyEvent> events, std::size_t inserted);

}  // namespace corvane::platform::win
