// The shortcut grammar's words and the key tables against their published values, written out
// here by hand: modifier words, key aliases, every key name with its QMK code on both systems,
// and the macOS virtual-key, media-key and event-flag tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/runtime/common.hpp"
#include "app/runtime/mac_keys.hpp"
#include "base/errors.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::common {
namespace {

using test_support::message_of;
using Words = std::map<std::string, std::string, std::less<>>;

// Comparing the whole map makes an added word fail as surely as a missing one. Parsing each word
// then shows that the meaning does not depend on the system: win gives cmd on macOS too, and
// option gives alt on Windows.
TEST(KeyTables, ModifierWords) {
  const Words table = {
      {"cmd", "cmd"},    {"command", "cmd"}, {"⌘", "cmd"},     {"super", "cmd"},
      {"win", "cmd"},    {"windows", "cmd"}, {"ctrl", "ctrl"}, {"control", "ctrl"},
      {"⌃", "ctrl"},     {"shift", "shift"}, {"⇧", "shift"},   {"alt", "alt"},
      {"option", "alt"}, {"opt", "alt"},     {"⌥", "alt"},
  };
  EXPECT_EQ(MODIFIERS, table);
  for (const auto& [word, canonical] : table) {
    SCOPED_TRACE(word);
    for (bool mac : {false, true})
      EXPECT_EQ(shortcut_parts(word + "+A", mac), (Shortcut{{canonical}, "a"}));
  }
  // These words have no fixed meaning, so they are absent from MODIFIERS and kept in PRIMARY: the
  // same text gives ctrl on Windows and cmd on macOS.
  for (const char* word : {"primary", "cmdorctrl", "commandorcontrol", "mod"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(shortcut_parts(std::string(word) + "+A", false), (Shortcut{{"ctrl"}, "a"}));
    EXPECT_EQ(shortcut_parts(std::string(word) + "+A", true), (Shortcut{{"cmd"}, "a"}));
  }
  EXPECT_EQ(PRIMARY, (std::set<std::string, std::less<>>{"primary", "cmdorctrl", "commandorcontrol",
                                                         "mod"}));
  // macOS only: the side-specific modifiers stand for themselves, fn and globe for fn.
  const Words mac_only = {{"leftctrl", "leftctrl"},
                          {"rightctrl", "rightctrl"},
                          {"leftshift", "leftshift"},
                          {"rightshift", "rightshift"},
                          {"leftmeta", "leftmeta"},
                          {"rightmeta", "rightmeta"},
                          {"leftalt", "leftalt"},
                          {"rightalt", "rightalt"},
                          {"fn", "fn"},
                          {"globe", "fn"}};
  for (const auto& [word, modifier] : mac_only) {
    SCOPED_TRACE(word);
    EXPECT_EQ(shortcut_parts(word + "+A", true), (Shortcut{{modifier}, "a"}));
    // A plain string for the lambda to capture; word is a structured binding, which C++17 does not
    // let a lambda capture.
    const std::string text = word + "+A";
    // The error quotes the word itself, not what it stands for, so globe is reported as globe
    // rather than fn.
    EXPECT_EQ(message_of([&] { shortcut_parts(text, false); }), "未知修饰键 " + word);
  }
}

// A single word is a complete shortcut, so each alias is parsed on its own and must give its key
// on both systems. Two or more aliases may share a key: equal, equals and plus all give =.
TEST(KeyTables, KeyAliases) {
  const Words table = {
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
  EXPECT_EQ(ALIASES, table);
  for (const auto& [alias, key] : table) {
    SCOPED_TRACE(alias);
    for (bool mac : {false, true}) EXPECT_EQ(shortcut_parts(alias, mac).key, key);
  }
}

// Every key name of the grammar with its QMK basic code; the side-specific modifier keys are
// reachable only through the macOS grammar.
struct KeyCode {
  const char* name;
  // The largest value is 231, so one byte is enough; it becomes the low byte of the 16-bit code,
  // below the modifier bits.
  std::uint8_t code;
  // Defaults to false so that rows valid on both systems can leave it out.
  bool mac_only = false;
};
// The values are not contiguous. 50 is left out, matching the decoding test where 0x0032 yields no
// action, and 57 is left out, the standard usage for Caps Lock, which has no code here even though
// the macOS grammar knows the name.
const std::vector<KeyCode> kKeyCodes = {
    {"a", 4},
    {"b", 5},
    {"c", 6},
    {"d", 7},
    {"e", 8},
    {"f", 9},
    {"g", 10},
    {"h", 11},
    {"i", 12},
    {"j", 13},
    {"k", 14},
    {"l", 15},
    {"m", 16},
    {"n", 17},
    {"o", 18},
    {"p", 19},
    {"q", 20},
    {"r", 21},
    {"s", 22},
    {"t", 23},
    {"u", 24},
    {"v", 25},
    {"w", 26},
    {"x", 27},
    {"y", 28},
    {"z", 29},
    {"1", 30},
    {"2", 31},
    {"3", 32},
    {"4", 33},
    {"5", 34},
    {"6", 35},
    {"7", 36},
    {"8", 37},
    {"9", 38},
    {"0", 39},
    {"enter", 40},
    {"esc", 41},
    {"backspace", 42},
    {"tab", 43},
    {"space", 44},
    {"-", 45},
    {"=", 46},
    {"[", 47},
    {"]", 48},
    {"\\", 49},
    {";", 51},
    {"'", 52},
    {"`", 53},
    {",", 54},
    {".", 55},
    {"/", 56},
    {"f1", 58},
    {"f2", 59},
    {"f3", 60},
    {"f4", 61},
    {"f5", 62},
    {"f6", 63},
    {"f7", 64},
    {"f8", 65},
    {"f9", 66},
    {"f10", 67},
    {"f11", 68},
    {"f12", 69},
    {"f13", 104},
    {"f14", 105},
    {"f15", 106},
    {"f16", 107},
    {"f17", 108},
    {"f18", 109},
    {"f19", 110},
    {"f20", 111},
    {"home", 74},
    {"pageup", 75},
    {"delete", 76},
    {"end", 77},
    {"pagedown", 78},
    {"right", 79},
    {"left", 80},
    {"down", 81},
    {"up", 82},
    {"volumemute", 168},
    {"volumeup", 169},
    {"volumedown", 170},
    {"leftctrl", 224, true},
    {"leftshift", 225, true},
    {"leftalt", 226, true},
    {"leftmeta", 227, true},
    {"rightctrl", 228, true},
    {"rightshift", 229, true},
    {"rightalt", 230, true},
    {"rightmeta", 231, true},
};

// One pass checks qmk row by row and also collects the expected contents of KEYS and CODE, which
// are compared after the loop. A bare key carries no modifier bits, so qmk must return the basic
// code unchanged: a gives 4.
TEST(KeyTables, EveryKeyNameWithItsCode) {
  std::map<std::string, std::uint8_t, std::less<>> codes;
  std::set<std::string, std::less<>> portable;
  for (const KeyCode& k : kKeyCodes) {
    SCOPED_TRACE(k.name);
    codes[k.name] = k.code;
    if (!k.mac_only) portable.insert(k.name);
    const std::string action = std::string("key:") + k.name;
    EXPECT_EQ(qmk(action, true), k.code);
    if (k.mac_only) {
      // Standing alone, the word is judged as a key, so Windows reports an unknown key; in front
      // of another key, as in leftctrl+A, the same word is reported as an unknown modifier.
      EXPECT_EQ(message_of([&] { qmk(action, false); }), std::string("未知按键 ") + k.name);
    } else {
      EXPECT_EQ(qmk(action, false), k.code);
    }
  }
  // The table has 92 rows, 8 of them for macOS only. A name entered twice would collapse in the
  // set and bring the count below 84.
  EXPECT_EQ(portable.size(), 84u);
  EXPECT_EQ(KEYS, portable);
  // CODE also holds the eight side-specific names that KEYS leaves out, so the two tables must not
  // be assumed to have the same names.
  EXPECT_EQ(CODE, codes);
  // One bit per modifier lets a set be combined by OR and placed in the high byte: shift 0x02 and
  // cmd 0x08 make 0x0A, and with s, 0x16, the code is 0x0A16.
  EXPECT_EQ(MODS, (std::map<std::string, std::uint8_t, std::less<>>{
                      {"ctrl", 0x01}, {"shift", 0x02}, {"alt", 0x04}, {"cmd", 0x08}}));
}

}  // namespace
}  // namespace corvane::common

namespace corvane::mac_keys {
namespace {

// The two tables share no bit: the general flags start at 0x20000 and the sided ones end at
// 0x2000. A flag word can therefore carry both, for example cmd 0x100000 with leftmeta 0x8 as
// 0x100008.
TEST(MacKeyTables, EventFlags) {
  EXPECT_EQ(MODIFIER_FLAGS, (Table{{"shift", 0x20000},
                                   {"ctrl", 0x40000},
                                   {"alt", 0x80000},
                                   {"cmd", 0x100000},
                                   {"fn", 0x800000}}));
  // The right ctrl bit stands apart from the others, so a right-hand value cannot be worked out
  // from the left-hand one.
  EXPECT_EQ(SIDED_FLAGS, (Table{{"leftctrl", 0x1},
                                {"rightctrl", 0x2000},
                                {"leftshift", 0x2},
                                {"rightshift", 0x4},
                                {"leftmeta", 0x8},
                                {"rightmeta", 0x10},
                                {"leftalt", 0x20},
                                {"rightalt", 0x40}}));
}

// The system's published virtual key codes (the ANSI positions for characters).
TEST(MacKeyTables, VirtualKeys) {
  // Kept apart because these five names are checked twice, alone as SYSTEM_CODES and again as part
  // of VK.
  const Table system = {{"spotlight", 0x81},
                        {"launchpad", 0x83},
                        {"missioncontrol", 0xA0},
                        {"dictation", 0xB0},
                        {"donotdisturb", 0xB2}};
  // The codes follow key positions, not the alphabet or digit order: 6 is 0x16 and 5 is 0x17. The
  // letter a has code 0, so zero is a real key and cannot mean that a name is missing.
  Table table = {
      // letters, digits and punctuation
      {"a", 0x00},
      {"s", 0x01},
      {"d", 0x02},
      {"f", 0x03},
      {"h", 0x04},
      {"g", 0x05},
      {"z", 0x06},
      {"x", 0x07},
      {"c", 0x08},
      {"v", 0x09},
      {"b", 0x0B},
      {"q", 0x0C},
      {"w", 0x0D},
      {"e", 0x0E},
      {"r", 0x0F},
      {"y", 0x10},
      {"t", 0x11},
      {"1", 0x12},
      {"2", 0x13},
      {"3", 0x14},
      {"4", 0x15},
      {"6", 0x16},
      {"5", 0x17},
      {"=", 0x18},
      {"9", 0x19},
      {"7", 0x1A},
      {"-", 0x1B},
      {"8", 0x1C},
      {"0", 0x1D},
      {"]", 0x1E},
      {"o", 0x1F},
      {"u", 0x20},
      {"[", 0x21},
      {"i", 0x22},
      {"p", 0x23},
      {"l", 0x25},
      {"j", 0x26},
      {"'", 0x27},
      {"k", 0x28},
      {";", 0x29},
      {"\\", 0x2A},
      {",", 0x2B},
      {"/", 0x2C},
      {"n", 0x2D},
      {"m", 0x2E},
      {".", 0x2F},
      {"`", 0x32},
      // modifier keys
      {"leftshift", 0x38},
      {"rightshift", 0x3C},
      {"leftctrl", 0x3B},
      {"rightctrl", 0x3E},
      {"leftalt", 0x3A},
      {"rightalt", 0x3D},
      {"leftmeta", 0x37},
      {"rightmeta", 0x36},
      {"capslock", 0x39},
      // navigation and editing
      {"esc", 0x35},
      {"tab", 0x30},
      {"space", 0x31},
      {"enter", 0x24},
      {"backspace", 0x33},
      {"delete", 0x75},
      {"left", 0x7B},
      {"right", 0x7C},
      {"up", 0x7E},
      {"down", 0x7D},
      {"home", 0x73},
      {"end", 0x77},
      {"pageup", 0x74},
      {"pagedown", 0x79},
      {"help", 0x72},
      {"contextmenu", 0x6E},
      // function keys
      {"f1", 0x7A},
      {"f2", 0x78},
      {"f3", 0x63},
      {"f4", 0x76},
      {"f5", 0x60},
      {"f6", 0x61},
      {"f7", 0x62},
      {"f8", 0x64},
      {"f9", 0x65},
      {"f10", 0x6D},
      {"f11", 0x67},
      {"f12", 0x6F},
      {"f13", 0x69},
      {"f14", 0x6B},
      {"f15", 0x71},
      {"f16", 0x6A},
      {"f17", 0x40},
      {"f18", 0x4F},
      {"f19", 0x50},
      {"f20", 0x5A},
      // keypad
      {"numpad0", 0x52},
      {"numpad1", 0x53},
      {"numpad2", 0x54},
      {"numpad3", 0x55},
      {"numpad4", 0x56},
      {"numpad5", 0x57},
      {"numpad6", 0x58},
      {"numpad7", 0x59},
      {"numpad8", 0x5B},
      {"numpad9", 0x5C},
      {"numpaddecimal", 0x41},
      {"numpadmultiply", 0x43},
      {"numpadadd", 0x45},
      {"numpadclear", 0x47},
      {"numpaddivide", 0x4B},
      {"numpadenter", 0x4C},
      {"numpadsubtract", 0x4E},
      {"numpadequal", 0x51},
      {"numpadcomma", 0x5F},
      // international
      {"intlbackslash", 0x0A},
      {"intlyen", 0x5D},
      {"intlro", 0x5E},
      {"lang1", 0x68},
      {"lang2", 0x66},
  };
  // VK must contain the system names as well; none of them occurs among the rows above, so the
  // merge overrides nothing.
  table.insert(system.begin(), system.end());
  EXPECT_EQ(SYSTEM_CODES, system);
  EXPECT_EQ(VK, table);
}

// Media keys have their own numbering, which overlaps the virtual key codes: 7 is volumemute here
// but x in VK, and 0 is volumeup here but a there. A number is meaningful only together with the
// table it came from.
TEST(MacKeyTables, MediaKeys) {
  EXPECT_EQ(MEDIA, (Table{{"brightnessup", 2},
                          {"brightnessdown", 3},
                          {"volumeup", 0},
                          {"volumedown", 1},
                          {"volumemute", 7},
                          {"mediaplaypause", 16},
                          {"medianext", 17},
                          {"mediaprevious", 18},
                          {"mediafastforward", 19},
                          {"mediarewind", 20},
                          {"keyboardbrightnessup", 21},
                          {"keyboardbrightnessdown", 22},
                          {"keyboardbrightnesstoggle", 23},
                          {"displaymirror", 15},
                          {"contrastup", 11},
                          {"contrastdown", 12},
                          {"eject", 14},
                          {"launchpanel", 13},
                          {"numlock", 10}}));
  // Every name of both tables is a key of the macOS grammar.
  for (const Table* t : {&VK, &MEDIA}) {
    // Each name must parse to itself, so a table entry fails if the macOS grammar does not know it
    // or treats it as an alias. An entry called mute, for instance, would come back as volumemute.
    for (const auto& [name, code] : *t) {
      SCOPED_TRACE(name);
      EXPECT_EQ(common::shortcut_parts(name, true).key, name);
    }
  }
}

}  // namespace
}  // namespace corvane::mac_keys
