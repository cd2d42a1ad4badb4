#pragma once
// Key programs: short lists of shortcuts and pauses that the user pastes as JSON. A single-key
// program (version 1) belongs to one control of one profile; a keyboard program (version 2, kind
// "keyboard") maps press and release events of the whole keypad to step lists. Every limit is
// checked on every document, so no program can send more than 32 steps or wait more than 8 s for
// one key. All failures are ValidationError with the user-facing sentence.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace corvane::programs {

// The 19 physical controls (presses and dial detents), then the 17 positions with ".up" appended
// (releases).
extern const std::array<std::string_view, 36> KEYBOARD_EVENTS;

// A pasted program text may be at most this many UTF-8 bytes.
inline constexpr std::size_t DOCUMENT_LIMIT = 128 * 1024;

// The most items one step list expands to, and the most milliseconds it may wait in all.
inline constexpr std::size_t MAX_ITEMS = 32;
inline constexpr std::int64_t MAX_WAIT_MS = 8000;

bool is_event(std::string_view name);

// One expanded step: a shortcut as written, or a pause.
struct Item {
  enum class Kind { key, wait };
  Kind kind;
  std::string text;  // the shortcut, for a key item
  int ms = 0;        // the pause, for a wait item
  bool operator==(const Item&) const = default;
};

// Expands a step list for one system (mac: macOS, else Windows); depth is the nesting level of
// the list. Checks the grammar and the item count, not the per-system limits.
std::vector<Item> expand(const json::Value& steps, bool mac, int depth = 0);

// Reads a pasted program. With single false the result is a validated keyboard program, with
// single true a validated single-key program. A value that is not a string fails as missing
// text, so the HTTP layer can pass the request's member as it is.
json::Value read_document(const json::Value& text, bool allow_fences = true, bool single = false);
json::Value read_document(std::string_view text, bool allow_fences = true, bool single = false);
json::Value read_document(const std::string& text, bool allow_fences = true, bool single = false);
json::Value read_document(const char* text, bool allow_fences = true, bool single = false);

// A validated copy (name trimmed) of a single-key program; a document whose kind is "keyboard"
// is validated as a keyboard program instead.
json::Value validate(const json::Value& document);

// A validated copy (name trimmed) of a keyboard program.
json::Value validate_keyboard(const json::Value& document);

// Checks one step list against the grammar and the limits of both systems, macOS first.
void validate_steps(const json::Value& steps);

// The validated single-key library: at most 200 programs, each filed under its identifier.
json::Value stored(const json::Value& library);
// The checks of stored() alone, for a caller that keeps the library it has.
void check_stored(const json::Value& library);

// "<app>.<control>" of a single-key program. A member that is absent is MissingField; one that
// is not text fails with validate's message for it.
std::string identifier(const json::Value& program);

// The expansion of program["steps"] as texts: the shortcut for a key item, "等待 N 毫秒" for a
// wait. Its length tells whether the program needs a known target window.
std::vector<std::string> describe(const json::Value& program, bool mac);

// Runs program["steps"] (a single-key program, or {"steps": ...} of a keyboard event) on the
// caller's thread. Before every item, and after every wait slice of at most 50 ms, it asks
// still_selected(); send(shortcut) sends one key item; interrupted(seconds) waits up to that long
// and returns true when the service is stopping. True when every item ran, false on an early stop.
bool run(const json::Value& program, bool mac, const std::function<bool()>& still_selected,
         const std::function<bool(const std::string&)>& send,
         const std::function<bool(double)>& interrupted);

}  // namespace corvane::programs
