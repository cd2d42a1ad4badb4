/*
 * Checks how thinking levels are read from the labels of AI clients and chosen: labels are cleaned
 * and folded, compared with the words of a client's entry, and turned into a menu index, a slider
 * status or a signed number of steps. Most tests are tables of rows run in a loop, with a trace
 * that names the failing row. Rows that name a profile read the program's own CLIENTS table, so a
 * change to its words or patterns can change the results here. Further tests pin down the pattern
 * matcher beneath it all, including the sizes it accepts. The tests keep no state between them and
 * can run in any order.
 */
#include "app/runtime/think_levels.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "base/errors.hpp"

namespace corvane::think_levels {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Status
// and outside the unnamed one below. Without it a failed comparison could not show the fields in
// this form.
void PrintTo(const Status& s, std::ostream* os) {
  *os << "(" << s.name << ", " << s.index << ", " << s.count << ")";
}

namespace {

// A profile missing from the table makes at() throw, which fails the test that asked for it. The
// result is a reference into the table, so Spec can compare addresses.
const Entry& client(const char* profile) { return CLIENTS.at(profile); }

TEST(ThinkLevels, Tables) {
  // One entry per AI profile, in profile order.
  std::vector<std::string> profiles;
  for (const auto& [profile, entry] : CLIENTS) profiles.push_back(profile);
  std::vector<std::string> ai;
  for (const layouts::App& app : layouts::APPS) {
    // "office" is the one app skipped here, so the comparison below also fails if the table gains
    // an entry for it.
    if (app.id != "office") ai.emplace_back(app.id);
  }
  // Comparing whole vectors checks order as well as content: a new AI app without an entry, or one
  // placed elsewhere, fails here.
  EXPECT_EQ(profiles, ai);

  EXPECT_EQ(ACTION_LEVEL.at("think_fast"), "fast");
  EXPECT_EQ(ACTION_LEVEL.at("think_auto"), "auto");
  EXPECT_EQ(ACTION_LEVEL.at("think_deep"), "deep");
  EXPECT_EQ(FALLBACK.at("think_fast"), "tile_left");
  EXPECT_EQ(FALLBACK.at("think_auto"), "tile_fill");
  EXPECT_EQ(FALLBACK.at("think_deep"), "tile_right");
  // Each fallback has to be an action that layouts knows, or the key would fall back to nothing.
  for (const auto& [action, office] : FALLBACK) EXPECT_TRUE(layouts::action(office)) << office;

  for (const auto& [profile, entry] : CLIENTS) {
    SCOPED_TRACE(profile);
    // Every pattern is one the matcher understands.
    for (const std::string& p : entry.picker) EXPECT_NO_THROW(search(p, "x")) << p;
    // Only slider clients open their menu by a shortcut, and it must be one the grammar takes.
    EXPECT_EQ(entry.hotkey.empty(), entry.slider.empty());
    if (!entry.hotkey.empty()) {
      // Both values of the flag are tried, because the same shortcut text has to parse under
      // either one.
      EXPECT_NO_THROW(common::shortcut_parts(entry.hotkey, false));
      EXPECT_NO_THROW(common::shortcut_parts(entry.hotkey, true));
    }
    // "@first" and "@last" only make sense in ordered lists.
    for (std::string_view level : LEVELS) {
      for (const std::string& w : entry.words(level)) {
        if (w == "@first" || w == "@last") {
          // pick skips these two words when the entry is not ordered, so in such an entry they
          // could never choose anything.
          EXPECT_TRUE(entry.ordered) << w;
        }
      }
    }
  }
}

TEST(ThinkLevels, Spec) {
  struct Case {
    const char* profile;
    bool present;
  } cases[] = {
      {"grok", false},    {"office", false}, {"notepad", false}, {"", false},
      {"chatgpt", true},  {"claude", true},  {"gemini", true},   {"doubao", true},
      {"deepseek", true}, {"yuanbao", true}, {"qianwen", true},  {"kimi", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // spec tells an unsupported profile by a null pointer where client would throw. "grok" gives
    // null although it has a table entry, which PickerMatch reads through client.
    const Entry* e = spec(c.profile);
    EXPECT_EQ(e != nullptr, c.present);
    if (e) {
      // The pointers are compared, not the contents: spec has to hand out the table's own entry
      // and not a copy.
      EXPECT_EQ(e, &client(c.profile));
    }
  }
}

// Runs of white space, including the no-break, em and ideographic spaces, shrink to one plain
// space, and the ends are trimmed. Text that is not valid UTF-8 gives an empty string instead of a
// partly cleaned one.
TEST(ThinkLevels, Clean) {
  struct Case {
    std::string label;
    const char* cleaned;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  Medium  ", "Medium"},
      {"Deep\u00a0\u00a0Think", "Deep Think"},
      {"快速\t\n 回答", "快速 回答"},
      {"\u3000专家模式\u3000", "专家模式"},  // ideographic space
      {"Reasoning\u2003effort", "Reasoning effort"},
      {"bad \xff byte", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(clean(c.label), c.cleaned);
  }
  // key cleans and then case-folds in full, so "ß" becomes "ss" and both spellings compare equal.
  EXPECT_EQ(key("  STRASSE  Straße "), "strasse strasse");
}

// A label matches when it begins with the alias and the alias ends there as a word. "Medium-high"
// passes for "Medium" since the hyphen ends the word, while "Lower" fails for "Low" since "e"
// carries it on. Aliases in Chinese need no such end: "快速回答" passes for "快速". A blank label or
// alias matches nothing.
TEST(ThinkLevels, Matches) {
  struct Case {
    const char* label;
    const char* alias;
    bool match;
  } cases[] = {
      {"Medium", "Medium", true},
      {"medium", "MEDIUM", true},
      {"Medium (Recommended)", "Medium", true},
      {"Medium Recommended", "Medium", true},
      {"Medium-high", "Medium", true},
      {"Lower", "Low", false},
      {"Low2", "Low", false},
      {"Highé", "High", false},  // a letter of another script still continues the word
      {"Pro", "Pro", true},
      {"Professional", "Pro", false},
      {"Deep  Think", "deep think", true},
      {"Deep Thinking", "Deep Think", false},
      {"快速回答", "快速", true},
      {"快速", "快速回答", false},
      {"专家模式", "专家", true},
      {"深度思考", "思考", false},  // must begin with the alias
      {"STRASSE", "Straße", true},  // full case folding
      {"", "Medium", false},
      {"Medium", "", false},
      {"   ", "  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " / " + c.alias);
    EXPECT_EQ(matches(c.label, c.alias), c.match);
  }
}

TEST(ThinkLevels, Recommended) {
  struct Case {
    const char* label;
    bool marked;
  } cases[] = {
      {"Medium (Recommended)", true},
      {"HIGH DEFAULT", true},
      {"自动（推荐）", true},
      {"标准 默认", true},
      {"預設", true},
      {"建議使用", true},
      {"Medium", false},
      {"", false},
      {"Recommend", false},
  };
  // The mark may stand anywhere in the label and in any case, but it has to be complete:
  // "Recommend" is not enough.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(recommended(c.label), c.marked);
  }
}

TEST(ThinkLevels, Pick) {
  // Two made-up entries that differ only in the ordered flag. For the items A and B, "fast" gives
  // 1 through "B" when unordered, as "@first" is skipped, and 0 through "@first" when ordered.
  Entry unordered{.fast = {"@first", "B"}, .deep = {"@last", "A"}};
  Entry ordered = unordered;
  ordered.ordered = true;
  std::vector<std::string> claude_menu = {"Low", "Medium", "High (Default)", "Max"};
  struct Case {
    const char* name;
    // A reference, so that rows use the table's entries directly. The two local entries are
    // declared before the rows and outlive them.
    const Entry& entry;
    std::vector<std::string> items;
    const char* level;
    std::optional<std::size_t> index;
  } cases[] = {
      {"@first skipped when not ordered", unordered, {"A", "B"}, "fast", 1},
      {"@last skipped when not ordered", unordered, {"A", "B"}, "deep", 0},
      {"@first when ordered", ordered, {"A", "B"}, "fast", 0},
      {"@last when ordered", ordered, {"A", "B", "C"}, "deep", 2},
      {"@first with no items", ordered, {}, "fast", std::nullopt},
      {"claude fast by name", client("claude"), claude_menu, "fast", 0},
      {"claude fast falls back to @first", client("claude"), {"Minimal", "Max"}, "fast", 0},
      {"claude auto prefers the marked entry", client("claude"), claude_menu, "auto", 2},
      {"claude auto: two marked, next word decides",
       client("claude"),
       {"Low (default)", "Medium", "High (Recommended)"},
       "auto",
       1},
      {"claude deep", client("claude"), claude_menu, "deep", 3},
      {"words before entries: Off over Low", client("deepseek"), {"Low", "Off", "High"}, "fast", 1},
      {"deepseek deep: Max over High", client("deepseek"), {"Off", "High", "Max"}, "deep", 2},
      {"deepseek deep without Max", client("deepseek"), {"Off", "High"}, "deep", 1},
      {"doubao auto: two marked skipped",
       client("doubao"),
       {"专家 推荐", "快速模式 推荐"},
       "auto",
       1},
      {"yuanbao fast by prefix", client("yuanbao"), {"深度思考", "快速回答"}, "fast", 1},
      {"gemini deep", client("gemini"), {"Fast", "Thinking", "Pro"}, "deep", 2},
      {"gemini: no such level", client("gemini"), {"Fast", "Thinking"}, "deep", std::nullopt},
      {"unknown level", client("claude"), claude_menu, "max", std::nullopt},
  };
  // The words of the level are tried in turn, each over the whole menu, so an earlier word beats
  // an earlier item: for {"Low", "Off", "High"} deepseek's "fast" gives 1. For "auto" a single
  // marked item wins first: claude's menu gives 2, "High (Default)", and not 1, "Medium". With two
  // marks the mark says nothing and the words decide. An unknown level, or no fitting word, gives
  // no index.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick(c.items, c.level, c.entry), c.index);
  }
}

TEST(ThinkLevels, LevelItems) {
  struct Case {
    const char* name;
    const Entry& entry;
    std::vector<std::string> items;
    std::vector<std::string> levels;
  } cases[] = {
      {"ordered keeps every non-empty label",
       client("claude"),
       {" Low ", "", "  ", "Extra\u00a0high"},
       {"Low", "Extra high"}},
      {"gemini drops what is not a level",
       client("gemini"),
       {"Fast", "Deep Research", "Thinking", "Pro", "Canvas"},
       {"Fast", "Pro"}},
      {"doubao never counts the task entry",
       client("doubao"),
       {"快速", "任务", "深度思考"},
       {"快速", "深度思考"}},
      {"only Auto", client("gemini"), {"Auto", "Settings"}, {"Auto"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ordered entry keeps each label that is not blank after cleaning. An unordered one keeps
    // just the labels that match its words, since such a menu can mix in tools and settings.
    EXPECT_EQ(level_items(c.items, c.entry), c.levels);
    // The expected value comes from the same row: with one level or none there is nothing to
    // switch to, so {"Auto", "Settings"} counts as one.
    EXPECT_EQ(nothing_to_switch(c.items, c.entry), c.levels.size() <= 1);
  }
  EXPECT_TRUE(nothing_to_switch({}, client("kimi")));
  // The list holds plain words only: "@first", which claude's "fast" falls back on, is not among
  // them.
  EXPECT_EQ(level_words(client("claude")),
            (std::vector<std::string>{"Low", "低", "Medium", "中", "中等", "Default", "默认"}));
}

// A status needs a name, an index of at least 1 and no greater than the count, and a count of at
// most 32. Thus "32 of 32" is read and "33 of 33" is not. The twenty-digit count is too large for
// 64 bits and must be refused, not wrapped into range.
TEST(ThinkLevels, ParseStatus) {
  struct Case {
    std::string text;
    std::optional<Status> status;
  } cases[] = {
      {"…，第 2 项，共 6 项。", Status{"…", 2, 6}},
      {"中等，第 2 项，共 6 项。", Status{"中等", 2, 6}},
      {"思考 、第3项,共5项", Status{"思考", 3, 5}},
      {"GPT-5 Thinking  第 1 项 共 4 项 (已选)", Status{"GPT-5 Thinking", 1, 4}},
      {"中等，第 ２ 项，共 ６ 项", Status{"中等", 2, 6}},  // full-width digits
      {"Medium, item 2 of 6", Status{"Medium", 2, 6}},
      {"Medium 2 of 6 selected", Status{"Medium", 2, 6}},
      {"HIGH, ITEM 6 OF 6", Status{"HIGH", 6, 6}},
      {"Level 3 5/6", Status{"Level 3", 5, 6}},  // the name grows until the rest fits
      {"GPT-5 Thinking, 3/6", Status{"GPT-5 Thinking", 3, 6}},
      {"Max, 32 of 32", Status{"Max", 32, 32}},
      {"Low，第 0 项，共 6 项", std::nullopt},
      {"Low，第 7 项，共 6 项", std::nullopt},
      {"Low，第 33 项，共 33 项", std::nullopt},
      {"Low, 1 of 33", std::nullopt},
      {"Low, 1 of 99999999999999999999", std::nullopt},
      // The first form that fits decides, even when its reading is out of bounds.
      {"Low，第 0 项，共 6 项 1 of 6", std::nullopt},
      {"第 2 项，共 6 项", std::nullopt},  // no name
      {"2 of 6", std::nullopt},
      {"Medium", std::nullopt},
      {"Medium, item two of six", std::nullopt},
      {"", std::nullopt},
  };
  // For "Level 3 5/6" the name "Level" leaves "3 5/6", which fits no form, so it grows to "Level
  // 3" and leaves 5 of 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_status(c.text), c.status);
  }
}

// "item" and "of" are compared by the rule the STATUS patterns are matched with, which also
// takes the dotless "ı" for an "i".
TEST(ThinkLevels, StatusWordsFollowThePatternCaseRule) {
  // ASSERT stops the test here if the matcher no longer takes "ı" for "i", because the next check
  // rests on that.
  ASSERT_TRUE(search("^item$", "ıTEM"));
  EXPECT_EQ(parse_status("Medium, ıtem 2 of 6"), (Status{"Medium", 2, 6}));
  EXPECT_EQ(parse_status("Medium, ITEM 2 oF 6"), (Status{"Medium", 2, 6}));
}

TEST(ThinkLevels, SliderName) {
  const Entry& gpt = client("chatgpt");
  struct Case {
    const char* name;
    const char* level;
    bool is;
  } cases[] = {
      {"Medium", "auto", true}, {"GPT-5 Thinking", "auto", true}, {"gpt-5 THINKING", "auto", true},
      {"标准", "auto", true},   {"Thinking mini", "auto", false}, {"Overthinking", "auto", false},
      {"Heavy", "auto", false}, {"Light", "fast", false},  // fast and deep are only @ words
      {"", "auto", false},
  };
  // The level's word has to stand whole at the end of the name: "GPT-5 Thinking" is "auto", but
  // "Thinking mini" has more after it and "Overthinking" has no word start before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.level);
    EXPECT_EQ(slider_name(c.name, gpt, c.level), c.is);
  }
}

TEST(ThinkLevels, PickerMatch) {
  struct Case {
    const char* profile;
    const char* label;
    bool match;
  } cases[] = {
      {"chatgpt", "GPT-5", true},
      {"chatgpt", "ChatGPT 5 Thinking", true},
      {"chatgpt", "o3-pro", true},
      {"chatgpt", "\u00a0 CHATGPT", true},
      {"chatgpt", "GPTs", false},
      {"chatgpt", "gpt思考", false},  // CJK letters continue the word
      {"chatgpt", "My GPT", false},
      {"chatgpt", "Model：GPT-5", true},
      {"claude", "Model: Opus 4.1", true},
      {"claude", "模型：Sonnet", true},
      {"claude", "Models", false},
      {"gemini", "Open model picker", true},
      {"gemini", "Mode picker", true},
      {"gemini", "choose the MODEL", true},
      {"gemini", "Model pickers", false},
      {"gemini", "model selector menu", false},
      {"gemini", "模型选择器", true},
      {"gemini", "切换模式", true},
      {"gemini", "切换模式吧", false},
      {"gemini", "Fast", true},
      {"gemini", "Faster", false},
      {"gemini", "Set thinking level", true},
      {"gemini", "思考等级：高", true},
      {"deepseek", "Thinking", true},
      {"deepseek", "Thinking: high", true},
      {"deepseek", "思考：开", true},
      {"deepseek", "推理 中", true},
      {"deepseek", "Thinkingx", false},
      {"deepseek", "MAX", true},
      {"deepseek", "Maximum", false},
      {"kimi", "K2", true},
      {"kimi", "k2 思考", true},
      {"kimi", "Kimi", false},
      {"kimi", "极致", true},
      {"qianwen", "思考研究", true},
      {"qianwen", "", false},
      {"grok", "Model: Grok 4", false},  // no patterns
  };
  // Patterns see the label without regard to case or leading white space. Near misses stand beside
  // hits, such as "Model pickers" beside "Mode picker", so a loosened pattern shows up here.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + ": " + c.label);
    EXPECT_EQ(picker_match(c.label, client(c.profile)), c.match);
  }
}

TEST(ThinkLevels, LongLabelsDoNotExhaustTheStack) {
  // Labels come from web pages; a huge one must be read, not crash the service.
  std::string tail(200000, 'x');
  // The first label fits at its start, while the second fits nowhere and makes the matcher try the
  // long text in vain.
  EXPECT_TRUE(picker_match("Thinking: " + tail, client("deepseek")));
  EXPECT_FALSE(picker_match(tail, client("deepseek")));
  EXPECT_TRUE(search("^(?:x|y){1,64}", tail));
  // The star has to run over all 200000 characters before "$" can hold, so one stack frame per
  // character would be too many.
  EXPECT_TRUE(search("^[xy]*$", tail));
  // The name has to grow over the whole tail before ", 2 of 3" fits, which is the longest path
  // through the parser.
  EXPECT_EQ(parse_status(tail + ", 2 of 3"), (Status{tail, 2, 3}));
}

TEST(ThinkLevels, SearchEngine) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } cases[] = {
      {"b+c", "abbbc", true},        {"^a*$", "", true},
      {"^a{2,3}$", "aaaa", false},   {"^a{2,3}$", "AAA", true},
      {"^x(?:ab|a)b$", "xab", true},  // backtracks into the alternation
      {"^.*?b$", "aab", true},       {"[^a-c]", "abc", false},
      {"[^a-c]", "abcd", true},      {"[x-z]", "Y", true},
      {"\\bé", "café", false},       {"\\Bé", "café", true},
      {"end$", "the end\n", true},   {"^\\s+\\S", "\u3000x", true},
      {"\\d\\w", "٣_", true},  // Arabic-Indic digit
      {"a\\.b", "axb", false},
  };
  // In "^x(?:ab|a)b$" on "xab" the branch "ab" uses up the text and the last "b" fails, so the
  // matcher has to go back and take "a". "$" also holds before a final newline, and "é" counts as
  // a word character, so no "\b" lies between "f" and "é".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    EXPECT_EQ(search(c.pattern, c.text), c.found);
  }
  // Unsupported or malformed syntax is an error and never read as plain text. A group may repeat
  // up to 64 times, as the long-label test does, but not 65 times or without limit.
  for (const char* bad :
       {"(?:a", "a)", "[ab", "*a", "a**", "(?=a)", "\\q", "a{3,2}", "(?:ab)*", "(?:ab){65}"}) {
    EXPECT_THROW(search(bad, "a"), ValidationError) << bad;
  }
}

