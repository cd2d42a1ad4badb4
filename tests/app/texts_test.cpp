// The service's sentences live in its texts headers: no other source of the service or of its
// base library spells a Chinese text in a literal, so a sentence is written once and found in
// one place. Comments may quote them.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Ideographs, CJK punctuation and the full-width forms (the comma and colon of a sentence).
bool chinese(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool has_chinese(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (chinese(c)) return true;
    i += n;
  }
  return false;
}

// The string and character literals of a C++ source that hold Chinese, comments left out.
std::vector<std::string> chinese_literals(std::string_view src) {
  std::vector<std::string> found;
  auto keep = [&](std::string_view body) {
    if (has_chinese(body)) found.emplace_back(body);
  };
  std::size_t i = 0;
  while (i < src.size()) {
    if (src.substr(i, 2) == "//") {
      i = src.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (src.substr(i, 2) == "/*") {
      i = src.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      i += 2;
    } else if (src[i] == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
      const std::size_t open = src.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = src.find(close, open + 1);
      if (end == std::string_view::npos) break;
      keep(src.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (src[i] == '\'' && i > 0 && std::isdigit(static_cast<unsigned char>(src[i - 1])) &&
               i + 1 < src.size() && std::isxdigit(static_cast<unsigned char>(src[i + 1]))) {
      ++i;  // a digit separator, as in 1'000
    } else if (src[i] == '"' || src[i] == '\'') {
      const char quote = src[i];
      std::size_t j = i + 1;
      while (j < src.size() && src[j] != quote && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      keep(src.substr(i + 1, j - i - 1));
      i = j + 1;
    } else {
      ++i;
    }
  }
  return found;
}

TEST(TextsTree, FindsChineseLiteralsOutsideComments) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"a string", R"(throw Error("键盘未连接");)", {"键盘未连接"}},
      {"a template's half", R"(return "已识别 " + name;)", {"已识别 "}},
      {"a full-width comma alone", R"(x.ends_with("，"))", {"，"}},
      {"a character", "c == U'第'", {"第"}},
      {"a raw string with quotes inside", R"--(R"x(^"模型")x")--", {"^\"模型\""}},
      {"after an escaped quote", R"(f("a\"b", "未知");)", {"未知"}},
      {"a line comment", "int a; // \"键盘\"\nint b;", {}},
      {"a block comment", "/* \"键盘\" */ int a;", {}},
      {"a comment sign inside a string", R"(f("a//b"); g("已保存");)", {"已保存"}},
      {"after a digit separator", R"(n = 1'000; f("无效");)", {"无效"}},
      {"other non-ASCII text", R"(f("⌘", "—", "Esc × 2");)", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(chinese_literals(c.source), c.found) << c.name;
}

TEST(TextsTree, ServiceSourcesKeepTheirTextsInTheHeaders) {
  const char* root = std::getenv("CORVANE_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  // The texts headers, and the files whose Chinese is data rather than messages: the AI
  // clients' own labels and the patterns matched against their windows, the vocabulary's action
  // names, the generic control names the automation looks for, and the words and grammar of a
  // thinking-level control's spoken status.
  const std::set<std::string> allowed = {"app/texts.hpp",
                                         "base/texts.hpp",
                                         "app/clients.cpp",
                                         "app/layouts.cpp",
                                         "app/runtime/automation/client.cpp",
                                         "app/runtime/think_levels.cpp"};
  std::set<std::string> seen;
  int scanned = 0;
  for (const char* folder : {"app", "base"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(root) / folder)) {
      const fs::path& p = e.path();
      if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".hpp")) continue;
      ++scanned;
      const std::string name = fs::relative(p, root).generic_string();
      std::ifstream in(p, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const std::vector<std::string> found = chinese_literals(text.str());
      if (!found.empty()) seen.insert(name);
      if (allowed.count(name)) continue;
      for (const std::string& literal : found)
        ADD_FAILURE() << name << " spells \"" << literal
                      << "\": its place is app/texts.hpp (or base/texts.hpp)";
    }
  }
  EXPECT_GT(scanned, 50);
  // Each exception still holds what it is allowed for; a stale one would hide a new file.
  for (const std::string& name : allowed) EXPECT_TRUE(seen.count(name)) << name;
}

}  // namespace
}  // namespace corvane
