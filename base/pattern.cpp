/*
 * Parses a pattern into a tree of nodes by recursive descent, then walks that tree over decoded
 * text with backtracking. Each matching step receives the rest of the pattern as a callback, so a
 * choice is undone by returning false and trying the next one. Trees come from a cache shared
 * between threads under a mutex and are read-only once built, so searches can use one together
 * without the lock. Syntax errors throw ValidationError before the text is looked at.
 */
#include "base/pattern.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/texts.hpp"

namespace corvane::pattern {

namespace {

char32_t lower1(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}
char32_t upper1(char32_t c) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

std::u32string decode_lenient(std::string_view s) {
  return text::valid_utf8(s) ? text::decode(s) : std::u32string();
}

struct Node;
using Seq = std::vector<Node>;

struct ClassItem {
  char32_t lo = 0, hi = 0;
  char kind = 0;  // 0: the range lo..hi; 'd', 's', 'w' (and upper case for the complement)
};

// Which fields count depends on kind: ch for LITERAL, items and negate for CLASS, alternatives for
// GROUP. The repeat bounds start at exactly once, and the parser changes them only when a
// quantifier follows.
struct Node {
  enum Kind { LITERAL, ANY, CLASS, BEGIN, END, BOUNDARY, NOT_BOUNDARY, GROUP } kind = LITERAL;
  char32_t ch = 0;
  std::vector<ClassItem> items;
  bool negate = false;
  std::vector<Seq> alternatives;
  int min = 1, max = 1;  // max -1: unbounded
  bool lazy = false;
};

// Setting bit 0x20 turns 'D' (0x44) into 'd' (0x64), so one case serves both letters. An
// upper-case kind lacks that bit and gets the inverted answer.
bool shorthand(char kind, char32_t c) {
  bool in = false;
  switch (kind | 0x20) {
    case 'd':
      in = text::is_decimal(c);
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

// The methods share the cursor i_ and leave it just past what they consumed. An instance parses
// once, as the cursor is never rewound.
class Parser {
 public:
  explicit Parser(std::u32string pattern) : p_(std::move(pattern)) {}

  Node parse() {
    if (p_.size() > MAX_LENGTH) fail();
    Node top = alternation();
    // A sequence also stops at an unmatched ")", so "a)b" ends here with i_ at 1 of 3 and is
    // refused.
    if (i_ != p_.size()) fail();
    return top;
  }

 private:
  [[noreturn]] void fail() { throw ValidationError(texts::kBadPattern); }
  bool at(char32_t c) const { return i_ < p_.size() && p_[i_] == c; }

  // Returns a GROUP even for a single alternative. An empty side is kept: "a|" matches "a" or
  // nothing.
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

  // Stops in front of "|" or ")" and leaves it for the caller. The quantifier is read after one
  // atom, so "ab*" repeats only the b.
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
    // A "]" in first place is a member, not the end: "[]a]" accepts "]" and "a", and "[^]a]"
    // excludes both.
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
      // A "-" makes a range only with a member after it, so in "[a-]" it stays a literal. The
      // upper end may be escaped, but "[a-\d]" fails in literal_escape.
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

  // Returns -1 without digits, which quantifier reads as an error for the lower bound and as no
  // limit for the upper one. Capping at 1000 on each digit keeps v from overflowing however many
  // digits follow.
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
    // long label; the label patterns never need more than "?".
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
  // Keeps a reference, so the text must outlive the matcher.
  explicit Matcher(const std::u32string& text) : t_(text) {}

  bool search(const Node& top) {
    // A pattern anchored at the start in every alternative can only match there.
    bool anchored = std::all_of(top.alternatives.begin(), top.alternatives.end(), [](const Seq& s) {
      return !s.empty() && s.front().kind == Node::BEGIN;
    });
    // The end position is included, so "$" or an empty match can succeed there, and empty text is
    // still tried once.
    std::size_t last = anchored ? 0 : t_.size();
    for (std::size_t start = 0; start <= last; ++start) {
      if (one(top, start, [](std::size_t) { return true; })) return true;
    }
    return false;
  }

 private:
  using Next = std::function<bool(std::size_t)>;

  // Tests the character and both its case forms against a range, so "[a-f]" accepts "C". The
  // negation comes last, over the whole result, so "[^a]" rejects "A" as well.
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

  // Matches element i and passes the rest of the sequence on as the callback. If the rest fails,
  // control returns into repeat, which tries another length.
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
      // Greedy: for "a{1,3}" on "aaab", run is 3 and the lengths 3, 2, 1 are tried. Starting at
      // run + 1 and decrementing in the test lets k reach 0 without wrapping around.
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
    // Required rounds run without the progress check, so "(?:a?){2}" may match with both rounds
    // empty; the parser's cap on group rounds bounds them.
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
        // "$" also holds before one final line feed: in "ok\n" it matches at 2 and at 3.
        return (pos == t_.size() || (pos + 1 == t_.size() && t_[pos] == U'\n')) && next(pos);
      case Node::BOUNDARY:
      case Node::NOT_BOUNDARY: {
        // Outside the text counts as not a word, so "go on" has edges at 0, 2, 3 and 5, and empty
        // text has none.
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

// The lock covers parsing too. A pattern that throws is not stored and is parsed again next time.
// The shared pointer keeps a tree alive for a running search after the cache is cleared.
std::shared_ptr<const Node> compiled(std::string_view pattern) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Node>, std::less<>> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(pattern); it != cache.end()) return it->second;
  if (!text::valid_utf8(pattern)) throw ValidationError(texts::kBadPattern);
  auto node = std::make_shared<const Node>(Parser(text::decode(pattern)).parse());
  // Patterns come from fixed tables; the bound only guards against a caller that passes ever
  // new ones.
  if (cache.size() >= 512) cache.clear();
  cache.emplace(std::string(pattern), node);
  return node;
}

}  // namespace

// Both mappings are needed: "ς" and "σ" have different lower forms but share the upper form "Σ".
bool same_ignoring_case(char32_t a, char32_t b) {
  return a == b || lower1(a) == lower1(b) || upper1(a) == upper1(b);
}

bool is_word(char32_t c) { return c == U'_' || text::is_alnum(c); }

bool search(std::string_view pattern, std::string_view text) {
  auto node = compiled(pattern);
  std::u32string t = decode_lenient(text);
  return Matcher(t).search(*node);
}

}  // namespace corvane::pattern
