/*
 * Checks how key programs written as JSON are read, validated, described and run. Pasted text goes
 * through read_document, which takes off a code fence, parses and hands over to the keyboard or
 * the single-key checks; these return a copy with the name trimmed or raise a message. expand
 * flattens a step list for one system into key and wait items, and run works through the steps
 * while asking its callbacks whether to go on. The tables compare texts from message_of, with "ok"
 * where nothing was raised, and many rows break several rules at once to fix which check comes
 * first.
 */
#include "app/runtime/programs.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/layouts.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

namespace corvane::programs {
namespace {

using Clock = std::chrono::steady_clock;

json::Value J(std::string_view text) { return json::parse(text); }

using test_support::message_of;

// A list of n key steps.
std::string keys(int n, const char* key = "Primary+A") {
  std::string out = "[";
  // The key is pasted in without escaping, so it must already be valid inside a JSON string. With
  // n at 0 the result is "[]".
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(R"({"key":")") + key + "\"}";
  return out + "]";
}

// A step list whose key step sits inside depth nested repeats.
std::string nested(int depth) {
  // nested(0) is a plain list and every round wraps it once more. The repeat count is 1, so the
  // expansion stays at one key and depth is the only limit the result can break.
  std::string list = keys(1);
  for (int i = 0; i < depth; ++i) list = R"([{"repeat":1,"steps":)" + list + "}]";
  return list;
}

// The members go in after steps, so a non-empty argument has to begin with its own comma, as in
// ,"extra":1. An empty argument gives a valid program for chatgpt.top1.
std::string single(std::string_view members) {
  return std::string(
             R"({"version":1,"app":"chatgpt","control":"top1","name":"P","steps":[{"key":"Primary+A"}])") +
         std::string(members) + "}";
}

TEST(Programs, EventNamesArePressesThenReleases) {
  std::vector<std::string> expected;
  // Presses come from BITS and releases from POSITIONS, since not everything that can be pressed
  // has a release: cw is an event and cw.up is not, as the keyboard table below shows.
  for (const auto& b : layouts::BITS) expected.emplace_back(b.name);
  for (const auto& p : layouts::POSITIONS) expected.push_back(std::string(p.name) + ".up");
  // Stops the test on a size mismatch, because the loop indexes KEYBOARD_EVENTS by the length of
  // the expected list.
  ASSERT_EQ(expected.size(), KEYBOARD_EVENTS.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(KEYBOARD_EVENTS[i], expected[i]);
}

// A list may hold 32 items, and its expansion has limits of its own. Eight rounds of 4 keys make
// 32 and pass, eight of 5 make 40 and fail, and two of 16 plus one more key make 33 and fail.
// Waits are summed after repeats too: 2 times 4001 is 8002, over the 8000 ms allowed, although
// each wait is fine by itself. Both systems are checked, so one branch over a limit refuses the
// whole list.
TEST(Programs, StepListLimits) {
  // 61 blanks and the 9 characters of Primary+A. A row that adds one more blank has 71 and is
  // refused, so the length is taken before trimming.
  std::string at70 = std::string(61, ' ') + "Primary+A";  // the grammar trims; 70 code points
  struct Case {
    // Rows built from keys(31).substr drop the closing bracket so that a 32nd item with branches
    // can be added by hand.
    std::string steps;
    // The first message raised. Counts and times must be written as JSON integers: true, 100.0,
    // 2.0 and 1e0 get the same message as a number out of range.
    const char* message;
  } cases[] = {
      {keys(1), "ok"},
      {keys(32), "ok"},
      {keys(33), "每段可写 1 至 32 步，最多嵌套三层"},
      {"[]", "每段可写 1 至 32 步，最多嵌套三层"},
      {R"({"key":"Primary+A"})", "每段可写 1 至 32 步，最多嵌套三层"},
      {R"([{"repeat":8,"steps":)" + keys(4) + "}]", "ok"},
      {R"([{"repeat":8,"steps":)" + keys(5) + "}]", "展开后每次按键最多执行 32 步"},
      {R"([{"repeat":2,"steps":)" + keys(16) + R"(},{"key":"A"}])", "展开后每次按键最多执行 32 步"},
      {nested(3), "ok"},
      {nested(4), "每段可写 1 至 32 步，最多嵌套三层"},
      {R"([{"key":"A"},{"wait_ms":8000}])", "ok"},
      {R"([{"key":"A"},{"wait_ms":8000},{"wait_ms":1}])", "每次按键的总等待时间最多 8 秒"},
      {R"([{"repeat":2,"steps":[{"key":"A"},{"wait_ms":4001}]}])", "每次按键的总等待时间最多 8 秒"},
      {R"([{"key":"A"},{"wait_ms":0}])", "ok"},
      {R"([{"wait_ms":10}])", "每个系统的程序至少需要一个快捷键"},
      {R"([{"mac":[{"key":"A"}],"windows":[{"wait_ms":5}]}])", "每个系统的程序至少需要一个快捷键"},
      {R"([{"key":"A"},{"wait_ms":true}])", "等待时间应为 0 至 8000 毫秒"},
      {R"([{"key":"A"},{"wait_ms":100.0}])", "等待时间应为 0 至 8000 毫秒"},
      {R"([{"key":"A"},{"wait_ms":-1}])", "等待时间应为 0 至 8000 毫秒"},
      {R"([{"key":"A"},{"wait_ms":8001}])", "等待时间应为 0 至 8000 毫秒"},
      {R"([{"key":"A"},{"wait_ms":"5"}])", "等待时间应为 0 至 8000 毫秒"},
      {R"([{"repeat":0,"steps":[{"key":"A"}]}])", "重复次数应为 1 至 8"},
      {R"([{"repeat":9,"steps":[{"key":"A"}]}])", "重复次数应为 1 至 8"},
      {R"([{"repeat":true,"steps":[{"key":"A"}]}])", "重复次数应为 1 至 8"},
      {R"([{"repeat":2.0,"steps":[{"key":"A"}]}])", "重复次数应为 1 至 8"},
      {R"([{"repeat":1e0,"steps":[{"key":"A"}]}])", "重复次数应为 1 至 8"},
      {R"([{"repeat":2,"steps":[]}])", "每段可写 1 至 32 步，最多嵌套三层"},
      {R"([{"key":"A","wait_ms":5}])", "支持快捷键、等待、重复、Mac 和 Windows 分支"},
      {R"([{}])", "支持快捷键、等待、重复、Mac 和 Windows 分支"},
      {R"([{"mac":[{"key":"A"}]}])", "支持快捷键、等待、重复、Mac 和 Windows 分支"},
      {R"([{"key":"A"}, "B"])", "每一步须为 JSON 对象"},
      {R"([[{"key":"A"}]])", "每一步须为 JSON 对象"},
      {R"([{"key":5}])", "快捷键无效"},
      {R"([{"key":")" + at70 + R"("}])", "ok"},
      {R"([{"key":" )" + at70 + R"("}])", "快捷键无效"},
      // Shortcut messages pass through; each branch is read with its own system's grammar.
      {R"([{"key":"Hyper+A"}])", "未知修饰键 hyper"},
      {R"([{"key":"Fn+A"}])", "未知修饰键 fn"},
      {R"([{"mac":[{"key":"Fn+A"}],"windows":[{"key":"Ctrl+A"}]}])", "ok"},
      // The macOS pass runs first.
      {R"([{"mac":[{"key":"Hyper+A"}],"windows":[{"key":"Shift+VolumeUp"}]}])", "未知修饰键 hyper"},
      {R"([{"mac":[{"wait_ms":1}],"windows":[{"key":"Fn+A"}]}])",
       "每个系统的程序至少需要一个快捷键"},
      {R"([{"mac":[{"key":"A"}],"windows":5}])", "每段可写 1 至 32 步，最多嵌套三层"},
      // Each system's expansion has its own limits: one system over them is enough to fail.
      {R"([{"key":"A"},{"mac":[{"wait_ms":8000}],"windows":[{"wait_ms":8000},{"wait_ms":1}]}])",
       "每次按键的总等待时间最多 8 秒"},
      {R"([{"key":"A"},{"mac":[{"wait_ms":8000},{"wait_ms":1}],"windows":[{"wait_ms":8000}]}])",
       "每次按键的总等待时间最多 8 秒"},
      {R"([{"key":"A"},{"mac":[{"key":"A"}],"windows":[{"repeat":8,"steps":)" + keys(4) + "}]}]",
       "展开后每次按键最多执行 32 步"},
      {R"([{"key":"A"},{"mac":[{"repeat":8,"steps":)" + keys(4) + R"(}],"windows":[{"key":"A"}]}])",
       "展开后每次按键最多执行 32 步"},
      {R"([{"mac":[{"key":"A"}],"windows":)" + nested(3) + "}]",
       "每段可写 1 至 32 步，最多嵌套三层"},
      // A branch list counts its own items: its bad third step is found before the overflow
      // that appending it to the 31 items before it would cause.
      {keys(31).substr(0, keys(31).size() - 1) +
           R"(,{"mac":[{"key":"A"},{"key":"A"},"x"],"windows":[{"key":"A"}]}])",
       "每一步须为 JSON 对象"},
      {keys(31).substr(0, keys(31).size() - 1) +
           R"(,{"mac":[{"key":"A"},{"key":"A"}],"windows":[{"key":"A"}]}])",
       "展开后每次按键最多执行 32 步"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    EXPECT_EQ(message_of([&] { validate_steps(J(c.steps)); }), c.message);
  }
}

TEST(Programs, ExpansionFollowsTheSystem) {
  // The windows branch is deliberately no list. Expanding for macOS never looks at it and
  // succeeds, while expanding for Windows reaches it and raises, unlike validate_steps, which
  // checks both branches.
  json::Value steps = J(R"([{"key":"Primary+A"},
      {"repeat":2,"steps":[{"wait_ms":5},{"mac":[{"key":"Cmd+B"}],"windows":"not looked at"}]}])");
  using K = Item::Kind;
  // The first key, then two rounds of a wait and the macOS key. Primary+A stays as written:
  // expansion picks branches and leaves key names alone.
  std::vector<Item> mac = {{K::key, "Primary+A", 0},
                           {K::wait, "", 5},
                           {K::key, "Cmd+B", 0},
                           {K::wait, "", 5},
                           {K::key, "Cmd+B", 0}};
  EXPECT_EQ(expand(steps, true), mac);
  EXPECT_EQ(message_of([&] { expand(steps, false); }), "每段可写 1 至 32 步，最多嵌套三层");
}

// The member set comes first, then version, app, control, name and steps. The row with version 2,
// app x, control x, an empty name and no steps breaks five rules and must report the version.
TEST(Programs, SingleKeyProgramChecksInOrder) {
  std::string n40(40, 'x');
  struct Case {
    std::string doc;
    const char* message;
  } cases[] = {
      {single(""), "ok"},
      {R"([1])", "程序需要 version、app、control、name 和 steps"},
      {single(R"(,"extra":1)"), "程序需要 version、app、control、name 和 steps"},
      {R"({"version":1,"app":"chatgpt","control":"top1","name":"P"})",
       "程序需要 version、app、control、name 和 steps"},
      {R"({"version":2,"app":"x","control":"x","name":"","steps":[]})", "程序版本应为 1"},
      {R"({"version":true,"app":"chatgpt","control":"top1","name":"P","steps":[{"key":"A"}]})",
       "程序版本应为 1"},
      {R"({"version":1.0,"app":"chatgpt","control":"top1","name":"P","steps":[{"key":"A"}]})",
       "程序版本应为 1"},
      {R"({"version":1,"app":"word","control":"x","name":"","steps":[]})", "找不到目标应用布局"},
      {R"({"version":1,"app":5,"control":"top1","name":"P","steps":[{"key":"A"}]})",
       "找不到目标应用布局"},
      {R"({"version":1,"app":"kimi","control":"cw.up","name":"","steps":[]})", "找不到目标键位"},
      {R"({"version":1,"app":"office","control":"zoom_cw","name":"P","steps":[{"key":"A"}]})",
       "ok"},
      // The name is checked before the steps.
      {R"({"version":1,"app":"office","control":"top1","name":"\t","steps":[]})",
       "程序名称需要 1 至 40 个可显示的字符"},
      {R"({"version":1,"app":"office","control":"top1","name":"P","steps":[]})",
       "每段可写 1 至 32 步，最多嵌套三层"},
      // A keyboard program handed to validate is validated as one.
      {R"({"kind":"keyboard","version":1,"app":"office","control":"top1","name":"P","steps":[]})",
       "整机程序需要 version:2、kind:keyboard、name 和 events"},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A"}]}})", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // validate takes both kinds of program: a document with kind keyboard goes to the keyboard
    // rules, so version 1, right for a single key, is refused there.
    EXPECT_EQ(message_of([&] { validate(J(c.doc)); }), c.message);
  }
}

// The 40 characters are counted before trimming: 38 letters between two spaces pass, 39 make 41
// and fail. Plain outer spaces are trimmed, but a tab, a line break, a leading ideographic space
// or a zero-width space makes the name invalid.
TEST(Programs, NameRule) {
  const char* bad = "程序名称需要 1 至 40 个可显示的字符";
  struct Case {
    // A JSON value and not a string, so that rows can also put a number or null in place of the
    // name.
    json::Value name;
    const char* message;
    // The name expected in the returned copy, or nullptr where only the message is checked.
    const char* stored;
  } cases[] = {
      {std::string(40, 'x'), "ok", nullptr},
      {"", bad, nullptr},
      {std::string(41, 'x'), bad, nullptr},
      {"   ", bad, nullptr},
      {"a\tb", bad, nullptr},
      {"a\nb", bad, nullptr},
      {"\u3000名称", bad, nullptr},
      {"a\u200bb", bad, nullptr},
      {5, bad, nullptr},
      {nullptr, bad, nullptr},
      {"  复制 全部  ", "ok", "复制 全部"},
      {" " + std::string(38, 'x') + " ", "ok", nullptr},
      {" " + std::string(39, 'x') + " ", bad, nullptr},  // the spaces count toward the 40
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.dump());
    // The same name goes into a single-key and a keyboard program, because both kinds must apply
    // one rule.
    json::Value doc = J(single(""));
    doc["name"] = c.name;
    json::Value kb =
        J(R"({"kind":"keyboard","version":2,"name":"K","events":{"cw":[{"key":"A"}]}})");
    kb["name"] = c.name;
    EXPECT_EQ(message_of([&] { validate(doc); }), c.message);
    EXPECT_EQ(message_of([&] { validate_keyboard(kb); }), c.message);
    if (c.stored) {
      EXPECT_EQ(validate(doc)["name"], c.stored);
      EXPECT_EQ(validate_keyboard(kb)["name"], c.stored);
    }
  }
}

TEST(Programs, ValidatedCopyKeepsMembersAndOrder) {
  // The members are out of their usual order, with version last, so a copy rebuilt in a fixed
  // order would show up.
  json::Value doc = J(R"({"steps":[{"key":"A"}],"name":"  N ","control":"top2","app":"claude",
                          "version":1})");
  json::Value copy = validate(doc);
  // Compared as text, since the order of members has to match as well as their values.
  EXPECT_EQ(copy.dump(),
            R"({"steps":[{"key":"A"}],"name":"N","control":"top2","app":"claude","version":1})");
  EXPECT_EQ(doc["name"], "  N ") << "the input is never changed";
  // App and control joined by a dot. The library below files its programs under such identifiers.
  EXPECT_EQ(identifier(copy), "claude.top2");
}

// The outer shape is checked first, then the event names, then the steps of each event, and the
// name last. That differs from a single-key program, whose name comes before its steps: here an
// empty name together with Hyper+A reports the modifier.
TEST(Programs, KeyboardProgramChecksInOrder) {
  const char* shape = "整机程序需要 version:2、kind:keyboard、name 和 events";
  const char* events = "events 应包含至少一个有效的 Corvane 物理操作";
  struct Case {
    std::string doc;
    const char* message;
  } cases[] = {
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"dial.up":[{"key":"A"}]}})", "ok"},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"cw":[{"key":"A"}]}})", "ok"},
      {R"("keyboard")", shape},
      {R"({"kind":"keyboard","version":2,"name":"K"})", shape},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{},"x":1})", shape},
      {R"({"kind":"Keyboard","version":2,"name":"K","events":{}})", shape},
      {R"({"kind":"keyboard","version":1,"name":"K","events":{}})", shape},
      {R"({"kind":"keyboard","version":2.0,"name":"K","events":{}})", shape},
      {R"({"kind":"keyboard","version":2,"name":"K","events":[]})", events},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{}})", events},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"ccw.up":[{"key":"A"}]}})", events},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"cw.up":[{"key":"A"}]}})", events},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"zoom_cw":[{"key":"A"}]}})", events},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A"}],"x":5}})",
       events},
      // Events in the document's order; the name rule last.
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"top2":[{"wait_ms":1}],"top1":[]}})",
       "每个系统的程序至少需要一个快捷键"},
      {R"({"kind":"keyboard","version":2,"name":"","events":{"top1":[{"key":"Hyper+A"}]}})",
       "未知修饰键 hyper"},
      {R"({"kind":"keyboard","version":2,"name":"","events":{"top1":[{"key":"A"}]}})",
       "程序名称需要 1 至 40 个可显示的字符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // A single bad event refuses the whole program: the row with a valid top1 next to an unknown x
    // gets the events message, not a partial result.
    EXPECT_EQ(message_of([&] { validate_keyboard(J(c.doc)); }), c.message);
  }
}

