#pragma once
// The shortcut grammar ("Primary+A", "Win+Shift+S") and QMK key codes: parsing with the
// user-facing messages, an action's key code for the keypad, and a stored code back to an action.
// What takes JSON values is in common_json.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::common {

// Word to canonical modifier (cmd, ctrl, shift, alt) on both systems.
extern const std::map<std::string, std::string, std::less<>> MODIFIERS;
// Words that mean cmd on macOS and ctrl on Windows.
extern const std::set<std::string, std::less<>> PRIMARY;
// Key aliases, applied to the last part.
extern const std::map<std::string, std::string, std::less<>> ALIASES;
// The 84 key names of the portable key set.
extern const std::set<std::string, std::less<>> KEYS;
// Key name to QMK basic key code.
extern const std::map<std::string, std::uint8_t, std::less<>> CODE;
// Canonical modifier to its bit in a key code's high byte.
extern const std::map<std::string, std::uint8_t, std::less<>> MODS;

struct Shortcut {
  std::vector<std::string> modifiers;  // canonical, in the order written
  std::string key;
  bool operator==(const Shortcut&) const = default;
};

// Parses a shortcut for one system, or throws ValidationError with the user-facing message.
Shortcut shortcut_parts(std::string_view value, bool mac);

// The keypad's layer toggle of its zoom layer.
std::uint16_t dial_toggle_code(bool mac);

// The key code that performs action on the keypad itself, or nothing. Only a malformed
// "key:" text throws.
std::optional<std::uint16_t> qmk(std::string_view action, bool mac);

// The action a code stored for control stands for, or nothing.
std::optional<std::string> decoded(std::uint16_t code, std::string_view control, bool mac);

}  // namespace corvane::common
