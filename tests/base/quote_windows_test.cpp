// Command-line quoting read back by the system's own parser.

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os_windows.hpp"
#include "base/process.hpp"
#include "tests/base/samples.hpp"

namespace corvane::os {
namespace {

// CommandLineToArgvW returns one allocation holding the pointers and their strings, so the words
// are copied into out before the single LocalFree releases it all.
std::vector<std::wstring> parse(const std::wstring& line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> out(argv, argv + n);
  LocalFree(argv);
  return out;
}

TEST(Quoting, CommandLineToArgvWReadsEveryArgumentBack) {
  const std::vector<std::string>& args = testing::kTrickyArguments;
  // The program path has a blank of its own, so it must survive the parser as one word too.
  std::wstring line = command_line("C:\\Program Files\\x\\prog.exe", args);
  std::vector<std::wstring> parsed = parse(line);
  // Stops the test on a wrong count, because the loop below indexes parsed by i + 1, past the
  // program name.
  ASSERT_EQ(parsed.size(), args.size() + 1) << narrow(line);
  EXPECT_EQ(parsed[0], L"C:\\Program Files\\x\\prog.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(narrow(parsed[i + 1]), args[i]) << i;
  // Arguments without blanks or quotes stay as they are.
  EXPECT_EQ(quote_argument(L"-EncodedCommand"), L"-EncodedCommand");
  EXPECT_EQ(quote_argument(L"a b"), L"\"a b\"");
}

}  // namespace
}  // namespace corvane::os