// A fence counts only with nothing or json in either case after the opening marks, a line of its
// own, and a closing fence at the end. A js tag, a missing end or a fence on one line gets the
// fence message. Bare marks with nothing after them are treated as broken JSON.
TEST(Programs, ReadingPastedText) {
  const char* kb = R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A"}]}})";
  const char* invalid = "JSON 格式无效，请使用 AI 生成的完整程序文件";
  const char* fence = "请粘贴完整的 JSON 程序";
  // The brackets balance, so only the depth can be at fault. If this were parsed, the message
  // would be the one about the keyboard shape.
  std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string text;
    // Whether a fence may be taken off. With false the same fenced text goes to the parser as it
    // is and fails as JSON.
    bool fences;
    const char* message;
  } cases[] = {
      {kb, true, "ok"},
      {std::string(" \n\t") + kb + "\u3000\n", true, "ok"},
      {std::string("```json\n") + kb + "\n```", true, "ok"},
      {std::string("  ```JSON  \r\n") + kb + "\r\n ``` ", true, "ok"},
      {std::string("```\n") + kb + "\n```", true, "ok"},
      {std::string("```js\n") + kb + "\n```", true, fence},
      {std::string("```json\n") + kb, true, fence},
      {std::string("```json ") + kb + " ```", true, fence},
      {"```", true, invalid},
      {std::string("```json\n") + kb + "\n```", false, invalid},
      {"", true, invalid},
      {"   ", true, invalid},
      {"{", true, invalid},
      {"\xEF\xBB\xBF{}", true, invalid},
      {"{\"a\":\"\xff\"}", true, invalid},
      {deep, true, invalid},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A","key":"B"}]}})",
       true, "程序中有重复的字段名"},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A","\u006bey":"B"}]}})",
       true, "程序中有重复的字段名"},
      {R"({"version":1,"app":"office","control":"top1","name":"P","steps":[{"key":"A"}]})", true,
       "整机程序需要 version:2、kind:keyboard、name 和 events"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_of([&] { read_document(c.text, c.fences); }), c.message);
  }
  // Called with the text alone, so taking off the fence is the default.
  EXPECT_EQ(read_document(std::string("```json\n") + kb + "\n```")["name"], "K");
  // Values that are not strings are accepted as arguments and get the same message as text over
  // the size limit, not the one for invalid JSON.
  EXPECT_EQ(message_of([] { read_document(json::Value(nullptr)); }), "程序文本太长或为空");
  EXPECT_EQ(message_of([] { read_document(json::Value(5)); }), "程序文本太长或为空");
}

