// The fixed vocabulary against its published tables, written out here by hand: the controls, the
// profiles with their labels and identity names, the browsers, the actions with their labels and
// fixed shortcuts, and the default layouts. A changed cell in the code fails one row here.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/layouts.hpp"
#include "tests/support/control_table.hpp"

namespace corvane::layouts {
namespace {

using Strings = std::vector<std::string>;
using test_support::CONTROLS;

// The iterator constructor copies any range of text into one vector type, so the code's tables can
// be compared with == against a hand-written list, order and length included.
template <class Range>
Strings strings(const Range& r) {
  return Strings(r.begin(), r.end());
}

// The control table from the test support header is the reference. One pass over it checks each
// control by name and collects three expected lists: all names, those with a bit, those with a
// place. The code's own tables are then compared with these lists as a whole.
TEST(VocabularyTables, Controls) {
  Strings positions, bits, keys;
  for (const auto& c : CONTROLS) {
    SCOPED_TRACE(c.name);
    keys.emplace_back(c.name);
    if (c.bit >= 0) {
      bits.emplace_back(c.name);
      // A negative bit in the reference marks a control without one. For such a control bit_of
      // must give a result that tests false.
      EXPECT_EQ(bit_of(c.name), c.bit);
    } else {
      EXPECT_FALSE(bit_of(c.name));
    }
    // A negative row marks a control without a place. The skip comes after the name and bit are
    // collected, so such a control still counts in the other two lists.
    if (c.row < 0) continue;
    positions.emplace_back(c.name);
    const auto at = std::find_if(POSITIONS.begin(), POSITIONS.end(),
                                 [&](const Position& p) { return p.name == c.name; });
    // Fatal, because the next lines dereference the iterator, which must not be the end.
    ASSERT_NE(at, POSITIONS.end());
    EXPECT_EQ(at->row, c.row);
    EXPECT_EQ(at->column, c.column);
  }
  Strings code_positions, code_bits;
  for (const Position& p : POSITIONS) code_positions.emplace_back(p.name);
  for (const Bit& b : BITS) code_bits.emplace_back(b.name);
  // The loop above starts from the reference, so it cannot notice an extra or reordered entry in
  // the code. These whole-list comparisons do.
  EXPECT_EQ(code_positions, positions);
  EXPECT_EQ(code_bits, bits);
  EXPECT_EQ(strings(KEYS), keys);

  // Rows differ in length, seven controls in the first two and three in the last, so each becomes
  // a vector of its own before the comparison.
  std::vector<Strings> rows;
  for (const auto& row : ROWS) rows.push_back(strings(row));
  EXPECT_EQ(rows, (std::vector<Strings>{
                      {"top1", "top2", "top3", "top4", "top5", "top6", "dial"},
                      {"middle1", "middle2", "middle3", "middle4", "middle5", "middle6", "copy"},
                      {"dictate", "enter", "paste"},
                  }));
}

// Order matters here: profile i of the code is held against row i of the table, so a new profile
// needs its row at the same index.
TEST(VocabularyTables, Profiles) {
  struct Row {
    const char* id;
    const char* label;
    const char* english;
    Strings names;
  };
  const std::vector<Row> table = {
      {"office", "日常办公", "Office", {}},
      {"chatgpt", "ChatGPT", "ChatGPT", {"com.openai.chat", "chatgpt"}},
      {"claude", "Claude", "Claude", {"com.anthropic.claudefordesktop", "claude"}},
      {"grok", "Grok Bot", "Grok Bot", {"grok bot", "grokbot", "grok-bot"}},
      {"gemini", "Google Gemini", "Gemini", {"gemini", "google gemini", "com.google.gemini"}},
      {"doubao", "豆包", "Doubao", {"com.bot.neotix.doubao", "豆包", "doubao"}},
      {"deepseek",
       "DeepSeek Harness",
       "DeepSeek",
       {"deepseek harness", "deepseek-harness", "deepseekharness", "dsh-desktop"}},
      {"yuanbao",
       "腾讯元宝",
       "Yuanbao",
       {"腾讯元宝", "元宝", "yuanbao", "tencent yuanbao", "yuanbaoai"}},
      {"qianwen", "千问", "Qianwen", {"com.alibaba.tongyi", "千问", "qianwen", "qwenclient"}},
      {"kimi", "Kimi Work", "Kimi", {"kimi", "kimi work", "kimiwork", "kimi-work"}},
  };
  // Fatal, because the loop indexes APPS by the table's length and would read past its end if the
  // code had fewer profiles.
  ASSERT_EQ(APPS.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& r = table[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(APPS[i].id, r.id);
    EXPECT_EQ(APPS[i].label, r.label);
    EXPECT_EQ(APPS[i].english, r.english);
    EXPECT_EQ(strings(APPS[i].names), r.names);
    // Each identity name, as any of the three labels, picks its profile.
    for (const std::string& name : r.names) {
      SCOPED_TRACE(name);
      // The second argument, the aliases, is empty here, so the built-in names alone must find the
      // profile.
      EXPECT_EQ(identify(Foreground{name, "", "", 1, 1}, {}), r.id);
      // Here the name is only part of a program path. For com.openai.chat that is
      // C:\Apps\com.openai.chat.exe, so dots inside a name must not keep it from matching.
      EXPECT_EQ(identify(Foreground{"", "", "C:\\Apps\\" + name + ".exe", 1, 1}, {}), r.id);
    }
  }
}

TEST(VocabularyTables, Browsers) {
  const Strings table = {"chrome",
                         "google chrome",
                         "com.google.chrome",
                         "msedge",
                         "microsoft edge",
                         "safari",
                         "com.apple.safari",
                         "firefox",
                         "org.mozilla.firefox",
                         "arc",
                         "brave",
                         "brave browser",
                         "chromium",
                         "vivaldi",
                         "opera",
                         "browser"};
  // Comparing as sets leaves the order of the names free, but also swallows a name written twice
  // in the table. The size check after it catches that: 16 distinct names with one repeated would
  // make 17 rows against a set of 16.
  EXPECT_EQ(BROWSERS, (std::set<std::string, std::less<>>(table.begin(), table.end())));
  EXPECT_EQ(BROWSERS.size(), table.size());
  // A browser keeps the office layout whatever alias names it.
  for (const std::string& name : table) {
    SCOPED_TRACE(name);
    // The alias maps this very browser name to kimi, and the answer must still be office, so the
    // browser rule has to win over the user's aliases.
    EXPECT_EQ(identify(Foreground{"", name, "", 1, 1}, {{name, "kimi"}}), "office");
  }
}

TEST(VocabularyTables, ActionsAndFixedShortcuts) {
  struct Row {
    const char* name;
    const char* label;
    const char* windows;  // nullptr: no fixed shortcut
    const char* mac;
  };
  const std::vector<Row> table = {
      {"cancel", "取消", "Esc", "Esc"},
      {"select_all", "全选", "Primary+A", "Primary+A"},
      {"find", "查找", "Primary+F", "Primary+F"},
      {"capture", "框选截图", "Win+Shift+S", "Cmd+Ctrl+Shift+4"},
      {"page_up", "上翻", "PageUp", "PageUp"},
      {"backspace", "退格", "Backspace", "Backspace"},
      {"undo", "撤销", "Primary+Z", "Primary+Z"},
      {"cut", "剪切", "Primary+X", "Primary+X"},
      {"previous_app", "上个窗口", "Alt+Tab", "Cmd+Tab"},
      {"next_tab", "下一标签", "Ctrl+Tab", "Ctrl+Tab"},
      {"page_down", "下翻", "PageDown", "PageDown"},
      {"line_break", "换行", "Shift+Enter", "Shift+Enter"},
      {"copy", "复制", "Primary+C", "Primary+C"},
      {"dictate", "口述", "Win+H", "Option+Z"},
      {"enter", "回车", "Enter", "Enter"},
      {"paste", "粘贴", "Primary+V", "Primary+V"},
      {"stop", "停止回答", nullptr, nullptr},
      {"new_chat", "新对话", nullptr, nullptr},
      {"search_chats", "搜索对话", nullptr, nullptr},
      {"focus_prompt", "定位输入框", nullptr, nullptr},
      {"copy_response", "复制最近回答", nullptr, nullptr},
      {"newline", "换行", nullptr, nullptr},
      {"send", "发送", nullptr, nullptr},
      {"think_fast", "快速", nullptr, nullptr},
      {"think_auto", "自动", nullptr, nullptr},
      {"think_deep", "深度思考", nullptr, nullptr},
      {"tile_left", "左半屏", nullptr, nullptr},
      {"tile_fill", "铺满窗口", nullptr, nullptr},
      {"tile_right", "右半屏", nullptr, nullptr},
      {"vol_down", "减音量", "VolumeDown", "VolumeDown"},
      {"vol_up", "加音量", "VolumeUp", "VolumeUp"},
      {"zoom_out", "缩小", "Win+Minus", "Cmd+Option+Minus"},
      {"zoom_in", "放大", "Win+Equal", "Cmd+Option+Equal"},
      {"mute", "静音", "VolumeMute", "VolumeMute"},
      {"dial_toggle", "切换档位", nullptr, nullptr},
      {"none", "不执行", nullptr, nullptr},
  };
  // Both lists are walked by one index below, so a difference in length has to stop the test
  // first.
  ASSERT_EQ(ACTIONS.size(), table.size());
  // The flag picks the platform: false gives the Windows shortcuts, true the Mac ones.
  const auto windows = shortcuts(false), mac = shortcuts(true);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& r = table[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ACTIONS[i].name, r.name);
    EXPECT_EQ(ACTIONS[i].label, r.label);
    // An action without a fixed shortcut must be absent from the map, not present with an empty
    // text. Being fatal, the count also keeps the at() calls below from throwing on a missing key.
    ASSERT_EQ(windows.count(r.name), r.windows ? 1u : 0u);
    ASSERT_EQ(mac.count(r.name), r.mac ? 1u : 0u);
    if (r.windows) {
      EXPECT_EQ(windows.at(r.name), r.windows);
    }
    if (r.mac) {
      EXPECT_EQ(mac.at(r.name), r.mac);
    }
  }
  // Decoding tries the fixed shortcuts in this order: the table's, with mute before the zooms.
  const Strings order = {
      "cancel", "select_all",   "find",     "capture",   "page_up",    "backspace", "undo",
      "cut",    "previous_app", "next_tab", "page_down", "line_break", "copy",      "dictate",
      "enter",  "paste",        "vol_down", "vol_up",    "mute",       "zoom_out",  "zoom_in"};
  for (const auto* fixed : {&windows, &mac}) {
    Strings names;
    // The names are taken in iteration order, so the container must keep the order of insertion.
    // One sorted by key would start with backspace instead of cancel and fail. Both platforms must
    // list the same 21 actions.
    for (const auto& [action, shortcut] : *fixed) names.push_back(action);
    EXPECT_EQ(names, order);
  }
}

// Three columns cover every profile. The ai column differs from office in six controls: top1,
// top3, middle3, middle4, middle6 and enter. The grok column differs from ai only at top3, where
// it has search_chats instead of new_chat.
TEST(VocabularyTables, DefaultLayouts) {
  struct Row {
    const char* control;
    const char* office;
    const char* ai;
    const char* grok;
  };
  const std::vector<Row> table = {
      {"top1", "cancel", "stop", "stop"},
      {"top2", "select_all", "select_all", "select_all"},
      {"top3", "find", "new_chat", "search_chats"},
      {"top4", "capture", "capture", "capture"},
      {"top5", "page_up", "page_up", "page_up"},
      {"top6", "backspace", "backspace", "backspace"},
      {"dial", "dial_toggle", "dial_toggle", "dial_toggle"},
      {"middle1", "undo", "undo", "undo"},
      {"middle2", "cut", "cut", "cut"},
      {"middle3", "previous_app", "focus_prompt", "focus_prompt"},
      {"middle4", "next_tab", "copy_response", "copy_response"},
      {"middle5", "page_down", "page_down", "page_down"},
      {"middle6", "line_break", "newline", "newline"},
      {"copy", "copy", "copy", "copy"},
      {"dictate", "dictate", "dictate", "dictate"},
      {"enter", "enter", "send", "send"},
      {"paste", "paste", "paste", "paste"},
      {"ccw", "vol_down", "vol_down", "vol_down"},
      {"cw", "vol_up", "vol_up", "vol_up"},
      {"zoom_ccw", "zoom_out", "zoom_out", "zoom_out"},
      {"zoom_cw", "zoom_in", "zoom_in", "zoom_in"},
  };
  for (const App& app : APPS) {
    SCOPED_TRACE(app.id);
    const Layout layout = defaults(app.id);
    // Fatal, since table[i++] below relies on the layout having no more entries than the table.
    ASSERT_EQ(layout.size(), table.size());
    std::size_t i = 0;
    // The layout is walked in step with the table, so its iteration order is part of what is
    // checked, not just its pairs.
    for (const auto& [control, action] : layout) {
      const Row& r = table[i++];
      SCOPED_TRACE(r.control);
      EXPECT_EQ(control, r.control);
      // Only office and grok have a column of their own; any other profile takes the ai one. For
      // kimi, top3 must be new_chat.
      EXPECT_EQ(action, app.id == "office" ? r.office : app.id == "grok" ? r.grok : r.ai);
    }
  }
}

}  // namespace
}  // namespace corvane::layouts
