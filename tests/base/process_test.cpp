// The process API against a small child program (tests/base/child.cpp) on both systems.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "base/process.hpp"
#include "tests/base/samples.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::os {
namespace {

using namespace std::chrono_literals;
using Kind = Line::Kind;
using testing::hex;

std::string child() {
  const char* path = std::getenv("CORVANE_TEST_CHILD");
  return path ? path : "";
}

// Every line the child writes until end of output, with "<too long>" for refused lines.
std::vector<std::string> all_lines(Process& p) {
  std::vector<std::string> out;
  for (;;) {
    Line line = p.read_line(10s);
    if (line.kind == Kind::end || line.kind == Kind::timeout) break;
    out.push_back(line.kind == Kind::too_long ? "<too long>" : line.text);
  }
  return out;
}

TEST(Process, EchoesInputAndSeesItsEnd) {
  Process p(child(), {"echo"});
  p.write("hello\n");
  EXPECT_EQ(p.read_line(10s).text, "hello");
  // Bytes pass unchanged, carriage return and all.
  p.write(
      "Gr\xc3\xbc\xc3\x9f"
      "e\r\n");
  EXPECT_EQ(p.read_line(10s).text,
            "Gr\xc3\xbc\xc3\x9f"
            "e\r");
  // Part of a line is kept across a time-out.
  p.write("par");
  EXPECT_EQ(p.read_line(50ms).kind, Kind::timeout);
  p.write("tial\n");
  EXPECT_EQ(p.read_line(10s).text, "partial");
  p.close_input();
  Line last = p.read_line(10s);
  EXPECT_EQ(last.kind, Kind::line);
  EXPECT_EQ(last.text, "eof");
  EXPECT_EQ(p.read_line(10s).kind, Kind::end);
  EXPECT_EQ(p.wait(10s), 3);
  EXPECT_THROW(p.write("more\n"), IoError);
}

TEST(Process, SplitsOutputIntoLines) {
  struct Case {
    std::vector<std::string> bytes;  // pieces for the child's write mode
    std::size_t limit;
    std::vector<std::string> lines;
  };
  const std::size_t none = ProcessOptions{}.line_limit;
  const Case cases[] = {
      {{hex("a\nb\r\n\nlast")}, none, {"a", "b\r", "", "last"}},
      {{}, none, {}},
      {{hex("x\n")}, none, {"x"}},
      {{hex(std::string("n\0l\n", 4))}, none, {std::string("n\0l", 3)}},
      // The limit counts the line feed: 8 bytes pass, 9 do not, and reading goes on after it.
      {{hex("1234567\n12345678\nok\n")}, 8, {"1234567", "<too long>", "ok"}},
      // A final line without a line feed may fill the limit.
      {{hex("12345678")}, 8, {"12345678"}},
      {{hex("123456789")}, 8, {"<too long>"}},
      {{"70000x78", hex("\nafter\n")}, 65536, {"<too long>", "after"}},
      {{"65535x79", hex("\n")}, 65536, {std::string(65535, 'y')}},
      {{"200000x7a", hex("\n")}, none, {std::string(200000, 'z')}},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.line_limit = c.limit;
    std::vector<std::string> call = {"write"};
    call.insert(call.end(), c.bytes.begin(), c.bytes.end());
    Process p(child(), call, options);
    std::vector<std::string> lines = all_lines(p);
    EXPECT_EQ(lines, c.lines) << (c.bytes.empty() ? "" : c.bytes[0]);
    EXPECT_EQ(p.wait(10s), 0);
  }
}

TEST(Process, PassesArgumentsExactly) {
  const std::vector<std::string>& args = testing::kTrickyArguments;
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  Process p(child(), call);
  std::vector<std::string> expected;
  for (const std::string& a : args) expected.push_back(hex(a));
  EXPECT_EQ(all_lines(p), expected);
}

TEST(Process, ReportsExitCodes) {
  for (int code : {0, 7, 255}) {
    Process p(child(), {"exit", std::to_string(code)});
    EXPECT_EQ(p.wait(10s), code);
    EXPECT_EQ(p.read_line(10s).kind, Kind::end);
  }
}

TEST(Process, TimesOutAndKills) {
  Process p(child(), {"hang"});
  EXPECT_EQ(p.read_line(10s).text, "ready");
  EXPECT_EQ(p.read_line(30ms).kind, Kind::timeout);
  EXPECT_EQ(p.wait(30ms), std::nullopt);
  p.kill();
  EXPECT_TRUE(p.wait(10s).has_value());
  EXPECT_EQ(p.read_line(10s).kind, Kind::end);
  p.kill();  // already ended: harmless
}

TEST(Process, TerminateEndsAChild) {
  Process p(child(), {"hang"});
  EXPECT_EQ(p.read_line(10s).text, "ready");
  p.terminate();
  EXPECT_TRUE(p.wait(10s).has_value());
}

TEST(Process, DiscardsStandardError) {
  Process p(child(), {"stderr"});
  EXPECT_EQ(all_lines(p), std::vector<std::string>{"done"});
  EXPECT_EQ(p.wait(10s), 0);
}

TEST(Process, StartsInTheGivenFolder) {
  test_support::TempFolder folder("corvane-process-");
  ProcessOptions options;
  options.directory = folder.path().string();
  Process p(child(), {"cwd"}, options);
  Line line = p.read_line(10s);
  ASSERT_EQ(line.kind, Kind::line);
  EXPECT_TRUE(std::filesystem::equivalent(line.text, folder.path())) << line.text;
}

TEST(Process, SetsVariablesOverTheInheritedEnvironment) {
  // CORVANE_TEST_CHILD is in our environment (ctest sets it): one inherited, then replaced.
  const std::vector<std::string> names = {"CORVANE_TEST_CHILD", "CORVANE_TEST_SET"};
  Process inherited(child(), {"env", names[0], names[1]});
  EXPECT_EQ(all_lines(inherited), (std::vector<std::string>{child(), "unset"}));
  ProcessOptions options;
  options.environment = {{"CORVANE_TEST_SET", "a value"}, {"CORVANE_TEST_CHILD", "replaced"}};
  Process set(child(), {"env", names[0], names[1]}, options);
  EXPECT_EQ(all_lines(set), (std::vector<std::string>{"replaced", "a value"}));
}

TEST(Process, NullInputEndsAtOnce) {
  ProcessOptions options;
  options.pipe_input = false;
  Process p(child(), {"echo"}, options);
  EXPECT_EQ(all_lines(p), std::vector<std::string>{"eof"});
  EXPECT_EQ(p.wait(10s), 3);
}

TEST(Process, ChildrenStartedMeanwhileHoldNoPipeOfAnother) {
  // A child started on another thread at the same moment must not inherit this child's output
  // pipe, or the output would never end while that other child lives.
  std::vector<std::unique_ptr<Process>> others;
  std::thread starter([&] {
    for (int i = 0; i < 6; ++i)
      others.push_back(std::make_unique<Process>(child(), std::vector<std::string>{"hang"}));
  });
  for (int i = 0; i < 6; ++i) {
    Process p(child(), {"exit", "0"});
    EXPECT_EQ(p.read_line(20s).kind, Kind::end) << i;
  }
  starter.join();
}

TEST(Process, MissingProgramFailsToStart) {
  std::string missing =
      (std::filesystem::temp_directory_path() / "corvane-no-such-program").string();
  EXPECT_THROW(Process(missing, {}), IoError);
}

}  // namespace
}  // namespace corvane::os