TEST(Programs, SizeLimitCountsUtf8BytesBeforeTrimming) {
  // 名 takes three bytes in UTF-8, so a limit counted in characters would let the longer text below
  // through.
  std::string core =
      R"({"kind":"keyboard","version":2,"name":"名","events":{"top1":[{"key":"A"}]}})";
  // Fills up with one-byte blanks to exactly DOCUMENT_LIMIT, the largest size that is still read.
  std::string exact = core + std::string(DOCUMENT_LIMIT - core.size(), ' ');
  ASSERT_EQ(exact.size(), DOCUMENT_LIMIT);
  EXPECT_EQ(read_document(exact)["name"], "名");
  // One blank too many. Trimming would bring the text back under the limit, so the refusal shows
  // that the size is taken first.
  EXPECT_EQ(message_of([&] { read_document(exact + " "); }), "程序文本太长或为空");
}

// A first look turns away whatever does not resemble a single-key program with one common message,
// including a missing version or "1" as a string. What passes gets the exact messages of the real
// check. In the last row a doubled a is reported as a duplicate before it is reported as an
// unknown member.
TEST(Programs, ReadingSingleKeyPrograms) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {single(""), "ok"},
      {R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A"}]}})",
       "请使用选中按键的单键程序"},
      {R"([{"version":1}])", "请使用选中按键的单键程序"},
      {R"({"app":"office"})", "请使用选中按键的单键程序"},
      {R"({"version":"1"})", "请使用选中按键的单键程序"},
      // true and 1.0 pass the first look and fail the real check.
      {R"({"version":true,"app":"office","control":"top1","name":"P","steps":[{"key":"A"}]})",
       "程序版本应为 1"},
      {R"({"version":1.0,"app":"office","control":"top1","name":"P","steps":[{"key":"A"}]})",
       "程序版本应为 1"},
      {R"({"version":1,"app":"office","control":"top1","name":"P","steps":[{"key":"A"}],"a":1,"a":2})",
       "程序中有重复的字段名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The third argument asks for a single-key program, so a keyboard program that is valid
    // elsewhere is refused here.
    EXPECT_EQ(message_of([&] { read_document(c.text, true, true); }), c.message);
  }
}

