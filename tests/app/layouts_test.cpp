/*
 * Pins the control tables and the lookups built on them. A foreground window is reduced to
 * normalized labels, which aliases and built-in names turn into a profile id; that id selects a
 * default layout from control to action, and an action becomes the hint text for one platform and
 * send mode. The tests follow that path with tables of cases, so a new rule usually needs only a
 * new row. No test leaves state behind for another.
 */
#include "app/layouts.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace corvane::layouts {
namespace {

using Aliases = std::map<std::string, std::string, std::less<>>;

TEST(Controls, TablesAgree) {
  std::uint32_t mask = 0;
  // OR-ing the bits checks coverage: a bit missing from BITS, or one outside ALL_BITS, changes the
  // mask. "dictate", for example, contributes 1 << 15.
  for (const Bit& b : BITS) mask |= 1u << b.bit;
  EXPECT_EQ(mask, ALL_BITS);
  EXPECT_EQ(bit_of("dictate"), 15);
  EXPECT_EQ(bit_of("paste"), 20);
  EXPECT_EQ(bit_of("cw"), 22);
  // A control can be in KEYS and still have no bit: "zoom_cw" is the last key, yet its lookup
  // comes back empty.
  EXPECT_FALSE(bit_of("zoom_cw"));
  EXPECT_EQ(KEYS.front(), "top1");
  EXPECT_EQ(KEYS[18], "cw");
  EXPECT_EQ(KEYS.back(), "zoom_cw");
  std::size_t drawn = 0;
  for (const auto& row : ROWS) drawn += row.size();
  EXPECT_EQ(drawn, POSITIONS.size());
}

// The two suffix rows fix the order of stripping: ".exe" goes first, then ".app". So
// "Claude.app.exe" loses both, while "Claude.exe.app" loses only ".app" and keeps "claude.exe".
// The "Straße" row needs full case folding, since plain lower-casing would leave the ß. A path
// ending in a slash has no last part and gives an empty name.
TEST(Names, NormalizeName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  C:\\Program Files\\Kimi\\Kimi Work.EXE  ", "kimi work"},
      {" C:/Program Files/Kimi/Kimi Work.EXE", "kimi work"},
      {"Claude.app.exe", "claude"},
      {"Claude.exe.app", "claude.exe"},
      {"/Applications/Claude.app", "claude"},
      {"STRASSE", "strasse"},
      {"Straße", "strasse"},
      {"", ""},
      {"dir/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_name(c.in), c.out);
  }
}

TEST(Names, Identify) {
  Foreground edge{"msedge.exe", "msedge", "C:\\Edge\\msedge.exe", 5, 9};
  Foreground claude{"claude.exe", "Claude", "C:\\Claude\\claude.exe", 6, 1};
  Foreground codex{"com.openai.codex", "Codex", "", 7, 1};
  // Two labels point at different profiles here: the name says kimi, the path says ChatGPT. The
  // result must not depend on which label is read first, only on the order of the profiles.
  Foreground both{"", "kimi", "C:\\x\\ChatGPT.exe", 8, 1};
  // Gives three distinct labels, "a" from the id, "b" from the path and "c" from the name, so the
  // alias that matched can be told from the result.
  Foreground labelled{"a.exe", "c", "C:\\x\\b.exe", 9, 1};
  struct Case {
    const char* what;
    Foreground fg;
    Aliases aliases;
    const char* profile;
  } cases[] = {
      {"browser beats aliases", edge, {{"msedge", "kimi"}}, "office"},
      {"identity name", claude, {}, "claude"},
      {"alias beats identity", claude, {{"claude", "kimi"}}, "kimi"},
      {"codex id is never an alias", codex, {{"com.openai.codex", "chatgpt"}}, "office"},
      {"codex other labels still are", codex, {{"codex", "grok"}}, "grok"},
      {"earlier profile wins", both, {}, "chatgpt"},
      // Aliases are looked up for the application id, then the executable, then the name.
      {"alias of the app id first",
       labelled,
       {{"b", "claude"}, {"c", "grok"}, {"a", "kimi"}},
       "kimi"},
      {"alias of the executable before the name",
       labelled,
       {{"c", "grok"}, {"b", "claude"}},
       "claude"},
      {"alias of the name last", labelled, {{"c", "grok"}}, "grok"},
      {"nothing known", Foreground{"x", "y", "z", 1, 1}, {}, "office"},
      {"nothing in front", Foreground{}, {}, "office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(identify(c.fg, c.aliases), c.profile);
  }
}

TEST(Layouts, Defaults) {
  Layout grok = defaults("grok");
  EXPECT_EQ(grok.at("top3"), "search_chats");
  EXPECT_EQ(defaults("chatgpt").at("top3"), "new_chat");
  EXPECT_EQ(defaults("office").at("enter"), "enter");
  // Edits one result and asks again: callers may change the layout they get without altering the
  // defaults for the next caller.
  Layout changed = defaults("kimi");
  changed["top1"] = "none";
  EXPECT_EQ(defaults("kimi").at("top1"), "stop");
  for (const App& a : APPS) {
    Layout l = defaults(a.id);
    // Has to be fatal, because the loop below indexes KEYS with a counter that is safe only when
    // both sizes match. The loop also requires a layout to iterate in KEYS order.
    ASSERT_EQ(l.size(), KEYS.size());
    std::size_t i = 0;
    for (const auto& [control, value] : l) {
      EXPECT_EQ(control, KEYS[i++]);
      EXPECT_TRUE(action(value)) << value;
    }
  }
  // The inner catch checks the message, then rethrows so that EXPECT_THROW still sees the type.
  // Without the rethrow the exception would end there and the check would fail.
  EXPECT_THROW(
      {
        try {
          defaults("nope");
        } catch (const ValidationError& e) {
          EXPECT_STREQ(e.what(), "找不到此应用");
          throw;
        }
      },
      ValidationError);
}

TEST(Layouts, ShortcutsAreInDecodingOrder) {
  auto win = shortcuts(false);
  // Stops the test on a wrong size, so begin() and std::prev(end()) below are not used on an empty
  // table.
  ASSERT_EQ(win.size(), 21u);
  EXPECT_EQ(win.begin()->first, "cancel");
  EXPECT_EQ(std::prev(win.end())->first, "zoom_in");
  EXPECT_EQ(win.at("capture"), "Win+Shift+S");
  EXPECT_EQ(shortcuts(true).at("capture"), "Cmd+Ctrl+Shift+4");
}

// With "auto", a qianwen hint defers to the client; an explicit mode gives send and newline
// opposite keys, so "primary_enter" yields Ctrl+Enter for send and Enter for newline. The "key:"
// rows show that a recognized combination is rendered for the platform, while "primary+b" in lower
// case comes back as written.
TEST(Layouts, Hints) {
  struct Case {
    const char* profile;
    const char* action;
    bool mac;
    const char* send;
    const char* hint;
  } cases[] = {
      {"chatgpt", "dictate", false, "auto", "Win+H"},
      {"office", "dictate", false, "auto", "Win+H"},
      {"grok", "dictate", false, "auto", "Ctrl+D · 口述"},
      {"grok", "dictate", true, "auto", "⌘D · 口述"},
      {"qianwen", "send", false, "auto", "跟随客户端"},
      {"qianwen", "newline", false, "auto", "跟随客户端"},
      {"qianwen", "send", false, "enter", "Enter"},
      {"qianwen", "newline", false, "enter", "Ctrl+Enter"},
      {"qianwen", "send", false, "primary_enter", "Ctrl+Enter"},
      {"qianwen", "newline", false, "primary_enter", "Enter"},
      {"qianwen", "send", true, "enter", "Enter"},
      {"qianwen", "newline", true, "enter", "Cmd+Enter"},
      {"doubao", "newline", true, "auto", "Option+Enter"},
      {"doubao", "newline", false, "auto", "Shift+Enter"},
      {"kimi", "zoom_in", false, "auto", "Win+="},
      {"kimi", "zoom_out", true, "auto", "Cmd+Option+-"},
      {"kimi", "think_deep", false, "auto", "客户端"},
      {"kimi", "none", false, "auto", "—"},
      {"deepseek", "stop", false, "auto", "Esc × 2"},
      {"claude", "stop", false, "auto", "Esc"},
      {"claude", "send", false, "auto", "Enter"},
      {"office", "dial_toggle", false, "auto", "音量 / 缩放"},
      {"chatgpt", "search_chats", true, "auto", "Cmd+K"},
      {"chatgpt", "key:Primary+Equal", false, "auto", "Ctrl+="},
      {"chatgpt", "key:primary+b", true, "auto", "primary+b"},
      {"chatgpt", "program:chatgpt.top1", false, "auto", "客户端"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.action);
    EXPECT_EQ(hint(c.profile, c.action, c.mac, c.send), c.hint);
  }
}

}  // namespace
}  // namespace corvane::layouts
