// Every public entry point that takes outside input fails only with the service's own error
// kinds. The HTTP layer closes a connection without an answer on any other kind, so a library
// exception (nlohmann's, std::invalid_argument, ...) that leaks out of a function is a fault.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/actions.hpp"
#include "app/board/board.hpp"
#include "app/board/board_json.hpp"
#include "app/engine/document.hpp"
#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "app/runtime/common_json.hpp"
#include "app/runtime/platform.hpp"
#include "app/runtime/programs.hpp"
#include "app/runtime/think_levels.hpp"
#include "app/runtime/window_tile.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/os.hpp"
#include "base/pattern.hpp"
#include "base/text.hpp"
#include "tests/fakes/fake_native.hpp"
#include "tests/keypad_emulator/keypad_emulator.hpp"
#include "tests/support/test_support.hpp"

namespace corvane {
namespace {

using json::Value;

// Runs f; a corvane::Error or a normal return is fine, anything else fails the test.
void closed(const std::string& label, const std::function<void()>& f) {
  // The handler for Error comes first, so an Error that is also a std::exception is accepted
  // rather than reported. ADD_FAILURE does not stop the test, so one run lists every entry and
  // value that leaks a foreign exception.
  try {
    f();
  } catch (const Error&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": " << typeid(e).name() << ": " << e.what();
  } catch (...) {
    ADD_FAILURE() << label << ": an exception of no standard kind";
  }
}

// Wraps an empty array depth times, which gives depth + 1 arrays in all: nested(2) is [[[]]]. It
// is built in memory, so no depth limit of the parser applies to it.
Value nested(int depth) {
  Value v = Value::array();
  for (int i = 0; i < depth; ++i) v = Value::array({v});
  return v;
}

// A valid single-key program. odd_values() damages it one member at a time, and the last test uses
// it whole as the case that must succeed.
const char* kMacro =
    R"({"version":1,"app":"kimi","control":"top1","name":"M","steps":[{"key":"Primary+C"}]})";
const char* kKeyboard =
    R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A"}]}})";

// Values of every JSON type, some of them malformed in ways a parser would never produce.
std::vector<Value> odd_values() {
  // The order matters: the first fifteen values, up to the object with a numeric app, are reused
  // below as replacements for single members. A value inserted among them pushes the last one out
  // of that set unless the count is changed too.
  std::vector<Value> v = {
      Value(),
      Value(true),
      Value(0),
      Value(-1),
      Value(18446744073709551615u),
      Value(1.5),
      Value(1e300),
      Value(""),
      Value("x"),
      Value(std::string("\xff\xfe")),
      Value(std::string("a\0b", 3)),
      Value::array(),
      Value::array({nullptr}),
      Value::object(),
      Value::object({{"app", 1}, {"control", Value::array()}}),
      Value::object({{"app", "kimi"}, {"control", "top1"}}),
      Value::object({{"steps", "x"}}),
      Value::object({{"kind", "keyboard"}}),
      Value::object({{"kind", 1}, {"version", 2}}),
      Value::object({{std::string("\xff"), 1}}),
      Value::object({{"office", Value::object({{"top1", 1}})}}),
      nested(600),
  };
  // Valid documents with one member at a time replaced by each odd scalar or container.
  std::vector<Value> shapes(v.begin(), v.begin() + 15);
  // Each base stays valid except for one member, so a check that runs late is still reached with
  // an odd value. The macro has five members and the keyboard four, which gives 75 and 60
  // documents; the defaults add fifteen for each of their members.
  for (const Value& base : {json::parse(kMacro), json::parse(kKeyboard), document::defaults()}) {
    for (const auto& [key, ignored] : base.items()) {
      for (const Value& odd : shapes) {
        // The change is made on a copy, so the base being iterated stays intact and each document
        // has exactly one member replaced.
        Value changed = base;
        changed[key] = odd;
        v.push_back(changed);
      }
    }
  }
  // The replacement above swaps the whole steps array; here the odd value goes inside a single
  // step, which reaches the checks on a step's own members. Fifteen values and four members give
  // 60 documents.
  Value steps = json::parse(kMacro);
  for (const Value& odd : shapes) {
    for (const char* member : {"key", "wait_ms", "repeat", "mac"}) {
      Value step = Value::object({{member, odd}});
      // repeat and mac are given their companion member as well, steps and windows, with the same
      // odd value, so the step is not turned down merely because the companion is absent.
      if (std::string(member) == "repeat") step["steps"] = odd;
      if (std::string(member) == "mac") step["windows"] = odd;
      steps["steps"] = Value::array({step});
      v.push_back(steps);
    }
  }
  return v;
}

// Texts that are not UTF-8, empty, huge, or shaped to trip a parser.
std::vector<std::string> odd_texts() {
  // The text with an embedded zero byte needs its explicit length of 3, or the constructor would
  // stop at the zero and yield "a". The long runs of brackets would take a recursive parser 100000
  // levels deep, where the danger is an exhausted stack, which no handler in closed() can catch.
  return {
      "",
      " ",
      "\xff",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      std::string("a\0b", 3),
      "\xef\xbb\xbf{}",
      "+",
      "Primary+",
      "key:",
      "key:\xff",
      "program:",
      "(",
      "[",
      "\\",
      "(?",
      "a{2,1}",
      "{\"a\":",
      "```",
      "```json\n{}\n```",
      std::string(100000, '('),
      std::string(100000, '['),
      std::string(200000, 'x'),
  };
}

// One row of the JSON table: name goes into the failure label, and call drops the result, since
// only the kind of exception matters. Many calls capture the test's locals by reference, so a row
// must not outlive the test body.
struct JsonEntry {
  const char* name;
  std::function<void(const Value&)> call;
};

// The same row for entry points that take raw text. The argument is a std::string and not a C
// string, so zero bytes inside it reach the call.
struct TextEntry {
  const char* name;
  std::function<void(const std::string&)> call;
};

class FailureKinds : public ::testing::Test {
 protected:
  // The body runs after all members are initialised, so the emulator already belongs to the board
  // when the keypad is plugged in. The keypad has to be added before connect(), which otherwise
  // would find nothing on the cable.
  FailureKinds() {
    emulator_->add(keypad_emulator::Via::cable, std::make_shared<keypad_emulator::Keypad>());
    board_.connect();
  }