TEST(Programs, Library) {
  auto program = [](const char* app, const char* control) {
    json::Value p = J(single(""));
    p["app"] = app;
    p["control"] = control;
    // The blanks around the name show at the end of the test that stored returns trimmed copies.
    p["name"] = " 名 ";
    return p;
  };
  json::Value full = json::Value::object();
  for (const auto& app : layouts::APPS)
    for (const auto& key : layouts::KEYS) {
      std::string id = std::string(app.id) + "." + std::string(key);
      // Stops at 200 entries, the most a library may hold. The helper takes C strings, so the
      // names in the layout tables have to be null-terminated for data() to be usable here.
      if (full.size() < 200) full[id] = program(app.id.data(), key.data());
    }
  json::Value over = full;
  over["kimi.zoom_cw"] = program("kimi", "zoom_cw");
  // Confirms that the extra entry was new. Had kimi.zoom_cw been among the first 200, the size
  // would have stayed at 200 and the row would test nothing.
  ASSERT_EQ(over.size(), 201u);

  json::Value misfiled = json::Value::object();
  // A valid program for claude.top1 filed under chatgpt.top1: the identifier has to match the
  // place it is stored in.
  misfiled["chatgpt.top1"] = program("claude", "top1");
  json::Value keyboard = json::Value::object();
  // Valid as a keyboard program, yet it has no single key that could match its place, so it gets
  // the same message as a misfiled one.
  keyboard["chatgpt.top1"] =
      J(R"({"kind":"keyboard","version":2,"name":"K","events":{"top1":[{"key":"A"}]}})");
  json::Value bad = json::Value::object();
  bad["chatgpt.top1"] = program("chatgpt", "top1");
  // Filed correctly and broken only in its steps, so the message of the step check must come
  // through unchanged.
  bad["chatgpt.top1"]["steps"] = json::Value::array();

  struct Case {
    const char* label;
    json::Value library;
    const char* message;
  } cases[] = {
      {"full", full, "ok"},
      {"empty", json::Value::object(), "ok"},
      {"201", over, "程序库格式无效"},
      {"array", json::Value::array(), "程序库格式无效"},
      {"misfiled", misfiled, "程序与目标键位不符"},
      {"keyboard", keyboard, "程序与目标键位不符"},
      {"bad steps", bad, "每段可写 1 至 32 步，最多嵌套三层"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(message_of([&] { stored(c.library); }), c.message);
  }
  json::Value out = stored(full);
  ASSERT_EQ(out.size(), 200u);
  // Entries keep the order in which they were added, so the first one comes from the first app and
  // key of the layout tables.
  EXPECT_EQ(out.begin().key(), "office.top1");
  EXPECT_EQ(out["office.top1"]["name"], "名");
}

TEST(Programs, Describe) {
  json::Value program = J(R"({"steps":[{"key":"Primary+A"},{"wait_ms":60},{"key":"Primary+C"}]})");
  // The flag chooses the system, true for macOS. Keys are shown as written in the program, and a
  // wait of 0 ms still gets its line.
  EXPECT_EQ(describe(program, false),
            (std::vector<std::string>{"Primary+A", "等待 60 毫秒", "Primary+C"}));
  json::Value branch =
      J(R"({"steps":[{"mac":[{"key":"Cmd+Q"}],"windows":[{"key":"Alt+F4"},{"wait_ms":0}]}]})");
  EXPECT_EQ(describe(branch, true), std::vector<std::string>{"Cmd+Q"});
  EXPECT_EQ(describe(branch, false), (std::vector<std::string>{"Alt+F4", "等待 0 毫秒"}));
}

// Records what run asked for; interrupted sleeps for real so waits take their time.
struct Recorder {
  int selected_calls = 0;
  int selected_until = 1 << 30;  // still_selected answers false from this call on
  std::vector<std::string> sent;
  std::string refuse;  // send fails for this shortcut
  std::vector<double> slices;

  // The still_selected callback says true for the first selected_until calls. With 2, the first
  // and second calls say true and the third says false; with 0 the very first one stops the run.
  bool run(const json::Value& program) {
    return programs::run(
        program, false, [&] { return ++selected_calls < selected_until + 1; },
        [&](const std::string& s) {
          // Recorded before the answer, so a refused shortcut is still the last entry in sent.
          sent.push_back(s);
          return s != refuse;
        },
        [&](double seconds) {
          slices.push_back(seconds);
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
          // False means that nothing interrupted the sleep, so run carries on with the wait.
          return false;
        });
  }
};

TEST(Programs, RunStopsEarly) {
  // Four items, the 0 ms wait included, so a full run asks four times whether the window is still
  // selected.
  json::Value program = J(R"({"steps":[{"key":"A"},{"wait_ms":0},{"key":"B"},{"key":"C"}]})");
  {
    Recorder r;
    r.selected_until = 0;
    EXPECT_FALSE(r.run(program));
    EXPECT_TRUE(r.sent.empty());
  }
  {
    Recorder r;
    r.refuse = "B";
    EXPECT_FALSE(r.run(program));
    // B was tried and refused, which ends the run: C is never attempted.
    EXPECT_EQ(r.sent, (std::vector<std::string>{"A", "B"}));
  }
  {
    Recorder r;  // the check before a 0 ms wait still runs, but nothing waits
    r.selected_until = 2;
    EXPECT_FALSE(r.run(program));
    EXPECT_EQ(r.sent, std::vector<std::string>{"A"});
    // The checks before A and before the wait pass; the third, before B, fails.
    EXPECT_EQ(r.selected_calls, 3);
    EXPECT_TRUE(r.slices.empty());
  }
  {
    Recorder r;
    EXPECT_TRUE(r.run(program));
    EXPECT_EQ(r.sent, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(r.selected_calls, 4);
  }
}

// A wait is cut into slices of at most 50 ms, so 120 ms takes about 50, 50 and 20 ms when the
// sleeps are exact. After each slice run asks again whether the window is still selected, which
// lets it give up in the middle of a long wait.
TEST(Programs, RunWaitsInSlices) {
  json::Value program = J(R"({"steps":[{"key":"A"},{"wait_ms":120},{"key":"B"}]})");
  Recorder r;
  auto start = Clock::now();
  EXPECT_TRUE(r.run(program));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
  ASSERT_FALSE(r.slices.empty());
  // The wait follows the monotonic deadline, not the sum of slices: a sleep may end early or
  // late (it does both under Wine, and on a loaded machine two slices can outlast the wait), so
  // only each slice's bounds are fixed.
  for (double s : r.slices) {
    EXPECT_GT(s, 0);
    EXPECT_LE(s, 0.05);
  }
  // One check before each of the three items and one more after every slice.
  EXPECT_EQ(r.selected_calls, 3 + static_cast<int>(r.slices.size()));

  // Leaving the window during the wait stops after that slice.
  Recorder gone;
  // The checks before A and before the wait use up both true answers, so the check after the first
  // slice fails and B is never sent.
  gone.selected_until = 2;
  EXPECT_FALSE(gone.run(program));
  EXPECT_EQ(gone.slices.size(), 1u);
  EXPECT_EQ(gone.sent, std::vector<std::string>{"A"});
}

// The engine's quit event.
struct Event {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
  bool wait(double seconds) {
    std::unique_lock lock(m);
    // The predicate guards against spurious wakeups and returns true at once if the event was set
    // before the wait began. False means the time ran out.
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set; });
  }
  void raise() {
    {
      // Set under the lock so that a waiter cannot miss the change between testing set and going
      // to sleep.
      std::lock_guard lock(m);
      set = true;
    }
    cv.notify_all();
  }
};

