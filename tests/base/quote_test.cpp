// Command-line quoting by the Windows parser's rules, on every system. Under Wine the same
// arguments are also read back by the system's own parser (quote_windows_test.cpp).

#include <gtest/gtest.h>

#include <string>

#include "base/process.hpp"

namespace corvane::os {
namespace {

TEST(Quoting, BlanksAndQuotesAreQuotedAndBackslashesDoubledBeforeAQuote) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"--self-test", L"--self-test"},
      {L"4242", L"4242"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\tb", L"\"a\tb\""},
      {L"a\nb", L"\"a\nb\""},
      {L"a\vb", L"\"a\vb\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"\"", L"\"\\\"\""},
      {L"a\\b", L"a\\b"},  // backslashes alone are literal
      {L"\\\\server\\share", L"\\\\server\\share"},
      {L"\\", L"\\"},
      {L"a b\\", L"\"a b\\\\\""},      // a trailing backslash doubled before the closing quote
      {L"a\\\"b", L"\"a\\\\\\\"b\""},  // one backslash before a quote: three, then the quote
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"C:\\Program Files\\Corvane\\", L"\"C:\\Program Files\\Corvane\\\\\""},
      {L"\u4e2d\u6587 x", L"\"\u4e2d\u6587 x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.argument), c.quoted);
}

}  // namespace
}  // namespace corvane::os
