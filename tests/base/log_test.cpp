// The support log: whole lines with time and process, folding of repeated lines, rotation, two
// processes appending at once, and logs that cannot be written.

#include "base/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/os.hpp"
#include "base/process.hpp"
#include "base/temp_folder.hpp"

namespace corvane::log {
namespace {

namespace fs = std::filesystem;

// The groups are the process name, the process id and the text. The dot matches neither line feed
// nor carriage return, so a stray \r in a line makes the match fail.
const std::regex kLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4} ([a-z0-9-]+)\[(\d+)\]: (.*))");

struct Line {
  std::string process;
  long pid = 0;
  std::string text;
};

class LogTest : public ::testing::Test {
 protected:
  os::TempFolder folder{"corvane-log-"};
  // Initialised from folder, so folder has to stay declared before it.
  const fs::path& dir = folder.path();
  std::string path() const { return (dir / "corvane.log").string(); }

  // The file's lines; each must be whole and of the log's form.
  static std::vector<Line> lines(const fs::path& file) {
    // Binary mode keeps a \r visible on Windows, where text mode would drop it.
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that is missing or empty passes and gives no lines, so callers must check the count
    // or content themselves.
    EXPECT_TRUE(all.empty() || all.back() == '\n') << file;
    std::vector<Line> out;
    std::size_t at = 0;
    // Only text ended by a newline is taken. A broken tail is left out here, but the check above
    // has already failed it.
    for (std::size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = all.substr(at, end - at);
      std::smatch m;
      if (!std::regex_match(line, m, kLine)) {
        ADD_FAILURE() << "not a whole line: " << line;
        continue;
      }
      // The match points into line, so its parts are copied out before line goes out of scope.
      out.push_back({m[1], std::stol(m[2]), m[3]});
    }
    return out;
  }
  static std::vector<std::string> texts(const fs::path& file) {
    std::vector<std::string> out;
    for (const Line& l : lines(file)) out.push_back(l.text);
    return out;
  }
};

TEST_F(LogTest, OneLinePerEventWithTimeAndProcess) {
  {
    // The inner block ends the Log before the file is read, so whatever it still holds is written
    // by then.
    Log log(path(), "corvane-service");
    log.write("keypad attached\r\nover USB\t(VIA 12)");
    log.write(std::string(5000, 'x'));
  }
  std::vector<Line> got = lines(path());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].process, "corvane-service");
  EXPECT_EQ(got[0].pid, os::process_id());
  // Each control character becomes one space: \r\n leaves two, the tab leaves one.
  EXPECT_EQ(got[0].text, "keypad attached  over USB (VIA 12)");
  EXPECT_LT(got[1].text.size(), 2100u);  // a runaway text is cut
}

TEST_F(LogTest, RepeatedLinesAreFolded) {
  {
    Log log(path(), "corvane-service");
    // The first of the 241 is written as it is and the other 240 become one count, which appears
    // once a different line arrives.
    for (int i = 0; i < 241; ++i) log.write("RM40 通信中断，请重新连接。");
    log.write("keypad: back-off 2 s");
    log.write("keypad: back-off 2 s");
    log.write("stop");
    log.write("once");
    log.flush();  // nothing held: nothing written
    // Without the flush this would be a repeat and turn into a count, as the second back-off line
    // did. After it, the line is written out again in full.
    log.write("once");
  }  // the count still held goes out at the end
  EXPECT_EQ(texts(path()), (std::vector<std::string>{
                               "RM40 通信中断，请重新连接。",
                               "the same line 240 more times",
                               "keypad: back-off 2 s",
                               "the same line 1 more times",
                               "stop",
                               "once",
                               "once",
                           }));
}

// Folding also covers cycles of two to four lines. A line that might continue a cycle is held back
// until the cycle completes or breaks.
TEST_F(LogTest, RepeatedCyclesAreFolded) {
  using Lines = std::vector<std::string>;
  const Lines loop = {"keypad attached", "keypad detached", "error: X", "keypad: back-off"};
  struct Case {
    const char* name;
    Lines in;
    Lines out;
  } cases[] = {
      {"a loop of four, 31 times, then something else",
       [&] {
         Lines in;
         // The first pass is written and the other 30 are counted, so 124 lines and the final
         // "stop" shrink to six.
         for (int i = 0; i < 31; ++i) in.insert(in.end(), loop.begin(), loop.end());
         in.push_back("stop");
         return in;
       }(),
       {"keypad attached", "keypad detached", "error: X", "keypad: back-off",
        "the same 4 lines 30 more times", "stop"}},
      {"a cycle broken off after two of its lines",
       {"a", "b", "c", "a", "b", "c", "a", "b", "x"},
       {"a", "b", "c", "the same 3 lines 1 more times", "a", "b", "x"}},
      {"a line seen two lines back, once", {"a", "b", "a", "c"}, {"a", "b", "a", "c"}},
      {"a cycle longer than four",
       {"1", "2", "3", "4", "5", "1", "2", "3", "4", "5"},
       {"1", "2", "3", "4", "5", "1", "2", "3", "4", "5"}},
      {"held back at the end",
       {"a", "b", "a", "b", "a"},
       {"a", "b", "the same 2 lines 1 more times", "a"}},
  };
  // In the broken cycle a b c a b c a b x, the second pass becomes a count of 1. The a and b held
  // from the third must come out before x, so no line is lost or moved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log appends, so lines left by the previous case would mix with this one's.
    fs::remove(path());
    {
      Log log(path(), "corvane");
      for (const std::string& line : c.in) log.write(line);
    }
    EXPECT_EQ(texts(path()), c.out);
  }
}

