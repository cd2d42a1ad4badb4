/*
 * Checks how labels read from a client's page are turned into thinking levels: normalised, matched
 * against the words and picker patterns of the client's entry, reduced to the items that are
 * levels, and picked from. It also covers reading a slider's status text into name, position and
 * count, and working out the steps from there to a wanted level. Several tests take their inputs
 * and expected results from the shared label cases, while the others carry small tables of their
 * own. The first test checks the client table itself, and most of the rest look their entries up
 * in it.
 */
#include "app/runtime/think_levels.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "base/json.hpp"
#include "base/pattern.hpp"
#include "tests/support/label_cases.hpp"

namespace corvane::think_levels {

// The test library finds this through the namespace of Status, so it has to stay outside the
// unnamed namespace below.
void PrintTo(const Status& s, std::ostream* os) {
  *os << "(" << s.name << ", " << s.index << ", " << s.count << ")";
}

namespace {

// Returns a reference into the table, not a copy, which the address comparison in the Spec test
// depends on. An unknown profile throws.
const Entry& client(const char* profile) { return CLIENTS.at(profile); }

// The label cases shared with the worker script's tests.
const test_support::LabelCases& cases() { return test_support::LabelCases::get(); }

TEST(ThinkLevels, Tables) {
  // One entry per AI profile, in profile order.
  std::vector<std::string> profiles;
  for (const auto& [profile, entry] : CLIENTS) profiles.push_back(profile);
  std::vector<std::string> ai;
  for (const layouts::App& app : layouts::APPS) {
    // The office application is left out because it has no thinking levels; its actions are the
    // tiling ones checked through FALLBACK below.
    if (app.id != "office") ai.emplace_back(app.id);
  }
  EXPECT_EQ(profiles, ai);

  EXPECT_EQ(ACTION_LEVEL.at("think_fast"), "fast");
  EXPECT_EQ(ACTION_LEVEL.at("think_auto"), "auto");
  EXPECT_EQ(ACTION_LEVEL.at("think_deep"), "deep");
  EXPECT_EQ(FALLBACK.at("think_fast"), "tile_left");
  EXPECT_EQ(FALLBACK.at("think_auto"), "tile_fill");
  EXPECT_EQ(FALLBACK.at("think_deep"), "tile_right");
  // A fallback names an action of the layouts table, so a renamed layout action shows up here.
  for (const auto& [action, office] : FALLBACK) EXPECT_TRUE(layouts::action(office)) << office;

  for (const auto& [profile, entry] : CLIENTS) {
    SCOPED_TRACE(profile);
    // Every pattern is one the matcher understands.
    for (const std::string& p : entry.picker) EXPECT_NO_THROW(pattern::search(p, "x")) << p;
    // Only slider clients open their menu by a shortcut, and it must be one the grammar takes.
    EXPECT_EQ(entry.hotkey.empty(), entry.slider.empty());
    // The hotkey has to parse with either value of the flag.
    if (!entry.hotkey.empty()) {
      EXPECT_NO_THROW(common::shortcut_parts(entry.hotkey, false));
      EXPECT_NO_THROW(common::shortcut_parts(entry.hotkey, true));
    }
    // "@first" and "@last" only make sense in ordered lists.
    for (std::string_view level : LEVELS) {
      for (const std::string& w : entry.words(level)) {
        if (w == "@first" || w == "@last") {
          EXPECT_TRUE(entry.ordered) << w;
        }
      }
    }
  }
}

// Having an entry is not enough: grok is in CLIENTS with an empty one, and spec() answers null for
// it just as it does for an unknown name.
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
    const Entry* e = spec(c.profile);
    EXPECT_EQ(e != nullptr, c.present);
    if (e) {
      // Compares addresses, so spec() has to point at the table's own entry.
      EXPECT_EQ(e, &client(c.profile));
    }
  }
}

// Runs of white space, Unicode spaces included, become one plain space and the ends are trimmed. A
// label with an invalid UTF-8 byte comes back empty as a whole, not with the byte cut out.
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
  // key() cleans and then folds case. Plain lower-casing would leave "ß" alone; folding turns it
  // into "ss", so both spellings give the same key.
  EXPECT_EQ(key("  STRASSE  Straße "), "strasse strasse");
}

