/*
 * Turns shortcut text into a checked modifier list and key, turns actions into 16-bit keypad
 * codes, and turns stored codes back into actions. All parsing goes through shortcut_parts, so
 * bindings, fixed shortcuts and decoded codes obey one grammar, with the mac flag choosing the
 * system's variant. A code holds the modifier bits in its high byte and the basic key code in its
 * low byte. The lookup tables are built at start-up, while the codes of the fixed shortcuts wait
 * for their first use.
 */
#include "app/runtime/common.hpp"
#include "app/runtime/common_json.hpp"

#include <algorithm>
#include <array>

#include "app/layouts.hpp"
#include "app/runtime/mac_keys.hpp"
#include "app/texts.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace corvane::common {

const std::map<std::string, std::string, std::less<>> MODIFIERS = {
    {"cmd", "cmd"},    {"command", "cmd"}, {"⌘", "cmd"},     {"super", "cmd"},
    {"win", "cmd"},    {"windows", "cmd"}, {"ctrl", "ctrl"}, {"control", "ctrl"},
    {"⌃", "ctrl"},     {"shift", "shift"}, {"⇧", "shift"},   {"alt", "alt"},
    {"option", "alt"}, {"opt", "alt"},     {"⌥", "alt"},
};

// Kept apart from MODIFIERS because the meaning depends on the system. shortcut_parts replaces
// these words only in modifier position, not as the last part.
const std::set<std::string, std::less<>> PRIMARY = {"primary", "cmdorctrl", "commandorcontrol",
                                                    "mod"};

// The plus sign separates parts, so that key is written "plus"; it yields "=" without adding
// shift.
const std::map<std::string, std::string, std::less<>> ALIASES = {
    {"return", "enter"},     {"↵", "enter"},        {"escape", "esc"},
    {"spacebar", "space"},   {"back", "backspace"}, {"del", "delete"},
    {"arrowup", "up"},       {"arrowdown", "down"}, {"arrowleft", "left"},
    {"arrowright", "right"}, {"pgup", "pageup"},    {"pgdn", "pagedown"},
    {"equal", "="},          {"equals", "="},       {"minus", "-"},
    {"slash", "/"},          {"backslash", "\\"},   {"comma", ","},
    {"period", "."},         {"backtick", "`"},     {"quote", "'"},
    {"plus", "="},           {"volup", "volumeup"}, {"voldown", "volumedown"},
    {"mute", "volumemute"},
};

const std::map<std::string, std::uint8_t, std::less<>> CODE = [] {
  std::map<std::string, std::uint8_t, std::less<>> c;
  for (int i = 0; i < 26; ++i)
    c[std::string(1, static_cast<char>('a' + i))] = static_cast<std::uint8_t>(4 + i);
  // 1 to 9 give 30 to 38; 0 follows 9 with 39, so it stands outside the loop.
  for (int i = 1; i <= 9; ++i) c[std::to_string(i)] = static_cast<std::uint8_t>(29 + i);
  c["0"] = 39;
  c["enter"] = 40, c["esc"] = 41, c["backspace"] = 42, c["tab"] = 43, c["space"] = 44;
  c["-"] = 45, c["="] = 46, c["["] = 47, c["]"] = 48, c["\\"] = 49, c[";"] = 51, c["'"] = 52;
  c["`"] = 53, c[","] = 54, c["."] = 55, c["/"] = 56;
  for (int i = 1; i <= 12; ++i) c["f" + std::to_string(i)] = static_cast<std::uint8_t>(57 + i);
  // f13 starts at 104 and does not follow f12's 69, hence a second loop.
  for (int i = 13; i <= 20; ++i) c["f" + std::to_string(i)] = static_cast<std::uint8_t>(91 + i);
  c["home"] = 74, c["pageup"] = 75, c["delete"] = 76, c["end"] = 77, c["pagedown"] = 78;
  c["right"] = 79, c["left"] = 80, c["down"] = 81, c["up"] = 82;
  c["volumemute"] = 168, c["volumeup"] = 169, c["volumedown"] = 170;
  c["leftctrl"] = 224, c["leftshift"] = 225, c["leftalt"] = 226, c["leftmeta"] = 227;
  c["rightctrl"] = 228, c["rightshift"] = 229, c["rightalt"] = 230, c["rightmeta"] = 231;
  return c;
}();

