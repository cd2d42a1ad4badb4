/*
 * Pins down the text helpers with tables of input and expected output: trimming, case mapping,
 * printability, code point length, UTF-8 checks, splitting, replacing and the filling of system
 * message inserts. The cases are independent of each other and centre on Unicode edges and empty
 * input.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace corvane::text {
namespace {

// The separators \x1c to \x1f count as white space here, and blanks inside the text stay.
TEST(Text, TrimRemovesEveryUnicodeSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\f a \x1c\x1d\x1e\x1f", "a"},
      {"\u00a0\u3000\u2028\u2029\u0085a\u2003", "a"},
      {"\u200ba\ufeff", "\u200ba\ufeff"},  // zero-width space and BOM are not white space
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

TEST(Text, LowerAndCasefoldFollowPython) {
  EXPECT_EQ(lower("Kimi Work.EXE"), "kimi work.exe");
  EXPECT_EQ(lower("Straße"), "straße");
  EXPECT_EQ(casefold("Straße"), "strasse");
  EXPECT_EQ(lower("\u0130"), "i\u0307");
  // Lower-casing depends on position: the last sigma of a word becomes ς, while a lone Σ has no
  // letter before it and becomes σ. Case folding ignores position and gives σ in both places.
  EXPECT_EQ(lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(lower("Σ"), "σ");
  EXPECT_EQ(casefold("ΟΔΟΣ"), "οδοσ");
  EXPECT_EQ(casefold("ﬁ"), "fi");
  EXPECT_EQ(casefold("豆包"), "豆包");
  EXPECT_EQ(casefold(""), "");
}

TEST(Text, PrintableFollowsPython) {
  struct Case {
    const char* in;
    bool printable;
  } cases[] = {
      {"", true},        {"a b", true},       {"日常办公", true}, {"a\tb", false},
      {"a\nb", false},   {"\u3000名", false}, {"a\u00a0", false}, {"\u200b", false},
      {"\u2028", false}, {"\ue000", false},   {"\u0378", false},  {"é", true},
      {"\x7f", false},   {"😀", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(printable(c.in), c.printable);
  }
}

TEST(Text, LengthCountsCodePoints) {
  EXPECT_EQ(length(""), 0u);
  EXPECT_EQ(length("abc"), 3u);
  EXPECT_EQ(length("日常办公"), 4u);
  EXPECT_EQ(length("😀"), 1u);
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(valid_utf8("ok 日本 😀"));
  // In order: a byte that UTF-8 never uses, an overlong NUL, an encoded surrogate, a sequence cut
  // short and a stray continuation byte.
  for (const char* bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe6\x97", "a\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(valid_utf8(bad));
    EXPECT_THROW(trim(bad), ValidationError);
  }
}

TEST(Text, SplitAndReplace) {
  EXPECT_EQ(split("a+b++c", "+"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split("", "+"), (std::vector<std::string>{""}));
  EXPECT_EQ(replace_all("a\\b\\c", "\\", "/"), "a/b/c");
  // Replacement moves on past what it wrote: the first two letters become "a", the third has no
  // partner and stays, giving "aa" rather than "a".
  EXPECT_EQ(replace_all("aaa", "aa", "a"), "aa");
}

// System messages as Windows and Wine keep them, shown with no raw insert left.
TEST(Text, SystemMessagesKeepNoRawInserts) {
  // %1 takes values[0], %2 takes values[1]. An insert without a value vanishes together with its
  // format, such as !d!, and with the quotes, brackets, colon or spare blanks it would leave
  // behind. %12 is one two-digit insert, and %0 ends the message.
  struct Case {
    const char* message;
    std::vector<std::string> values;
    const char* shown;
  };
  const Case cases[] = {
      {"Bad EXE format for %1.", {}, "Bad EXE format for."},
      {"Bad EXE format for %1.", {"C:\\a b\\x.exe"}, "Bad EXE format for C:\\a b\\x.exe."},
      {"%1 is not a valid Win32 application.", {}, "is not a valid Win32 application."},
      {"%1 is not a valid Win32 application.",
       {"x.exe"},
       "x.exe is not a valid Win32 application."},
      {"Cannot open '%1': %2", {}, "Cannot open"},
      {"The file \"%1\" (%2) is in use.", {"a"}, "The file \"a\" is in use."},
      {"%2!d! of %1!s! bytes", {"10"}, "of 10 bytes"},
      {"Insert %12 here", {}, "Insert here"},
      {"First line.%nSecond%tpart.%0 never shown", {}, "First line. Second part."},
      {"100%% done%r", {}, "100% done"},
      {"%1", {}, ""},
      {"%1.", {}, ""},
      {"The system cannot find the file specified.",
       {},
       "The system cannot find the file specified."},
      {"A lone % at the end %", {}, "A lone % at the end %"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_inserts(c.message, c.values), c.shown) << c.message;
}

}  // namespace
}  // namespace corvane::text