TEST(Programs, RunStopsSoonAfterTheServiceStops) {
  json::Value program = J(R"({"steps":[{"key":"A"},{"wait_ms":5000},{"key":"B"}]})");
  Event quit;
  // Written before the event is raised, so it holds the real moment by the time an interrupted run
  // returns.
  std::atomic<Clock::rep> raised{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    raised = Clock::now().time_since_epoch().count();
    quit.raise();
  });
  std::vector<std::string> sent;
  // quit.wait serves as the sleep callback. It returns true once the event is raised, and that
  // ends the run about 100 ms into the 5000 ms wait.
  bool finished = run(
      program, false, [] { return true; },
      [&](const std::string& s) {
        sent.push_back(s);
        return true;
      },
      [&](double seconds) { return quit.wait(seconds); });
  auto stopped = Clock::now();
  // Joined before any check, because a std::thread destroyed while joinable ends the process.
  stopper.join();
  EXPECT_FALSE(finished);
  EXPECT_EQ(sent, std::vector<std::string>{"A"});
  // About 4900 ms of the wait remain when the event is raised, so one second separates an
  // interrupted wait from one that ran out, even on a slow machine.
  EXPECT_LT(stopped - Clock::time_point(Clock::duration(raised.load())), std::chrono::seconds(1));
}

}  // namespace
}  // namespace corvane::programs