// Reads CODE while being initialised, so it must stay below CODE in this same source file.
const std::set<std::string, std::less<>> KEYS = [] {
  std::set<std::string, std::less<>> k;
  for (const auto& [name, code] : CODE)
    if (code < 224) k.insert(name);
  return k;
}();

const std::map<std::string, std::uint8_t, std::less<>> MODS = {
    {"ctrl", 0x01}, {"shift", 0x02}, {"alt", 0x04}, {"cmd", 0x08}};

namespace {

// The canonical modifier of a modifier word on this system, if it is one.
std::optional<std::string> modifier(std::string_view word, bool mac) {
  if (auto it = MODIFIERS.find(word); it != MODIFIERS.end()) return it->second;
  if (mac) {
    // A sided name is kept as it is, so the repeat check does not treat it as equal to the plain
    // modifier.
    if (mac_keys::SIDED_FLAGS.count(word)) return std::string(word);
    if (word == "fn" || word == "globe") return "fn";
  }
  return std::nullopt;
}

// macOS accepts extra names from its own tables; such a key can be valid and still have no entry
// in CODE.
bool valid_key(std::string_view key, bool mac) {
  return KEYS.count(key) || (mac && (mac_keys::VK.count(key) || mac_keys::MEDIA.count(key)));
}

}  // namespace

Shortcut shortcut_parts(std::string_view value, bool mac) {
  if (!text::valid_utf8(value) || text::length(value) > 100)
    throw ValidationError(texts::kBadShortcut);
  std::vector<std::string> parts = text::split(text::trim(value), "+");
  for (std::string& p : parts) {
    p = text::lower(text::trim(p));
    if (p.empty()) throw ValidationError(texts::kEmptyShortcut);
  }
  Shortcut out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // Resolved before the repeat check: "Primary+Ctrl+A" is refused on Windows as ctrl twice, but
    // gives cmd and ctrl on macOS.
    std::string word = PRIMARY.count(parts[i]) ? (mac ? "cmd" : "ctrl") : parts[i];
    std::optional<std::string> canonical = modifier(word, mac);
    if (!canonical) throw ValidationError(texts::unknown_modifier(word));
    if (std::find(out.modifiers.begin(), out.modifiers.end(), *canonical) != out.modifiers.end())
      throw ValidationError(texts::kRepeatedModifier);
    out.modifiers.push_back(*canonical);
  }
  const std::string& written = parts.back();
  // The written form is kept for the error message, so the user sees their own word and not the
  // alias target.
  std::string key = written;
  if (auto it = ALIASES.find(key); it != ALIASES.end()) key = it->second;
  if (mac) {
    // On macOS a modifier may itself be the key: "option" becomes "leftalt", and cmd needs its own
    // case because its sided name is "leftmeta".
    if (auto it = MODIFIERS.find(key); it != MODIFIERS.end())
      key = it->second == "cmd" ? "leftmeta" : "left" + it->second;
  }
  if (!valid_key(key, mac)) throw ValidationError(texts::unknown_key(written));
  // Tested after alias resolution, so "ctrl+volup" is caught too.
  if (!mac && key.starts_with("volume") && !out.modifiers.empty())
    throw ValidationError(texts::kVolumeModifiers);
  out.key = std::move(key);
  return out;
}

Shortcut shortcut_parts_json(const json::Value& value, bool mac) {
  if (!value.is_string()) throw ValidationError(texts::kBadShortcut);
  return shortcut_parts(value.get_ref<const std::string&>(), mac);
}

std::uint16_t dial_toggle_code(bool mac) { return mac ? 0x5264 : 0x5263; }