TEST(ThinkLevels, Matches) {
  for (const json::Value& c : cases()["matches"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(matches(c[0].get<std::string>(), c[1].get<std::string>()), c[2].get<bool>());
  }
}

TEST(ThinkLevels, Recommended) {
  for (const json::Value& c : cases()["recommended"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(recommended(c[0].get<std::string>()), c[1].get<bool>());
  }
}

TEST(ThinkLevels, Pick) {
  for (const json::Value& c : cases()["pick"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::optional<std::size_t> index;
    // A null index in the case stands for no pick at all, which is different from picking item 0.
    if (!c["index"].is_null()) index = c["index"].get<std::size_t>();
    EXPECT_EQ(pick(c["items"].get<std::vector<std::string>>(), c["level"].get<std::string>(),
                   cases().entry(c["entry"].get<std::string>())),
              index);
  }
}

// An ordered client keeps unknown names such as "Extra high", since position gives the level. For
// the others only listed words count: "Thinking" fits a gemini picker pattern but is no level word
// there, so it is dropped.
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
    EXPECT_EQ(level_items(c.items, c.entry), c.levels);
    // One level or none leaves nothing to switch to, so a menu with only "Auto" counts as well.
    EXPECT_EQ(nothing_to_switch(c.items, c.entry), c.levels.size() <= 1);
  }
  EXPECT_TRUE(nothing_to_switch({}, client("kimi")));
  // The words come in the order fast, auto, deep, without the "@" markers. Claude's deep list
  // holds only "@last" and so adds nothing.
  EXPECT_EQ(level_words(client("claude")),
            (std::vector<std::string>{"Low", "低", "Medium", "中", "中等", "Default", "默认"}));
}

TEST(ThinkLevels, ParseStatus) {
  for (const json::Value& c : cases()["status"]) {
    SCOPED_TRACE(c[0].get<std::string>());
    std::optional<Status> status;
    // A status case is the text followed by null or by a list of name, index and count.
    if (!c[1].is_null())
      status = Status{c[1][0].get<std::string>(), c[1][1].get<int>(), c[1][2].get<int>()};
    EXPECT_EQ(parse_status(c[0].get<std::string>()), status);
  }
}

// "item" and "of" are compared by the rule the STATUS patterns are matched with, which also
// takes the dotless "ı" for an "i".
TEST(ThinkLevels, StatusWordsFollowThePatternCaseRule) {
  // Establishes the matcher's own behaviour first, because the next expectation rests on it.
  ASSERT_TRUE(pattern::search("^item$", "ıTEM"));
  EXPECT_EQ(parse_status("Medium, ıtem 2 of 6"), (Status{"Medium", 2, 6}));
  EXPECT_EQ(parse_status("Medium, ITEM 2 oF 6"), (Status{"Medium", 2, 6}));
}

// A listed word has to be the whole name or its last word: "GPT-5 Thinking" passes, "Thinking
// mini" does not, and "Overthinking" fails because no word starts there.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.level);
    EXPECT_EQ(slider_name(c.name, gpt, c.level), c.is);
  }
}

TEST(ThinkLevels, PickerMatch) {
  for (const json::Value& c : cases()["picker"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(picker_match(c[1].get<std::string>(), client(c[0].get<std::string>().c_str())),
              c[2].get<bool>());
  }
}

TEST(ThinkLevels, LongLabelsDoNotExhaustTheStack) {
  // Labels come from web pages; a huge one must be read, not crash the service.
  std::string tail(200000, 'x');
  // The pattern's open end has to run over all 200000 characters here, while the bare tail below
  // fits no pattern and must simply fail.
  EXPECT_TRUE(picker_match("Thinking: " + tail, client("deepseek")));
  EXPECT_FALSE(picker_match(tail, client("deepseek")));
  EXPECT_EQ(parse_status(tail + ", 2 of 3"), (Status{tail, 2, 3}));
}

// Positions count from 1 and the sign gives the direction: from 3 of 6, fast is 1 - 3 = -2 and
// deep is 6 - 3 = 3. Auto and unknown levels do not move.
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
    EXPECT_EQ(steps_to(c.level, c.index, c.count), c.steps);
  }
}

}  // namespace
}  // namespace corvane::think_levels
