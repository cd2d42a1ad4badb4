/*
 * Checks the trip from shortcut text to a 16-bit key code and back, under Windows or macOS rules.
 * shortcut_parts splits text into modifiers and one key, qmk turns an action into a code, decoded
 * turns a code on a given control back into an action, and check_action decides whether an action
 * may sit on a control. The tests walk tables of cases, except the round trip, which generates
 * shortcuts and feeds qmk's result to decoded and back.
 */
#include "app/runtime/common.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include "app/layouts.hpp"
#include "app/runtime/common_json.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

namespace corvane::common {
namespace {

std::string failure(const std::function<void()>& f) { return test_support::message_of(f); }

// Parts are split at plus signs, trimmed and lower-cased, so " ctrl + shift + a " gives ctrl,
// shift and key a. A plus sign is therefore written as the word plus, which resolves to =. On
// macOS a lone Cmd becomes the key leftmeta with no modifiers.
TEST(Grammar, ParsesShortcuts) {
  struct Case {
    const char* text;
    bool mac;
    std::vector<std::string> modifiers;
    const char* key;
  } cases[] = {
      {" ctrl + shift + a ", false, {"ctrl", "shift"}, "a"},
      {"Primary+B", false, {"ctrl"}, "b"},
      {"Primary+B", true, {"cmd"}, "b"},
      {"CmdOrCtrl+Return", true, {"cmd"}, "enter"},
      {"⌘+⇧+↵", true, {"cmd", "shift"}, "enter"},
      {"Ctrl+plus", false, {"ctrl"}, "="},
      {"Fn+A", true, {"fn"}, "a"},
      {"LeftCtrl+Ctrl+A", true, {"leftctrl", "ctrl"}, "a"},
      {"Shift+VolumeUp", true, {"shift"}, "volumeup"},
      {"Cmd", true, {}, "leftmeta"},
      {"Option", true, {}, "leftalt"},
      {"RightShift", true, {}, "rightshift"},
      {"Spotlight", true, {}, "spotlight"},
      {"CapsLock", true, {}, "capslock"},
      {"Alt+Numpad1", true, {"alt"}, "numpad1"},
      {"mute", false, {}, "volumemute"},
      {"F20", false, {}, "f20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Shortcut s = shortcut_parts(c.text, c.mac);
    EXPECT_EQ(s.modifiers, c.modifiers);
    EXPECT_EQ(s.key, c.key);
  }
}

// Length is judged before trimming: 100 spaces and an a make 101 characters and are refused,
// though trimming would leave one letter. Duplicates are judged after words are resolved, so
// Win+Cmd counts as cmd twice.
TEST(Grammar, Failures) {
  std::string hundred = std::string(98, ' ') + "+a";  // 100 characters, empty modifier part
  struct Case {
    std::string text;
    bool mac;
    const char* message;
  } cases[] = {
      {"", false, "请输入快捷键，例如 CmdOrCtrl+N"},
      {"Ctrl+", false, "请输入快捷键，例如 CmdOrCtrl+N"},
      {"+", true, "请输入快捷键，例如 CmdOrCtrl+N"},
      {"   ", false, "请输入快捷键，例如 CmdOrCtrl+N"},
      {"Fn+A", false, "未知修饰键 fn"},
      {"LeftCtrl+A", false, "未知修饰键 leftctrl"},
      {"Hyper+A", true, "未知修饰键 hyper"},
      {"Ctrl+Control+A", false, "快捷键包含重复修饰键"},
      {"Win+Cmd+A", false, "快捷键包含重复修饰键"},
      {"Primary+Cmd+A", true, "快捷键包含重复修饰键"},
      {"Fn+Globe+A", true, "快捷键包含重复修饰键"},
      {"Cmd", false, "未知按键 cmd"},
      {"Ctrl+Primary", false, "未知按键 primary"},
      {"Ctrl+Numpad1", false, "未知按键 numpad1"},
      {"Ctrl+Fn", true, "未知按键 fn"},
      {"LeftCmd", true, "未知按键 leftcmd"},  // only a Cmd word becomes leftmeta
      {"Shift+VolumeUp", false, "Windows 音量键不支持组合修饰键"},
      {"Ctrl+Mute", false, "Windows 音量键不支持组合修饰键"},
      {std::string(101, 'a'), false, "快捷键格式无效"},
      {std::string(100, ' ') + "a", false, "快捷键格式无效"},
      {hundred, false, "请输入快捷键，例如 CmdOrCtrl+N"},
      {std::string(100, ' ') + "a", true, "快捷键格式无效"},
      {"\xff", false, "快捷键格式无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure([&] { shortcut_parts(c.text, c.mac); }), c.message);
  }
  EXPECT_EQ(shortcut_parts(std::string(99, ' ') + "a", false).key, "a") << "exactly 100 is judged";
  EXPECT_EQ(failure([] { shortcut_parts_json(json::Value(5), false); }), "快捷键格式无效");
}

TEST(KeyCodes, FixedShortcuts) {
  struct Case {
    // The high byte holds modifier bits and the low byte the key: paste is 0x0119 on Windows, ctrl
    // 0x01 over v 0x19, and 0x0819 on macOS, where cmd is 0x08.
    const char* action;
    std::uint16_t windows, mac;
  } cases[] = {
      {"cancel", 0x0029, 0x0029},
      {"select_all", 0x0104, 0x0804},
      {"find", 0x0109, 0x0809},
      {"capture", 0x0A16, 0x0B21},
      {"page_up", 0x004B, 0x004B},
      {"backspace", 0x002A, 0x002A},
      {"undo", 0x011D, 0x081D},
      {"cut", 0x011B, 0x081B},
      {"previous_app", 0x042B, 0x082B},
      {"next_tab", 0x012B, 0x012B},
      {"page_down", 0x004E, 0x004E},
      {"line_break", 0x0228, 0x0228},
      {"copy", 0x0106, 0x0806},
      {"dictate", 0x080B, 0x041D},
      {"enter", 0x0028, 0x0028},
      {"paste", 0x0119, 0x0819},
      {"vol_down", 0x00AA, 0x00AA},
      {"vol_up", 0x00A9, 0x00A9},
      {"mute", 0x00A8, 0x00A8},
      {"zoom_out", 0x082D, 0x0C2D},
      {"zoom_in", 0x082E, 0x0C2E},
      {"dial_toggle", 0x5263, 0x5264},
      {"none", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(qmk(c.action, false), c.windows);
    EXPECT_EQ(qmk(c.action, true), c.mac);
  }
}

TEST(KeyCodes, KeyActions) {
  struct Case {
    const char* action;
    bool mac;
    // Empty when the action has no key code, which differs from 0, the code of the action none.
    std::optional<std::uint16_t> code;
  } cases[] = {
      {"key:Primary+B", false, 0x0105},
      {"key:Primary+B", true, 0x0805},
      {"key:Ctrl+Shift+S", false, 0x0316},
      {"key:Ctrl+Shift+S", true, 0x0316},
      {"key:Win+H", false, 0x080B},
      {"key:Ctrl+plus", false, 0x012E},
      {"key:Shift+VolumeUp", true, 0x02A9},
      {"key:Cmd", true, 227},
      {"key:Fn+A", true, std::nullopt},
      {"key:LeftCtrl+A", true, std::nullopt},
      {"key:CapsLock", true, std::nullopt},
      {"stop", false, std::nullopt},
      {"program:kimi.top1", false, std::nullopt},
      {"new_chat", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(qmk(c.action, c.mac), c.code);
  }
  // Fn+A parses on macOS and merely has no code there; the Windows grammar refuses it, so qmk
  // throws instead of returning empty.
  EXPECT_EQ(failure([] { qmk("key:Fn+A", false); }), "未知修饰键 fn");
}

// A code that belongs to a named action decodes to that name: 0x080B is dictate on Windows, but on
// macOS dictate is 0x041D, so 0x080B reads key:cmd+h. 0x2004 fails on both systems because its
// high byte 0x20 is none of the four modifier bits.
TEST(KeyCodes, Decoded) {
  struct Case {
    std::uint16_t code;
    const char* control;
    bool mac;
    std::optional<std::string> action;
  } cases[] = {
      {0x0316, "top1", false, "key:ctrl+shift+s"},
      {0, "enter", false, "none"},
      {0x0104, "top4", false, "select_all"},
      {0x0104, "top2", false, "select_all"},
      {0x5263, "top1", false, std::nullopt},
      {0x5263, "dial", false, "dial_toggle"},
      {0x5264, "dial", false, std::nullopt},
      {0x5264, "dial", true, "dial_toggle"},
      {0x2004, "top1", false, std::nullopt},
      {0x2004, "top1", true, std::nullopt},
      {0x0032, "top1", false, std::nullopt},  // 50 is no key
      {227, "top1", true, "key:leftmeta"},
      {227, "top1", false, std::nullopt},
      {0x02A9, "top1", true, "key:shift+volumeup"},
      {0x02A9, "top1", false, std::nullopt},
      {0x0028, "enter", false, "enter"},
      {0x080B, "top1", false, "dictate"},
      {0x080B, "top1", true, "key:cmd+h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.control);
    EXPECT_EQ(decoded(c.code, c.control, c.mac), c.action);
  }
}

// The low byte must be at least 4 unless the whole code is 0, so 0x0100, ctrl with no key, is
// refused and 0x0104 passes. The toggle codes 0x5263 and 0x5264 lie above 0x1FFF, so only the last
// clause can admit them, and only on the dial.
bool writable(int code, std::string_view control, bool mac) {
  if (code == 0 || (code >= 0x0004 && code <= 0x00FF)) return true;
  if (code >= 0x0100 && code <= 0x1FFF && (code & 0xFF) >= 0x04) return true;
  return control == "dial" && code == dial_toggle_code(mac);
}

// Every shortcut that parses and has a code survives decoding, and every code is writable.
TEST(KeyCodes, RoundTripOverEveryKeyAndModifierSet) {
  const char* mods[] = {"ctrl", "shift", "alt", "cmd"};
  for (bool mac : {false, true}) {
    // This KEYS holds the grammar's key names, while layouts::KEYS below supplies the controls.
    std::set<std::string> keys(KEYS.begin(), KEYS.end());
    if (mac)
      for (const char* k :
           {"leftctrl", "rightctrl", "leftshift", "rightshift", "leftmeta", "rightmeta", "leftalt",
            "rightalt", "capslock", "help", "spotlight", "numpad1", "brightnessup"})
        keys.insert(k);
    int checked = 0;
    for (const std::string& key : keys) {
      // Each bit of set picks one modifier: 5, binary 0101, puts ctrl+alt+ before the key.
      for (unsigned set = 0; set < 16; ++set) {
        std::string text;
        for (unsigned m = 0; m < 4; ++m)
          if (set & (1u << m)) text += std::string(mods[m]) + "+";
        text += key;
        std::optional<std::uint16_t> code;
        try {
          code = qmk("key:" + text, mac);
        } catch (const ValidationError&) {
          // Some combinations break the grammar's own rules, such as shift+volumeup on Windows.
          continue;
        }
        // A shortcut can parse and still have no code, as capslock does on macOS.
        if (!code) continue;
        for (std::string_view control : layouts::KEYS) {
          SCOPED_TRACE(text + " on " + std::string(control) + (mac ? " mac" : " windows"));
          EXPECT_TRUE(writable(*code, control, mac));
          std::optional<std::string> action = decoded(*code, control, mac);
          ASSERT_TRUE(action);
          // Codes are compared, not text, because ctrl+a comes back as select_all on Windows.
          EXPECT_EQ(qmk(*action, mac), code);
        }
        ++checked;
      }
    }
    // Guards against the two skips above quietly emptying the loop; Windows alone offers 84 names
    // times 16 sets, 1344 combinations.
    EXPECT_GT(checked, 1000);
  }
}

// Acceptance does not promise a key code: key:Fn+A is accepted on macOS although qmk returns empty
// for it.
TEST(KeyCodes, CheckAction) {
  struct Case {
    json::Value value;
    const char* control;
    bool mac;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"dial_toggle", "dial", false, nullptr},
      {"dial_toggle", "top1", false, "该操作不能分配给这个位置"},
      {"program:kimi.top1", "top1", false, "该操作不能分配给这个位置"},
      {"think_deep", "zoom_cw", false, nullptr},
      {"bogus", "top1", false, "该操作不能分配给这个位置"},
      {"key:Fn+A", "top1", true, nullptr},
      {"key:Fn+A", "top1", false, "未知修饰键 fn"},
      {"key:", "top1", false, "请输入快捷键，例如 CmdOrCtrl+N"},
      {"copy", "nowhere", false, "请先选键"},
      {1, "top1", false, "请先选键"},
      {nullptr, "top1", false, "请先选键"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump() + " " + c.control);
    // Only accepted rows reach the string conversion, so the rows holding 1 and null are never
    // converted.
    if (c.message)
      EXPECT_EQ(failure([&] { check_action(c.value, c.control, c.mac); }), c.message);
    else
      EXPECT_EQ(check_action(c.value, c.control, c.mac), c.value.get<std::string>());
  }
}

}  // namespace
}  // namespace corvane::common
