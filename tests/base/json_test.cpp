/*
 * Pins down how JSON text is read and written. Most cases parse a short text and check the value,
 * its dump or the type of error. Options passed to parse turn on the check for repeated names or
 * lower the depth limit.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::json {
namespace {

TEST(JsonRead, KeepsInsertionOrderAndNonAsciiText) {
  Value v = parse(R"({"z": 1, "a": "日常办公", "m": [true, null]})");
  EXPECT_EQ(dump(v), R"({"z":1,"a":"日常办公","m":[true,null]})");
  EXPECT_EQ(dump_pretty(Value::parse(R"({"a":{"b":[]}})")), "{\n  \"a\": {\n    \"b\": []\n  }\n}");
}

TEST(JsonRead, RejectsMalformedText) {
  // Beyond plain syntax errors, the list holds a byte order mark, a byte that is never valid in
  // UTF-8, and an encoded surrogate half.
  for (const char* text : {"", " ", "{", "[1,]", "{\"a\":1,}", "01", "NaN", "'a'", "[1] 2",
                           "\xEF\xBB\xBF{}", "\"\xFF\"", "\"\xED\xA0\x80\"", "{\"a\" 1}"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse(text), SyntaxError);
  }
}

TEST(JsonRead, SyntaxErrorsAreValidationErrors) { EXPECT_THROW(parse("{"), ValidationError); }

TEST(JsonRead, RepeatedMemberNames) {
  struct Case {
    const char* text;
    bool repeated;
  } cases[] = {
      {R"({"a": 1, "a": 2})", true},
      {R"({"a": 1, "\u0061": 2})", true},
      {R"([{"k": 1}, {"k": 2}])", false},
      {R"({"a": {"b": 1}, "b": {"a": 1}})", false},
      {R"({"o": [{"x": 1, "y": 2, "x": 3}]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.repeated) {
      EXPECT_THROW(parse(c.text, {.reject_duplicates = true}), DuplicateMember);
      EXPECT_NO_THROW(parse(c.text));
    } else {
      EXPECT_NO_THROW(parse(c.text, {.reject_duplicates = true}));
    }
  }
  // Without the check the last value wins, at the first position.
  EXPECT_EQ(dump(parse(R"({"a": 1, "b": 0, "a": 2})")), R"({"a":2,"b":0})");
}

TEST(JsonRead, IntegersAreNotFloatsOrBooleans) {
  struct Case {
    const char* text;
    bool integer;
  } cases[] = {{"1", true},      {"-0", true},     {"9007199254740993", true},
               {"1.0", false},   {"1e2", false},   {"true", false},
               {"false", false}, {"\"1\"", false}, {"null", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_integer(parse(c.text)), c.integer);
    EXPECT_EQ(integer(parse(c.text)).has_value(), c.integer);
  }
  // This is 2^53 + 1, which a double would round to 9007199254740992.
  EXPECT_EQ(integer(parse("9007199254740993")), 9007199254740993LL);
  // 2^64 - 1 exceeds a signed 64-bit number, so the result is empty rather than a wrapped -1.
  EXPECT_FALSE(integer(parse("18446744073709551615")).has_value());
}

TEST(JsonRead, DepthIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(parse(nested(kMaxDepth)));
  EXPECT_THROW(parse(nested(kMaxDepth + 1)), TooDeepError);
  EXPECT_THROW(parse(nested(100000)), TooDeepError);
  // None of these brackets is closed, yet the depth error must come first, so the limit has to act
  // while reading down.
  EXPECT_THROW(parse(std::string(100000, '[')), TooDeepError);
  // Three nested objects against a limit of two.
  EXPECT_THROW(parse(R"({"a":{"b":{}}})", {.max_depth = 2}), TooDeepError);
}

TEST(JsonWrite, WritesUtf8AsIsAndEscapesControls) {
  EXPECT_EQ(dump(Value("é\t\x01")), "\"é\\t\\u0001\"");
}

}  // namespace
}  // namespace corvane::json