  // Members are initialised in the order they are declared: emulator_ must precede board_ and
  // native_ must precede desktop_, because each is passed to the other's constructor. One board
  // and one desktop serve all the calls of a test, so state left by one call is there for the
  // next.
  std::shared_ptr<keypad_emulator::Emulator> emulator_ =
      std::make_shared<keypad_emulator::Emulator>();
  board::Board board_{"win32", emulator_};
  std::shared_ptr<testing::FakeNative> native_ = std::make_shared<testing::FakeNative>();
  platform::DesktopPlatform desktop_{native_, false};
  Foreground front_{"", "x", "x.exe", 1, 1};
  test_support::TempFolder temp_{"corvane-kinds-"};
};

TEST_F(FailureKinds, JsonInputs) {
  const think_levels::Entry& claude = think_levels::CLIENTS.at("claude");
  // The callbacks answer true at once. quit ignores the number it is given and does not sleep, so
  // thousands of calls add no waiting of their own.
  auto yes = [] { return true; };
  auto sent = [](const std::string&) { return true; };
  auto quit = [](double) { return true; };
  std::string target = (temp_.path() / "layouts.json").string();
  const std::vector<JsonEntry> entries = {
      {"json::dump", [](const Value& v) { json::dump(v); }},
      {"json::dump_pretty", [](const Value& v) { json::dump_pretty(v); }},
      {"json::integer", [](const Value& v) { json::integer(v); }},
      {"json::string", [](const Value& v) { json::string(v); }},
      {"common::shortcut_parts_json", [](const Value& v) { common::shortcut_parts_json(v, true); }},
      {"common::check_action", [](const Value& v) { common::check_action(v, "top1", false); }},
      {"programs::expand", [](const Value& v) { programs::expand(v, false); }},
      {"programs::read_document", [](const Value& v) { programs::read_document(v, true, true); }},
      {"programs::validate", [](const Value& v) { programs::validate(v); }},
      {"programs::validate_keyboard", [](const Value& v) { programs::validate_keyboard(v); }},
      {"programs::validate_steps", [](const Value& v) { programs::validate_steps(v); }},
      {"programs::stored", [](const Value& v) { programs::stored(v); }},
      {"programs::stored of one",
       [](const Value& v) {
         // The odd value sits under a well-formed identifier, so the check of the outer object
         // passes it on to the check of a single program. The row before hands over the same value
         // as the whole collection.
         programs::stored({{"kimi.top1", v}});
       }},
      {"programs::identifier", [](const Value& v) { programs::identifier(v); }},
      {"programs::describe", [](const Value& v) { programs::describe(v, true); }},
      {"programs::run", [&](const Value& v) { programs::run(v, false, yes, sent, quit); }},
      {"document::validate", [](const Value& v) { document::validate(v, false); }},
      {"document::complete", [](const Value& v) { document::complete(v, false); }},
      {"document::office_codes", [](const Value& v) { document::office_codes(v, false); }},
      {"document::office_codes of the office",
       [](const Value& v) {
         // Placing the value under "office" reaches the code that reads that one member, which a
         // bare scalar would not get to.
         document::office_codes({{"office", v}}, false);
       }},
      {"document::serialize", [](const Value& v) { document::serialize(v); }},
      {"document::persist", [&](const Value& v) { document::persist(target, v, false); }},
      {"Board::save_layout", [&](const Value& v) { board::save_layout(board_, v); }},
      {"Board::save_layout of one",
       [&](const Value& v) {
         // A list of pairs that each start with a string becomes an object in nlohmann's library,
         // so this passes {"top1": v} and not an array.
         board::save_layout(board_, Value{{"top1", v}});
       }},
      {"Board::poll",
       [&](const Value& v) {
         // poll takes a number, so values that json::integer does not accept end here without a
         // call to the board.
         if (auto mask = json::integer(v)) board_.poll(*mask);
       }},
      {"actions::perform",
       [&](const Value& v) {
         actions::perform(desktop_, false, front_, "kimi", v, "auto", yes, quit);
       }},
      // Values that reach text entry points through a JSON member.
      {"think_levels::pick",
       [&](const Value& v) {
         // json::dump runs before pick is entered, so a value with invalid UTF-8 fails there with
         // the service's own error and pick is not called. A value that yields no string is
         // replaced by "fast".
         think_levels::pick({json::dump(v), "Low"}, json::string(v).value_or("fast"), claude);
       }},
  };
  const std::vector<Value> values = odd_values();
  // The number in the label is the index into odd_values(): #0 is null, #21 is the deeply nested
  // array, and from #22 on come the documents with one member replaced.
  for (const JsonEntry& e : entries) {
    for (std::size_t i = 0; i < values.size(); ++i)
      closed(std::string(e.name) + " #" + std::to_string(i), [&] { e.call(values[i]); });
  }
}

TEST_F(FailureKinds, TextInputs) {
  const think_levels::Entry& gpt = think_levels::CLIENTS.at("chatgpt");
  // A copy, so that one row can overwrite the patterns without changing the shared CLIENTS table
  // that the other rows read through gpt.
  think_levels::Entry odd_picker = gpt;
  // This names a regular file, and the rows below append "/" and the odd text to it. A path
  // beneath a regular file cannot be opened or created, so these calls take their failure path and
  // leave no oddly named files behind.
  std::string file = (temp_.path() / "file").string();
  document::persist(file, document::defaults());
  auto yes = [] { return true; };
  auto quit = [](double) { return true; };
  // Functions with two text parameters often appear twice, with the odd text once in each
  // position, because a separator or pattern is handled by different code than the text being
  // searched.
  const std::vector<TextEntry> entries = {
      {"json::parse", [](const std::string& t) { json::parse(t); }},
      {"json::parse strict",
       [](const std::string& t) { json::parse(t, {.reject_duplicates = true, .max_depth = 4}); }},
      {"text::decode", [](const std::string& t) { text::decode(t); }},
      {"text::length", [](const std::string& t) { text::length(t); }},
      {"text::trim", [](const std::string& t) { text::trim(t); }},
      {"text::lower", [](const std::string& t) { text::lower(t); }},
      {"text::casefold", [](const std::string& t) { text::casefold(t); }},
      {"text::printable", [](const std::string& t) { text::printable(t); }},
      {"text::split", [](const std::string& t) { text::split("a+b", t); }},
      {"text::split of", [](const std::string& t) { text::split(t, "+"); }},
      {"text::replace_all", [](const std::string& t) { text::replace_all("ab", t, "x"); }},
      {"os::kind_of", [&](const std::string& t) { os::kind_of(file + "/" + t); }},
      {"os::read_file", [&](const std::string& t) { os::read_file(file + "/" + t); }},
      {"os::make_dirs", [&](const std::string& t) { os::make_dirs(file + "/" + t); }},
      {"os::store", [&](const std::string& t) { os::store(file + "/" + t, t); }},
      {"os::env", [](const std::string& t) { os::env(t); }},
      {"layouts::normalize_name", [](const std::string& t) { layouts::normalize_name(t); }},
      {"layouts::identify",
       [](const std::string& t) {
         // The text fills all three string fields of the window and is also the key of the sole
         // alias, so a lookup by exact text can succeed even for bytes that are not UTF-8.
         layouts::identify({t, t, t, 1, 1}, {{t, "kimi"}});
       }},
      {"layouts::defaults", [](const std::string& t) { layouts::defaults(t); }},
      {"layouts::display_shortcut",
       [](const std::string& t) { layouts::display_shortcut(t, true); }},
      {"layouts::hint", [](const std::string& t) { layouts::hint("qianwen", t, false, t); }},
      {"common::shortcut_parts", [](const std::string& t) { common::shortcut_parts(t, false); }},
      {"common::qmk", [](const std::string& t) { common::qmk(t, true); }},
      {"common::qmk of key:", [](const std::string& t) { common::qmk("key:" + t, false); }},
      {"common::decoded", [](const std::string& t) { common::decoded(0x0104, t, false); }},
      {"programs::read_document", [](const std::string& t) { programs::read_document(t); }},
      {"programs::read_document single",
       [](const std::string& t) { programs::read_document(t, true, true); }},
      {"think_levels::spec", [](const std::string& t) { think_levels::spec(t); }},
      {"think_levels::key", [](const std::string& t) { think_levels::key(t); }},
      {"think_levels::clean", [](const std::string& t) { think_levels::clean(t); }},
      {"think_levels::matches", [](const std::string& t) { think_levels::matches(t, t); }},
      {"think_levels::matches word", [](const std::string& t) { think_levels::matches("Lo", t); }},
      {"think_levels::recommended", [](const std::string& t) { think_levels::recommended(t); }},
      {"think_levels::level_items",
       [&](const std::string& t) {
         // Passing the text twice also covers a list with duplicate items.
         think_levels::level_items({t, t}, gpt);
       }},
      {"think_levels::pick", [&](const std::string& t) { think_levels::pick({t}, t, gpt); }},
      {"think_levels::parse_status", [](const std::string& t) { think_levels::parse_status(t); }},
      {"think_levels::slider_name",
       [&](const std::string& t) { think_levels::slider_name(t, gpt, "auto"); }},
      {"think_levels::picker_match",
       [&](const std::string& t) { think_levels::picker_match(t, gpt); }},
      {"think_levels::picker_match of a pattern",
       [&](const std::string& t) {
         // Here the text is the pattern and the searched name is fixed, the reverse of the row
         // above. The assignment replaces the whole list, so nothing carries over from the
         // previous text.
         odd_picker.picker = {t};
         think_levels::picker_match("Model: x", odd_picker);
       }},
      {"pattern::search", [](const std::string& t) { pattern::search(t, "abc"); }},
      {"pattern::search in", [](const std::string& t) { pattern::search("a+b", t); }},
      {"window_tile::split",
       [](const std::string& t) {
         // The area is valid, so the odd side name is the one thing to refuse; the last test shows
         // that "up" fails with the name itself as the message.
         window_tile::split({0, 0, 9, 9}, t);
       }},
      {"window_tile::unmovable",
       [](const std::string& t) {
         window_tile::unmovable(t, {0, 0, 9, 9}, {1, 1, 2, 2});
       }},
      {"document::read", [](const std::string& t) { document::read(t, false); }},
      {"document::load", [&](const std::string& t) { document::load(file + "/" + t, false); }},
      {"document::persist",
       [&](const std::string& t) { document::persist(file + "/" + t, document::defaults()); }},
      {"Board::Board", [](const std::string& t) { board::Board b(t); }},
      {"Board::read_layout", [&](const std::string& t) { board_.read_layout(t); }},
      {"Board::save_layout",
       [&](const std::string& t) {
         // The text serves both as the key in the layout and as the separate last argument, so the
         // two agree even when neither is a known name.
         board::save_layout(board_, Value{{t, 4}}, t);
       }},
      {"DesktopPlatform::send_shortcut",
       [&](const std::string& t) { desktop_.send_shortcut(front_, t); }},
      {"DesktopPlatform::send_binding",
       [&](const std::string& t) { desktop_.send_binding(front_, t); }},
      {"DesktopPlatform::tile_window",
       [&](const std::string& t) { desktop_.tile_window(front_, t); }},
      {"DesktopPlatform::think_level",
       [&](const std::string& t) { desktop_.think_level(front_, t, t); }},
      {"actions::perform",
       [&](const std::string& t) {
         // The text stands in for the app, the action and the level at once. The flag after
         // desktop_ is true here and false in JsonInputs, so both settings are run.
         actions::perform(desktop_, true, front_, t, Value(t), t, yes, quit);
       }},
  };
  // Built once and passed by reference, so the texts of 100000 bytes and more are not rebuilt for
  // each row.
  const std::vector<std::string> texts = odd_texts();
  for (const TextEntry& e : entries) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      closed(std::string(e.name) + " #" + std::to_string(i), [&] { e.call(texts[i]); });
  }
}

// The faults this table was written for, with the kinds and texts they now fail with.
TEST(FailureKindsSeen, FailWithTheServicesKinds) {
  using test_support::message_of;
  // The app member is present but is a number; it must be refused like an unknown app and not
  // surface as the library's type error.
  EXPECT_EQ(message_of([] {
              programs::identifier({{"app", 1}, {"control", "top1"}});
            }),
            "找不到目标应用布局");
  // A null control counts as present with a wrong value, so it gets the message for an unknown
  // key. That differs from the next case, where the members are absent.
  EXPECT_EQ(message_of([] {
              programs::identifier({{"app", "kimi"}, {"control", nullptr}});
            }),
            "找不到目标键位");
  // An absent member has its own kind, MissingField, whose text is the quoted member name. The
  // empty object lacks both members, and the one named is app, so app is looked up first.
  EXPECT_EQ(message_of<MissingField>([] { programs::identifier(Value::object()); }), "'app'");
  // The success case: app and control are joined with a dot, the same form of key that
  // programs::stored is given in the JSON table.
  EXPECT_EQ(programs::identifier(json::parse(kMacro)), "kimi.top1");
  EXPECT_EQ(message_of([] { window_tile::split({0, 0, 9, 9}, "up"); }), "up");
  EXPECT_EQ(message_of([] { pattern::search("(?:a", "a"); }), "匹配规则无效");
  // 100000 open groups must end in the same error as a short malformed pattern, not in a crash
  // from deep recursion.
  EXPECT_EQ(message_of([] { pattern::search(std::string(100000, '('), "a"); }), "匹配规则无效");
  // An empty separator would match at every position without moving forward, so it is refused
  // instead of searched for.
  EXPECT_EQ(message_of([] { text::split("ab", ""); }), "分隔符不能为空");
  // A Value built in code can hold bytes that the parser would have turned away, so the encoding
  // is checked when the value is written out.
  EXPECT_EQ(message_of([] { json::dump(Value(std::string("\xff"))); }), "文本不是有效的 UTF-8");
  // The bad byte is in a member name two levels down, which shows that names are checked as well
  // as values and that serialize reports it with the same text as dump.
  EXPECT_EQ(message_of([] {
              document::serialize({{"aliases", {{"\xff", "kimi"}}}});
            }),
            "文本不是有效的 UTF-8");
}

}  // namespace
}  // namespace corvane
