#include "app/runtime/think_levels.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>

#include <utf8proc.h>

#include "base/errors.hpp"
#include "base/text.hpp"

namespace corvane::think_levels {

const std::array<std::string_view, 3> LEVELS = {"fast", "auto", "deep"};

const std::map<std::string, std::string, std::less<>> ACTION_LEVEL = {
    {"think_fast", "fast"},
    {"think_auto", "auto"},
    {"think_deep", "deep"},
};

const std::map<std::string, std::string, std::less<>> FALLBACK = {
    {"think_fast", "tile_left"},
    {"think_auto", "tile_fill"},
    {"think_deep", "tile_right"},
};

const std::vector<std::string> COMMON_PICKERS = {
    R"(^(?:open |switch |select |choose |change )?(?:the )?(?:model|mode)(?: picker| selector| menu| switcher)?$)",
    R"(^(?:模型|模式)(?:选择器|选择|切换|菜单)$)",
    R"(^(?:选择|切换)(?:模型|模式)$)",
};

const std::vector<std::string> RECOMMENDED = {"recommended", "default", "推荐",
                                              "默认",        "預設",    "建議"};

namespace {

std::vector<std::string> common_then(std::initializer_list<std::string> own) {
  std::vector<std::string> out = COMMON_PICKERS;
  out.insert(out.end(), own);
  return out;
}

nlohmann::ordered_map<std::string, Entry> make_clients() {
  nlohmann::ordered_map<std::string, Entry> c;
  c["chatgpt"] = {
      .hotkey = "Ctrl+Shift+M",
      .picker = {R"(^(?:gpt|chatgpt|o\d)\b)", R"(^model[:：])"},
      .slider = {"强度", "Intensity", "Effort", "Reasoning effort", "推理强度", "思考强度", "強度"},
      .ordered = true,
      .fast = {"@first"},
      .auto_ = {"Auto", "自动", "Standard", "标准", "標準", "Medium", "中等", "Think", "Thinking",
                "思考"},
      .deep = {"@last"},
  };
  c["claude"] = {
      .picker = {R"(^model[:：])", R"(^模型[:：])"},
      .submenu = {"Effort", "思考强度", "推理强度", "努力程度", "强度"},
      .ordered = true,
      .fast = {"Low", "低", "@first"},
      .auto_ = {"@recommended", "Medium", "中", "中等", "Default", "默认"},
      .deep = {"@last"},
  };
  c["grok"] = {};
  c["gemini"] = {
      .picker = common_then({R"(^(?:fast|thinking|pro|auto|快速|思考|自动|專業|专业)$)",
                             R"(thinking level|思考程度|思考等级)"}),
      .fast = {"Low", "低", "Fast", "快速"},
      .auto_ = {"Auto", "自动", "Medium", "中", "中等"},
      .deep = {"High", "高", "Pro", "专业", "Deep Think", "深度思考"},
  };
  c["doubao"] = {
      .picker = common_then({R"(^(?:快速|专家|专家模式|自动|深度思考)$)"}),
      .fast = {"快速", "快速模式"},
      .auto_ = {"自动", "智能", "@recommended", "快速", "快速模式"},
      .deep = {"专家", "专家模式", "深度思考"},
  };
  c["deepseek"] = {
      .picker = common_then({R"(^(?:thinking|思考|reasoning|推理)(?:[:： ].*)?$)",
                             R"(^(?:off|low|high|max|关闭|低|高|最高)$)"}),
      .fast = {"Off", "关闭", "关", "No thinking", "不思考", "Low", "低"},
      .auto_ = {"Auto", "自动", "@recommended", "High", "高"},
      .deep = {"Max", "最高", "最大", "High", "高"},
  };
  c["yuanbao"] = {
      .picker = common_then({R"(^(?:快速回答|深度思考|专家模式|自动)$)"}),
      .fast = {"快速回答", "快速"},
      .auto_ = {"自动", "@recommended", "深度思考"},
      .deep = {"专家模式", "专家", "深度思考"},
  };
  c["qianwen"] = {
      .picker = common_then({R"(^(?:快速|思考研究|思考|自动)$)"}),
      .fast = {"快速"},
      .auto_ = {"自动", "@recommended", "快速"},
      .deep = {"思考研究", "深度思考", "思考"},
  };
  c["kimi"] = {
      .picker = common_then({R"(^(?:标准|进阶|极致|自动)$)", R"(^k\d)"}),
      .fast = {"标准", "Standard"},
      .auto_ = {"自动", "@recommended", "进阶", "Advanced"},
      .deep = {"极致", "Ultimate", "进阶", "Advanced"},
  };
  return c;
}

// ---- Code-point classes, as Python's str and re see them ----

utf8proc_category_t category(char32_t c) {
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

bool is_decimal(char32_t c) { return category(c) == UTF8PROC_CATEGORY_ND; }

// str.isalnum(): letters and numbers of every script.
bool is_alnum(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_word(char32_t c) { return c == U'_' || is_alnum(c); }

char32_t lower1(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}
char32_t upper1(char32_t c) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

// Equal without regard to case the way a case-insensitive regular expression compares, code
// point by code point through the simple case mappings: "ı" and "I" both equal "i".
bool same_ignoring_case(char32_t a, char32_t b) {
  return a == b || lower1(a) == lower1(b) || upper1(a) == upper1(b);
}

// Decimal digits are encoded in runs of ten from 0 to 9, so a digit's value is its distance from
// the start of its run, modulo 10.
int digit_value(char32_t c) {
  char32_t start = c;
  while (start > 0 && is_decimal(start - 1)) --start;
  return static_cast<int>((c - start) % 10);
}

std::u32string decode_lenient(std::string_view s) {
  // Labels come from other programs; an unreadable one is treated as empty rather than failing
  // the whole request.
  return text::valid_utf8(s) ? text::decode(s) : std::u32string();
}

// ---- A small backtracking matcher for the picker patterns ----

constexpr char kBadPattern[] = "匹配规则无效";

struct Node;
using Seq = std::vector<Node>;

struct ClassItem {
  char32_t lo = 0, hi = 0;
  char kind = 0;  // 0: the range lo..hi; 'd', 's', 'w' (and upper case for the complement)
};

struct Node {
  enum Kind { LITERAL, ANY, CLASS, BEGIN, END, BOUNDARY, NOT_BOUNDARY, GROUP } kind = LITERAL;
  char32_t ch = 0;
  std::vector<ClassItem> items;
  bool negate = false;
  std::vector<Seq> alternatives;
  int min = 1, max = 1;  // max -1: unbounded
  bool lazy = false;
};

bool shorthand(char kind, char32_t c) {
  bool in = false;
  switch (kind | 0x20) {
    case 'd':
      in = is_decimal(c);
      break;
    case 's':
      in = text::is_space(c);
      break;
    case 'w':
      in = is_word(c);
      break;
  }
  return (kind & 0x20) ? in : !in;
}

constexpr int MAX_GROUP_ROUNDS = 64;
// Parsing and matching recurse along the pattern, so its size is bounded; the client patterns
// are far smaller.
constexpr std::size_t MAX_PATTERN_LENGTH = 512;
constexpr int MAX_NESTING = 16;

class Parser {
 public:
  explicit Parser(std::u32string pattern) : p_(std::move(pattern)) {}

  Node parse() {
    if (p_.size() > MAX_PATTERN_LENGTH) fail();
    Node top = alternation();
    if (i_ != p_.size()) fail();
    return top;
  }

 private:
  [[noreturn]] void fail() { throw ValidationError(kBadPattern); }
  bool at(char32_t c) const { return i_ < p_.size() && p_[i_] == c; }

  Node alternation() {
    Node group;
    group.kind = Node::GROUP;
    group.alternatives.push_back(sequence());
    while (at(U'|')) {
      ++i_;
      group.alternatives.push_back(sequence());
    }
    return group;
  }

  Seq sequence() {
    Seq seq;
    while (i_ < p_.size() && !at(U'|') && !at(U')')) {
      Node n = atom();
      quantifier(n);
      seq.push_back(std::move(n));
    }
    return seq;
  }

  Node atom() {
    char32_t c = p_[i_++];
    Node n;
    switch (c) {
      case U'^':
        n.kind = Node::BEGIN;
        return n;
      case U'$':
        n.kind = Node::END;
        return n;
      case U'.':
        n.kind = Node::ANY;
        return n;
      case U'(': {
        if (at(U'?')) {
          if (i_ + 1 >= p_.size() || p_[i_ + 1] != U':') fail();
          i_ += 2;
        }
        if (++depth_ > MAX_NESTING) fail();
        n = alternation();
        --depth_;
        if (!at(U')')) fail();
        ++i_;
        return n;
      }
      case U'[':
        return char_class();
      case U'\\':
        return escape();
      case U'*':
      case U'+':
      case U'?':
      case U'{':
      case U')':
        fail();
      default:
        n.ch = c;
        return n;
    }
  }

  Node escape() {
    if (i_ >= p_.size()) fail();
    char32_t c = p_[i_++];
    Node n;
    switch (c) {
      case U'b':
        n.kind = Node::BOUNDARY;
        return n;
      case U'B':
        n.kind = Node::NOT_BOUNDARY;
        return n;
      case U'd':
      case U'D':
      case U's':
      case U'S':
      case U'w':
      case U'W':
        n.kind = Node::CLASS;
        n.items.push_back({0, 0, static_cast<char>(c)});
        return n;
      default:
        n.ch = literal_escape(c);
        return n;
    }
  }

  char32_t literal_escape(char32_t c) {
    switch (c) {
      case U'n':
        return U'\n';
      case U't':
        return U'\t';
      case U'r':
        return U'\r';
      default:
        // Only punctuation may be escaped; an unknown letter escape is a mistake.
        if (c < 0x80 && std::isalnum(static_cast<int>(c))) fail();
        return c;
    }
  }

  Node char_class() {
    Node n;
    n.kind = Node::CLASS;
    if (at(U'^')) {
      n.negate = true;
      ++i_;
    }
    bool first = true;
    while (i_ < p_.size() && (first || !at(U']'))) {
      first = false;
      char32_t lo = p_[i_++];
      if (lo == U'\\') {
        if (i_ >= p_.size()) fail();
        char32_t e = p_[i_++];
        if (std::u32string_view(U"dDsSwW").find(e) != std::u32string_view::npos) {
          n.items.push_back({0, 0, static_cast<char>(e)});
          continue;
        }
        lo = literal_escape(e);
      }
      char32_t hi = lo;
      if (at(U'-') && i_ + 1 < p_.size() && p_[i_ + 1] != U']') {
        ++i_;
        hi = p_[i_++];
        if (hi == U'\\') {
          if (i_ >= p_.size()) fail();
          hi = literal_escape(p_[i_++]);
        }
        if (hi < lo) fail();
      }
      n.items.push_back({lo, hi, 0});
    }
    if (!at(U']')) fail();
    ++i_;
    return n;
  }

  int number() {
    int v = 0;
    bool any = false;
    while (i_ < p_.size() && p_[i_] >= U'0' && p_[i_] <= U'9') {
      v = std::min(v * 10 + static_cast<int>(p_[i_++] - U'0'), 1000);
      any = true;
    }
    return any ? v : -1;
  }

  void quantifier(Node& n) {
    if (i_ >= p_.size()) return;
    char32_t c = p_[i_];
    if (c == U'?' || c == U'*' || c == U'+') {
      ++i_;
      n.min = c == U'+' ? 1 : 0;
      n.max = c == U'?' ? 1 : -1;
    } else if (c == U'{') {
      ++i_;
      n.min = number();
      if (n.min < 0) fail();
      n.max = n.min;
      if (at(U',')) {
        ++i_;
        n.max = number();
      }
      if (!at(U'}') || (n.max >= 0 && n.max < n.min)) fail();
      ++i_;
    } else {
      return;
    }
    if (n.kind == Node::BEGIN || n.kind == Node::END || n.kind == Node::BOUNDARY ||
        n.kind == Node::NOT_BOUNDARY) {
      fail();
    }
    // A repeated group recurses once per round, so an unbounded one could exhaust the stack on a
    // long label; the client patterns never need more than "?".
    if (n.kind == Node::GROUP && (n.max < 0 || n.max > MAX_GROUP_ROUNDS)) fail();
    if (at(U'?')) {
      n.lazy = true;
      ++i_;
    }
    if (at(U'?') || at(U'*') || at(U'+') || at(U'{')) fail();
  }

  std::u32string p_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

// Matching ignores case the way a case-insensitive regular expression does: code point by code
// point, through the simple case mappings.
class Matcher {
 public:
  explicit Matcher(const std::u32string& text) : t_(text) {}

  bool search(const Node& top) {
    // A pattern anchored at the start in every alternative can only match there.
    bool anchored = std::all_of(top.alternatives.begin(), top.alternatives.end(), [](const Seq& s) {
      return !s.empty() && s.front().kind == Node::BEGIN;
    });
    std::size_t last = anchored ? 0 : t_.size();
    for (std::size_t start = 0; start <= last; ++start) {
      if (one(top, start, [](std::size_t) { return true; })) return true;
    }
    return false;
  }

 private:
  using Next = std::function<bool(std::size_t)>;

  bool in_class(const Node& n, char32_t c) const {
    bool in = false;
    for (const ClassItem& item : n.items) {
      if (item.kind != 0) {
        in = shorthand(item.kind, c);
      } else {
        for (char32_t v : {c, lower1(c), upper1(c)}) {
          if (v >= item.lo && v <= item.hi) in = true;
        }
      }
      if (in) break;
    }
    return in != n.negate;
  }

  bool word_at(std::size_t pos) const { return pos < t_.size() && is_word(t_[pos]); }

  bool seq(const Seq& s, std::size_t i, std::size_t pos, const Next& next) {
    if (i == s.size()) return next(pos);
    return repeat(s[i], 0, pos, [&](std::size_t p) { return seq(s, i + 1, p, next); });
  }

  bool single(const Node& n, char32_t c) const {
    switch (n.kind) {
      case Node::LITERAL:
        return same_ignoring_case(c, n.ch);
      case Node::ANY:
        return c != U'\n';
      default:
        return in_class(n, c);
    }
  }

  bool repeat(const Node& n, int done, std::size_t pos, const Next& next) {
    if (n.kind == Node::LITERAL || n.kind == Node::ANY || n.kind == Node::CLASS) {
      // One code point per round: count the run once and try its lengths in order, so that the
      // recursion depth follows the pattern, not the length of the label.
      std::size_t least = static_cast<std::size_t>(n.min);
      std::size_t most = n.max < 0 ? t_.size() - pos : static_cast<std::size_t>(n.max);
      std::size_t run = 0;
      while (run < most && pos + run < t_.size() && single(n, t_[pos + run])) ++run;
      if (run < least) return false;
      if (n.lazy) {
        for (std::size_t k = least; k <= run; ++k) {
          if (next(pos + k)) return true;
        }
        return false;
      }
      for (std::size_t k = run + 1; k-- > least;) {
        if (next(pos + k)) return true;
      }
      return false;
    }
    bool more = n.max < 0 || done < n.max;
    auto again = [&](std::size_t p) {
      // An empty round cannot make progress; stop there instead of looping.
      return p != pos && repeat(n, done + 1, p, next);
    };
    if (n.min == 1 && n.max == 1) return one(n, pos, next);
    if (done < n.min)
      return one(n, pos, [&](std::size_t p) { return repeat(n, done + 1, p, next); });
    if (n.lazy) return next(pos) || (more && one(n, pos, again));
    return (more && one(n, pos, again)) || next(pos);
  }

  bool one(const Node& n, std::size_t pos, const Next& next) {
    switch (n.kind) {
      case Node::LITERAL:
      case Node::ANY:
      case Node::CLASS:
        return pos < t_.size() && single(n, t_[pos]) && next(pos + 1);
      case Node::BEGIN:
        return pos == 0 && next(pos);
      case Node::END:
        return (pos == t_.size() || (pos + 1 == t_.size() && t_[pos] == U'\n')) && next(pos);
      case Node::BOUNDARY:
      case Node::NOT_BOUNDARY: {
        bool edge = (pos > 0 && is_word(t_[pos - 1])) != word_at(pos);
        return edge == (n.kind == Node::BOUNDARY) && next(pos);
      }
      case Node::GROUP:
        for (const Seq& alt : n.alternatives) {
          if (seq(alt, 0, pos, next)) return true;
        }
        return false;
    }
    return false;
  }

  const std::u32string& t_;
};

std::shared_ptr<const Node> compiled(std::string_view pattern) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Node>, std::less<>> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(pattern); it != cache.end()) return it->second;
  if (!text::valid_utf8(pattern)) throw ValidationError(kBadPattern);
  auto node = std::make_shared<const Node>(Parser(text::decode(pattern)).parse());
  // Patterns come from the fixed client table; the bound only guards against a caller that
  // passes ever new ones.
  if (cache.size() >= 512) cache.clear();
  cache.emplace(std::string(pattern), node);
  return node;
}

// ---- Slider status ----

bool status_separator(char32_t c, bool with_enumeration_comma) {
  return c == U'，' || c == U',' || (with_enumeration_comma && c == U'、') || text::is_space(c);
}

class Cursor {
 public:
  Cursor(const std::u32string& t, std::size_t pos) : t_(t), pos_(pos) {}
  void skip_space() {
    while (pos_ < t_.size() && text::is_space(t_[pos_])) ++pos_;
  }
  void skip_separators(bool with_enumeration_comma) {
    while (pos_ < t_.size() && status_separator(t_[pos_], with_enumeration_comma)) ++pos_;
  }
  bool take(char32_t c) {
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A word without regard to case, by the rule the STATUS patterns are matched with.
  bool take_word(std::u32string_view word) {
    if (t_.size() - pos_ < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (!same_ignoring_case(t_[pos_ + k], word[k])) return false;
    }
    pos_ += word.size();
    return true;
  }
  std::optional<int> number() {
    std::size_t start = pos_;
    long long v = 0;
    while (pos_ < t_.size() && is_decimal(t_[pos_])) {
      v = std::min(v * 10 + digit_value(t_[pos_++]), 1000000LL);
    }
    if (pos_ == start) return std::nullopt;
    return static_cast<int>(v);
  }

 private:
  const std::u32string& t_;
  std::size_t pos_;
};

// "<name>，第 2 项，共 6 项"
std::optional<std::pair<int, int>> chinese_form(const std::u32string& t, std::size_t name_end) {
  Cursor c(t, name_end);
  c.skip_separators(true);
  if (!c.take(U'第')) return std::nullopt;
  c.skip_space();
  auto index = c.number();
  if (!index) return std::nullopt;
  c.skip_space();
  if (!c.take(U'项')) return std::nullopt;
  c.skip_separators(false);
  if (!c.take(U'共')) return std::nullopt;
  c.skip_space();
  auto count = c.number();
  if (!count) return std::nullopt;
  c.skip_space();
  if (!c.take(U'项')) return std::nullopt;
  return std::pair{*index, *count};
}

// "<name>, item 2 of 6" or "<name> 2/6"
std::optional<std::pair<int, int>> english_form(const std::u32string& t, std::size_t name_end) {
  for (bool item : {true, false}) {
    Cursor c(t, name_end);
    c.skip_separators(false);
    if (item) {
      if (!c.take_word(U"item")) continue;
      c.skip_space();
    }
    auto index = c.number();
    if (!index) continue;
    c.skip_space();
    if (!c.take_word(U"of") && !c.take(U'/')) continue;
    c.skip_space();
    auto count = c.number();
    if (!count) continue;
    return std::pair{*index, *count};
  }
  return std::nullopt;
}

bool starts_with_at(std::string_view word) { return !word.empty() && word.front() == '@'; }

}  // namespace

const nlohmann::ordered_map<std::string, Entry> CLIENTS = make_clients();

const std::array<std::string_view, 2> STATUS = {
    R"(^(.+?)[，,、\s]*第\s*(\d+)\s*项[，,\s]*共\s*(\d+)\s*项)",
    R"(^(.+?)[，,\s]*(?:item\s*)?(\d+)\s*(?:of|/)\s*(\d+))",
};

const std::vector<std::string>& Entry::words(std::string_view level) const {
  static const std::vector<std::string> none;
  if (level == "fast") return fast;
  if (level == "auto") return auto_;
  if (level == "deep") return deep;
  return none;
}

const Entry* spec(std::string_view profile) {
  auto it = CLIENTS.find(std::string(profile));
  if (it == CLIENTS.end() || it->second.fast.empty()) return nullptr;
  return &it->second;
}

std::string clean(std::string_view label) {
  std::u32string in = decode_lenient(label);
  std::u32string out;
  bool space = false;
  for (char32_t c : in) {
    if (c == U'\u00A0' || text::is_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(U' ');
    space = false;
    out.push_back(c);
  }
  return text::encode(out);
}

std::string key(std::string_view label) { return text::casefold(clean(label)); }

bool matches(std::string_view label, std::string_view alias) {
  std::string l = key(label);
  std::string a = key(alias);
  if (l.empty() || a.empty()) return false;
  if (l == a) return true;
  if (!l.starts_with(a)) return false;
  bool ascii = std::all_of(a.begin(), a.end(), [](char c) { return (c & 0x80) == 0; });
  // A Chinese word stands on its own inside a longer label ("快速回答" is a "快速" entry); an
  // English one must end at a word boundary, so "Low" does not pick "Lower".
  if (!ascii) return true;
  std::u32string rest = text::decode(std::string_view(l).substr(a.size()));
  return !is_alnum(rest.front());
}

bool recommended(std::string_view label) {
  std::string k = key(label);
  return std::any_of(RECOMMENDED.begin(), RECOMMENDED.end(), [&](const std::string& mark) {
    return k.find(key(mark)) != std::string::npos;
  });
}

std::vector<std::string> level_words(const Entry& entry) {
  std::vector<std::string> out;
  for (std::string_view level : LEVELS) {
    for (const std::string& w : entry.words(level)) {
      if (!starts_with_at(w)) out.push_back(w);
    }
  }
  return out;
}

std::vector<std::string> level_items(const std::vector<std::string>& items, const Entry& entry) {
  std::vector<std::string> words = level_words(entry);
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::string label = clean(item);
    if (label.empty()) continue;
    if (entry.ordered || std::any_of(words.begin(), words.end(),
                                     [&](const std::string& w) { return matches(label, w); })) {
      out.push_back(std::move(label));
    }
  }
  return out;
}

bool nothing_to_switch(const std::vector<std::string>& items, const Entry& entry) {
  return level_items(items, entry).size() <= 1;
}

std::optional<std::size_t> pick(const std::vector<std::string>& items, std::string_view level,
                                const Entry& entry) {
  for (const std::string& word : entry.words(level)) {
    if (word == "@first" || word == "@last") {
      if (entry.ordered && !items.empty()) return word == "@first" ? 0 : items.size() - 1;
      continue;
    }
    if (word == "@recommended") {
      std::optional<std::size_t> found;
      int marked = 0;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (recommended(items[i])) {
          found = i;
          ++marked;
        }
      }
      if (marked == 1) return found;
      continue;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (matches(items[i], word)) return i;
    }
  }
  return std::nullopt;
}

std::optional<Status> parse_status(std::string_view text) {
  std::u32string t = decode_lenient(clean(text));
  // The first form that fits wins; within a form the shortest name that lets it fit.
  std::optional<std::pair<int, int>> reading;
  std::size_t name_end = 0;
  for (auto form : {chinese_form, english_form}) {
    for (std::size_t end = 1; end < t.size() && !reading; ++end) {
      if ((reading = form(t, end))) name_end = end;
    }
    if (reading) break;
  }
  if (!reading) return std::nullopt;
  auto [index, count] = *reading;
  if (index < 1 || index > count || count > 32) return std::nullopt;
  std::string name = clean(text::encode(std::u32string_view(t).substr(0, name_end)));
  for (;;) {
    if (name.ends_with(",")) {
      name.pop_back();
    } else if (name.ends_with("，")) {
      name.resize(name.size() - std::string_view("，").size());
    } else {
      break;
    }
  }
  return Status{name, index, count};
}

bool slider_name(std::string_view name, const Entry& entry, std::string_view level) {
  std::string k = key(name);
  for (const std::string& w : entry.words(level)) {
    if (starts_with_at(w)) continue;
    std::string wk = key(w);
    if (wk.empty()) continue;
    if (k == wk || k.ends_with(" " + wk)) return true;
  }
  return false;
}

bool search(std::string_view pattern, std::string_view text) {
  auto node = compiled(pattern);
  std::u32string t = decode_lenient(text);
  return Matcher(t).search(*node);
}

bool picker_match(std::string_view label, const Entry& entry) {
  std::string c = clean(label);
  if (c.empty()) return false;
  return std::any_of(entry.picker.begin(), entry.picker.end(),
                     [&](const std::string& p) { return search(p, c); });
}

int steps_to(std::string_view level, int index, int count) {
  if (level == "fast") return 1 - index;
  if (level == "deep") return count - index;
  return 0;
}

}  // namespace corvane::think_levels
