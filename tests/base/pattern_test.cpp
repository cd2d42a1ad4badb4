#include "base/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"

namespace corvane::pattern {
namespace {

TEST(Pattern, Search) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } cases[] = {
      {"b+c", "abbbc", true},
      {"^a*$", "", true},
      {"^a{2,3}$", "aaaa", false},
      {"^a{2,3}$", "AAA", true},
      {"^x(?:ab|a)b$", "xab", true},  // backtracks into the alternation
      {"^.*?b$", "aab", true},
      {"[^a-c]", "abc", false},
      {"[^a-c]", "abcd", true},
      {"[x-z]", "Y", true},
      {"\\bé", "café", false},
      {"\\Bé", "café", true},
      {"end$", "the end\n", true},
      {"^\\s+\\S", "\u3000x", true},
      {"\\d\\w", "٣_", true},  // Arabic-Indic digit
      {"a\\.b", "axb", false},
      {"^a{2,}$", "aaaaa", true},
      {"^a{2,}$", "a", false},
      {"^(?:ab){2}$", "ABab", true},
      {"^a+?b", "aaab", true},
      {"^[\\d-]+$", "1-2", true},
      {"^\\W", "_", false},
      {"^\\D\\S", "5x", false},
      {"^\\D\\S", " x", true},
      {"^\\t\\n$", "\t\n", true},
      {"^.$", "\n", false},
      {"^item$", "ıTEM", true},  // dotless i by its upper-case mapping
      {"^ǅ$", "ǆ", true},        // title case by its lower-case mapping
      {"x", "\xff x", false},    // text that is not UTF-8 is searched as empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    EXPECT_EQ(search(c.pattern, c.text), c.found);
  }
}

TEST(Pattern, MalformedPatternsAreRefused) {
  for (const char* bad : {"(?:a", "a)", "[ab", "*a", "a**", "(?=a)", "\\q", "a{3,2}", "(?:ab)*",
                          "(?:ab){65}", "^*", "\\b+", "a{", "[b-a]", "\\", "(?:a){2,}"}) {
    EXPECT_THROW(search(bad, "a"), ValidationError) << bad;
  }
}

// Parsing and matching recurse along the pattern: a huge or deeply nested one is refused before
// it can exhaust the stack, while the sizes at the limits still work.
TEST(Pattern, SizeIsBounded) {
  auto nested = [](int depth) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += "(?:";
    p += "a";
    for (int i = 0; i < depth; ++i) p += ")";
    return p;
  };
  EXPECT_TRUE(search(nested(MAX_NESTING), "a"));
  EXPECT_TRUE(search(std::string(MAX_LENGTH, 'a'), std::string(600, 'a')));
  EXPECT_TRUE(search("^(?:a){" + std::to_string(MAX_GROUP_ROUNDS) + "}$", std::string(64, 'a')));
  for (const std::string& bad : {nested(MAX_NESTING + 1), std::string(100000, '('),
                                 std::string(MAX_LENGTH + 1, 'a'), std::string("\xff")}) {
    EXPECT_THROW(search(bad, "a"), ValidationError) << bad.size();
  }
}

TEST(Pattern, LongTextsDoNotExhaustTheStack) {
  // Labels come from web pages; a huge one must be searched, not crash the service.
  const std::string tail(200000, 'x');
  EXPECT_TRUE(search("^(?:x|y){1,64}", tail));
  EXPECT_TRUE(search("^[xy]*$", tail));
  EXPECT_TRUE(search("x$", tail));
  EXPECT_FALSE(search("^x*y", tail));
}

TEST(Pattern, CaseAndWordRules) {
  struct Case {
    char32_t a, b;
    bool same;
  } cases[] = {
      {U'a', U'A', true},  {U'ı', U'I', true},  {U'ı', U'i', true},
      {U'ß', U'S', false}, {U'Σ', U'ς', true},  {U'k', U'K', true},
      {U'1', U'1', true},  {U'a', U'b', false}, {U'\u212A', U'k', true},  // Kelvin sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_ignoring_case(c.a, c.b), c.same) << static_cast<unsigned>(c.a);
  }
  for (char32_t c : {U'_', U'a', U'é', U'思', U'٣', U'Ⅻ'})
    EXPECT_TRUE(is_word(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U' ', U'-', U'：', U'\u3000'})
    EXPECT_FALSE(is_word(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace corvane::pattern