TEST_F(LogTest, RotatesThroughThreeFiles) {
  Limits small;
  // With its time and process a line here takes some 54 bytes, so about eleven fit in a file and
  // three files keep roughly the last thirty of the 100.
  small.file_bytes = 600;
  {
    Log log(path(), "corvane", small);
    for (int n = 0; n < 100; ++n) log.write("line " + std::to_string(n));
  }
  EXPECT_FALSE(fs::exists(path() + ".3"));
  // The newest lines, oldest first across .2, .1 and the log, none lost between them.
  std::vector<int> kept;
  for (const char* suffix : {".2", ".1", ""}) {
    fs::path file = path() + suffix;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_LE(fs::file_size(file), small.file_bytes) << file;
    // Skips the five characters of "line " to get the number.
    for (const std::string& t : texts(file)) kept.push_back(std::stoi(t.substr(5)));
  }
  ASSERT_GT(kept.size(), 10u);
  EXPECT_EQ(kept.back(), 99);
  // Each number must be one more than the last, across file borders too, so a line lost or doubled
  // by a rotation shows.
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1);
}

// Two processes append at once: every line arrives whole, each writer's lines in its order.
TEST_F(LogTest, TwoProcessesAppendWholeLines) {
  // 6000 lines of under 100 bytes stay below the 1 MiB of the first case, so nothing rotates and
  // every line can be counted. The second size forces many rotations.
  struct Case {
    const char* name;
    unsigned long long file_bytes;
  } cases[] = {{"one file", 1 << 20}, {"rotating", 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr int kLines = 3000;
    std::vector<std::unique_ptr<os::Process>> writers;
    for (const char* name : {"first", "second"})
      writers.push_back(std::make_unique<os::Process>(
          LOG_WRITER,
          std::vector<std::string>{path(), name, std::to_string(kLines),
                                   std::to_string(c.file_bytes)},
          os::ProcessOptions{.pipe_input = false, .pipe_output = false}));
    // Both writers are started before either is waited for, so that their writes can overlap.
    for (auto& w : writers) EXPECT_EQ(w->wait(std::chrono::seconds(60)), 0);

    std::map<std::string, std::vector<int>> seen;
    // Oldest file first, so each writer's numbers are gathered in the order they were written.
    for (const char* suffix : {".2", ".1", ""}) {
      fs::path file = path() + suffix;
      if (!fs::exists(file)) continue;
      // Two writers that rotate at once may each add their line past the size.
      EXPECT_LE(fs::file_size(file), c.file_bytes + 512) << file;
      for (const Line& l : lines(file)) {
        seen[l.process].push_back(std::stoi(l.text.substr(l.text.find(' ') + 1)));
        // The name stands both in the line's head and in its text. A line pieced together from two
        // writers could disagree here.
        EXPECT_EQ(l.text.rfind(l.process + " ", 0), 0u) << l.text;
      }
    }
    // Rotation keeps only the newest lines, which may all be the later writer's.
    const bool rotating = c.file_bytes < 1 << 20;
    if (!rotating) {
      ASSERT_EQ(seen.size(), 2u);
    }
    bool last_kept = false;
    for (const auto& [name, numbers] : seen) {
      if (!rotating) {
        EXPECT_EQ(numbers.size(), std::size_t{kLines}) << name;
      }
      // Gaps are allowed, since rotation may drop lines, but a repeated or earlier number is not.
      for (std::size_t i = 1; i < numbers.size(); ++i) ASSERT_LT(numbers[i - 1], numbers[i]);
      last_kept |= numbers.back() == kLines - 1;
    }
    // The last line written overall is also the last of its writer, number 2999, and the newest
    // lines are kept. So at least one writer must still show it, though not both.
    EXPECT_TRUE(last_kept);
  }
}

// A log that cannot be written loses its lines and touches nothing else.
TEST_F(LogTest, AnUnwritableLogChangesNothing) {
  std::ofstream(dir / "not-a-folder") << "kept";
  fs::create_directories(dir / "a-folder");
  std::ofstream(dir / "a-folder" / "inside") << "kept";
  // Lists every path, with the size of regular files, so a new, renamed or grown file changes the
  // result. Sorting is needed because directory iteration has no fixed order.
  auto listing = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out.push_back(e.path().string() +
                    (e.is_regular_file() ? " " + std::to_string(e.file_size()) : ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = listing();
  // Three ways to fail: the parent is a file, the parent does not exist, and the log's own path is
  // a folder. In the last, a rotation must not rename the folder aside, which the listing would
  // show.
  std::vector<std::string> paths = {(dir / "not-a-folder" / "corvane.log").string(),
                                    (dir / "missing" / "corvane.log").string(),
                                    (dir / "a-folder").string()};
  // A full disk, where the system has a device that is always full.
  if (os::platform() == "linux" && os::kind_of("/dev/full") == os::Kind::other)
    paths.push_back("/dev/full");
  Limits tiny;
  tiny.file_bytes = 10;  // every line would rotate
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    Log log(p, "corvane", tiny);
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(log.write("line " + std::to_string(i)));
    EXPECT_NO_THROW(log.flush());
    EXPECT_EQ(listing(), before);
  }
}

// The free functions share one log for the whole process. Lines written before start, after a
// start with an empty path, or after stop are dropped without error. Start and stop add a line of
// their own, so the file holds three.
TEST_F(LogTest, TheProcessLogWritesOnlyOnceStarted) {
  write("before start");
  start("", "corvane-service");  // no path: no log
  write("nothing");
  start(path(), "corvane-service");
  write("keypad attached");
  stop();
  write("after stop");
  EXPECT_EQ(texts(path()),
            (std::vector<std::string>{
                "start: Corvane " + std::string(version()) + " on " + std::string(os::platform()),
                "keypad attached",
                "stop",
            }));
}

}  // namespace
}  // namespace corvane::log