// Parsing and matching recurse along the pattern: a huge or deeply nested one is refused before
// it can exhaust the stack, while the sizes at the limits still work.
TEST(ThinkLevels, PatternSizeIsBounded) {
  // Wraps "a" in the given number of groups. Depth 17 makes only 69 characters, far below the
  // length limit, so its refusal is due to depth alone.
  auto nested = [](int depth) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += "(?:";
    p += "a";
    for (int i = 0; i < depth; ++i) p += ")";
    return p;
  };
  EXPECT_TRUE(search(nested(16), "a"));
  EXPECT_TRUE(search(std::string(512, 'a'), std::string(600, 'a')));
  for (const std::string& bad :
       {nested(17), std::string(100000, '('), std::string(513, 'a'), std::string("\xff")}) {
    // Prints the size because the pattern itself can be 100000 characters long. The last pattern
    // is short but not valid UTF-8, which is refused too.
    EXPECT_THROW(search(bad, "a"), ValidationError) << bad.size();
  }
}

TEST(ThinkLevels, StepsTo) {
  struct Case {
    const char* level;
    int index;
    int count;
    int steps;
  } cases[] = {
      {"fast", 3, 6, -2}, {"deep", 3, 6, 3}, {"auto", 3, 6, 0},
      {"fast", 1, 6, 0},  {"deep", 6, 6, 0}, {"other", 2, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Positions count from 1 and a negative result means steps towards the first. From 3 of 6,
    // "fast" gives 1 - 3 = -2 and "deep" gives 6 - 3 = 3; other levels give 0, as does a position
    // already at the wanted end.
    EXPECT_EQ(steps_to(c.level, c.index, c.count), c.steps);
  }
}

}  // namespace
}  // namespace corvane::think_levels