namespace {

// The code of a shortcut text, or nothing when its key or a modifier has no QMK form.
std::optional<std::uint16_t> code_of(std::string_view shortcut, bool mac) {
  Shortcut parts = shortcut_parts(shortcut, mac);
  auto code = CODE.find(parts.key);
  if (code == CODE.end()) return std::nullopt;
  unsigned mods = 0;
  for (const std::string& m : parts.modifiers) {
    auto bit = MODS.find(m);
    // Modifiers such as fn are valid in the macOS grammar but have no bit here, so the shortcut
    // gets no code.
    if (bit == MODS.end()) return std::nullopt;
    mods += bit->second;
  }
  // Ctrl+Shift+A gives (1 + 2) * 256 + 4 = 772, or 0x0304. Adding the bits is sound because
  // shortcut_parts refuses repeated modifiers.
  return static_cast<std::uint16_t>(mods * 256 + code->second);
}

// The codes of the fixed shortcuts, in their order, for one system; computed once, as the
// lease mask and the office layout ask for them on every pass.
const std::vector<std::pair<std::string, std::optional<std::uint16_t>>>& fixed_codes(bool mac) {
  static const auto table = [] {
    std::array<std::vector<std::pair<std::string, std::optional<std::uint16_t>>>, 2> t;
    for (bool m : {false, true})
      for (const auto& [action, shortcut] : layouts::shortcuts(m))
        t[m].emplace_back(action, code_of(shortcut, m));
    return t;
  }();
  return table[mac];
}

}  // namespace

std::optional<std::uint16_t> qmk(std::string_view action, bool mac) {
  if (action == "dial_toggle") return dial_toggle_code(mac);
  // Zero is a real code, distinct from the empty result for an action the keypad cannot perform.
  if (action == "none") return 0;
  if (action.starts_with("key:")) return code_of(action.substr(4), mac);
  for (const auto& [name, code] : fixed_codes(mac))
    if (name == action) return code;
  return std::nullopt;
}

std::optional<std::string> decoded(std::uint16_t code, std::string_view control, bool mac) {
  // The control's own office action comes first, so it wins when several actions share a code. It
  // is also the only way to get dial_toggle back, since fixed shortcut codes stay below 0x1000.
  if (layouts::is_key(control)) {
    const std::string& office = layouts::OFFICE.at(std::string(control));
    if (qmk(office, mac) == code) return office;
  }
  if (code == 0) return "none";
  for (const auto& [action, fixed] : fixed_codes(mac))
    if (fixed == code) return action;
  unsigned high = code >> 8, low = code & 0xFF;
  // Only the four bits of MODS can be spelled out as words; a higher bit means the code is no
  // plain shortcut.
  if (high > 15) return std::nullopt;
  auto name =
      std::find_if(CODE.begin(), CODE.end(), [&](const auto& e) { return e.second == low; });
  if (name == CODE.end()) return std::nullopt;
  std::string shortcut;
  // This fixed order gives one spelling per code: 0x0304 becomes "key:ctrl+shift+a", whatever
  // order the user wrote.
  for (const char* m : {"ctrl", "shift", "alt", "cmd"})
    if (high & MODS.at(m)) shortcut += std::string(m) + "+";
  shortcut += name->first;
  try {
    // Parsed only for its checks: on Windows 0x01A9 would read "ctrl+volumeup", which the grammar
    // refuses, so the code has no action.
    shortcut_parts(shortcut, mac);
  } catch (const ValidationError&) {
    return std::nullopt;
  }
  return "key:" + shortcut;
}

std::string check_action(const json::Value& value, std::string_view control, bool mac) {
  if (!layouts::is_key(control) || !value.is_string()) throw ValidationError(texts::kPickKey);
  const std::string& v = value.get_ref<const std::string&>();
  if (v.starts_with("key:")) {
    // The text is returned as written, not in canonical form. Passing does not promise a keypad
    // code: "key:fn+a" is accepted on macOS, yet qmk has none for it.
    shortcut_parts(std::string_view(v).substr(4), mac);
    return v;
  }
  if (!layouts::action(v) || (v == "dial_toggle" && control != "dial"))
    throw ValidationError(texts::kNotHere);
  return v;
}

}  // namespace corvane::common
