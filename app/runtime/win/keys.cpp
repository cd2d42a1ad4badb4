/*
 * Builds the key tables once during static initialization and turns a named shortcut into an
 * ordered list of presses and releases. shortcut_events looks up the modifiers in MOD_VK and the
 * key in VK, then marks events from EXTENDED; flags encodes one event for the input record. When
 * the system accepts just part of such a list, held_after replays that part and yields the
 * releases still owed.
 */
#include "app/runtime/win/keys.hpp"

#include <algorithm>

namespace corvane::platform::win {

namespace {

std::map<std::string, std::uint16_t, std::less<>> key_table() {
  std::map<std::string, std::uint16_t, std::less<>> vk = {
      {"backspace", 0x08}, {"tab", 0x09},    {"enter", 0x0D},      {"esc", 0x1B},
      {"space", 0x20},     {"pageup", 0x21}, {"pagedown", 0x22},   {"end", 0x23},
      {"home", 0x24},      {"left", 0x25},   {"up", 0x26},         {"right", 0x27},
      {"down", 0x28},      {"delete", 0x2E}, {"volumemute", 0xAD}, {"volumedown", 0xAE},
      {"volumeup", 0xAF},  {";", 0xBA},      {"=", 0xBB},          {",", 0xBC},
      {"-", 0xBD},         {".", 0xBE},      {"/", 0xBF},          {"`", 0xC0},
      {"[", 0xDB},         {"\\", 0xDC},     {"]", 0xDD},          {"'", 0xDE},
  };
  for (char c = 'a'; c <= 'z'; ++c) {
    // Letter keys use the code of the capital, so "c" is stored as 0x43.
    vk[std::string(1, c)] = static_cast<std::uint16_t>(c - 'a' + 'A');
  }
  for (char c = '0'; c <= '9'; ++c) vk[std::string(1, c)] = static_cast<std::uint16_t>(c);
  // Function key codes run upward from 0x70: "f1" is 0x6F + 1 and "f20" is 0x83.
  for (int n = 1; n <= 20; ++n) vk["f" + std::to_string(n)] = static_cast<std::uint16_t>(0x6F + n);
  return vk;
}

}  // namespace

const std::map<std::string, std::uint16_t, std::less<>> VK = key_table();

const std::map<std::string, std::uint16_t, std::less<>> MOD_VK = {
    {"shift", 0xA0},
    {"ctrl", 0xA2},
    {"alt", 0xA4},
    {"cmd", 0x5B},
};

const std::set<std::uint16_t> EXTENDED = {0x5B, 0x2E, 0x21, 0x22, 0x23, 0x24, 0x25,
                                          0x26, 0x27, 0x28, 0xAD, 0xAE, 0xAF};

std::uint32_t flags(const KeyEvent& event) {
  return (event.up ? 2u : 0u) | (event.extended ? 1u : 0u);
}

std::optional<std::vector<KeyEvent>> shortcut_events(const std::vector<std::string>& modifiers,
                                                     std::string_view key) {
  std::vector<std::uint16_t> held;
  for (const std::string& m : modifiers) {
    auto code = MOD_VK.find(m);
    // One unknown name abandons the whole shortcut, so a caller never gets a list with a modifier
    // missing.
    if (code == MOD_VK.end()) return std::nullopt;
    held.push_back(code->second);
  }
  auto code = VK.find(key);
  if (code == VK.end()) return std::nullopt;
  held.push_back(code->second);

  std::vector<KeyEvent> events;
  auto event = [&](std::uint16_t vk, bool up) {
    events.push_back({vk, up, EXTENDED.contains(vk)});
  };
  for (std::uint16_t vk : held) event(vk, false);
  // For ctrl, shift and "a" the list is 0xA2, 0xA0, 0x41 down, then 0x41, 0xA0, 0xA2 up.
  for (auto vk = held.rbegin(); vk != held.rend(); ++vk) event(*vk, true);
  return events;
}

std::vector<KeyEvent> held_after(std::span<const KeyEvent> events, std::size_t inserted) {
  std::vector<KeyEvent> down;
  // The count is clamped because span::first with more than the span holds is undefined.
  for (const KeyEvent& e : events.first(std::min(inserted, events.size()))) {
    auto same_key = [&](const KeyEvent& d) { return d.vk == e.vk; };
    if (!e.up) {
      // A key pressed twice without a release is recorded once and so gets a single release.
      if (std::none_of(down.begin(), down.end(), same_key)) down.push_back(e);
    } else {
      std::erase_if(down, same_key);
    }
  }
  std::reverse(down.begin(), down.end());
  for (KeyEvent& e : down) e.up = true;
  return down;
}

}  // namespace corvane::platform::win
