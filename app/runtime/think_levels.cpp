/*
 * Works out from plain label strings which menu entry or slider position stands for a thinking
 * level. Labels and level words are compared through key, so case and spacing do not matter. For a
 * menu, level_items filters the labels and pick chooses among the result; for a slider,
 * parse_status reads the position, slider_name tests the step's name and steps_to gives the
 * distance. Client data comes from one table, built on first use and not changed afterwards.
 */
#include "app/runtime/think_levels.hpp"

#include <algorithm>

#include "base/pattern.hpp"
#include "base/text.hpp"

namespace corvane::think_levels {

const std::array<std::string_view, 3> LEVELS = {"fast", "auto", "deep"};

const std::map<std::string, std::string, std::less<>> ACTION_LEVEL = {
    {"think_fast", "fast"},
    {"think_auto", "auto"},
    {"think_deep", "deep"},
};

// Has the same keys as ACTION_LEVEL, so each thinking action has a window action to fall back on.
const std::map<std::string, std::string, std::less<>> FALLBACK = {
    {"think_fast", "tile_left"},
    {"think_auto", "tile_fill"},
    {"think_deep", "tile_right"},
};

const std::vector<std::string>& COMMON_PICKERS = clients::common_pickers();

const std::vector<std::string> RECOMMENDED = {"recommended", "default", "推荐",
                                              "默认",        "預設",    "建議"};

namespace {

// The function-local static is built on first call, so spec works even during static
// initialisation elsewhere, before CLIENTS is bound.
const nlohmann::ordered_map<std::string, Entry>& by_profile() {
  static const nlohmann::ordered_map<std::string, Entry> table = [] {
    nlohmann::ordered_map<std::string, Entry> out;
    for (const clients::Client& c : clients::all()) out[std::string(c.id)] = c.levels;
    return out;
  }();
  return table;
}

// Decimal digits are encoded in runs of ten from 0 to 9, so a digit's value is its distance from
// the start of its run, modulo 10.
int digit_value(char32_t c) {
  // Expects c to be a decimal digit. For the full-width '７' the walk stops at '０', seven back.
  // Mathematical digits form several runs side by side, so the distance can exceed 9: a
  // double-struck 1 is 11 from the start, and modulo 10 makes it 1.
  char32_t start = c;
  while (start > 0 && text::is_decimal(start - 1)) --start;
  return static_cast<int>((c - start) % 10);
}

std::u32string decode_lenient(std::string_view s) {
  // Labels come from other programs; an unreadable one is treated as empty rather than failing
  // the whole request.
  return text::valid_utf8(s) ? text::decode(s) : std::u32string();
}

// ---- Slider status ----

bool status_separator(char32_t c, bool with_enumeration_comma) {
  return c == U'，' || c == U',' || (with_enumeration_comma && c == U'、') || text::is_space(c);
}

// A forward reader over code points. take and take_word move only on success, so a caller can try
// one alternative after another from the same place. It keeps a reference to the text, which must
// outlive it.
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
    // The subtraction is unsigned and relies on pos_ never passing the end of the text.
    if (t_.size() - pos_ < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (!pattern::same_ignoring_case(t_[pos_ + k], word[k])) return false;
    }
    pos_ += word.size();
    return true;
  }
  std::optional<int> number() {
    std::size_t start = pos_;
    long long v = 0;
    while (pos_ < t_.size() && text::is_decimal(t_[pos_])) {
      // The cap keeps a long run of digits from overflowing while still consuming all of it. Since
      // it is far above 32, parse_status rejects a capped count.
      v = std::min(v * 10 + digit_value(t_[pos_++]), 1000000LL);
    }
    // No digits gives no value, which keeps an absent number distinct from a written 0.
    if (pos_ == start) return std::nullopt;
    return static_cast<int>(v);
  }

 private:
  const std::u32string& t_;
  std::size_t pos_;
};

// "<name>，第 2 项，共 6 项"
std::optional<std::pair<int, int>> chinese_form(const std::u32string& t, std::size_t name_end) {
  // With "Medium，第 2 项，共 6 项" and name_end 6 the separators are skipped and the result is {2, 6}.
  // Text after the last 项 is ignored.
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
  // First requires the word "item", then tries without it, each time with a fresh cursor because
  // the failed attempt has moved. "High 2/6" fails the first round and gives {2, 6} in the second.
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

// Words beginning with "@", such as "@first", are instructions for pick and must not be compared
// with labels.
bool starts_with_at(std::string_view word) { return !word.empty() && word.front() == '@'; }

}  // namespace

const nlohmann::ordered_map<std::string, Entry>& CLIENTS = by_profile();

const std::array<std::string_view, 2> STATUS = {
    R"(^(.+?)[，,、\s]*第\s*(\d+)\s*项[，,\s]*共\s*(\d+)\s*项)",
    R"(^(.+?)[，,\s]*(?:item\s*)?(\d+)\s*(?:of|/)\s*(\d+))",
};

const Entry* spec(std::string_view profile) {
  const auto& table = by_profile();
  auto it = table.find(std::string(profile));
  // The pointer returned below refers into the static table, so it stays valid and the caller does
  // not own it.
  if (it == table.end() || it->second.fast.empty()) return nullptr;
  return &it->second;
}

std::string clean(std::string_view label) {
  std::u32string in = decode_lenient(label);
  std::u32string out;
  // A space is only remembered here and written before the next visible character, which drops it
  // at both ends: "  Deep   think " becomes "Deep think".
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
  // An empty alias would be a prefix of every label, so it is refused before the prefix test.
  if (l.empty() || a.empty()) return false;
  if (l == a) return true;
  if (!l.starts_with(a)) return false;
  bool ascii = std::all_of(a.begin(), a.end(), [](char c) { return (c & 0x80) == 0; });
  // A Chinese word stands on its own inside a longer label ("快速回答" is a "快速" entry); an
  // English one must end at a word boundary, so "Low" does not pick "Lower".
  if (!ascii) return true;
  // Not empty, since the keys differ and l begins with a. For alias "Low", "low effort" leaves "
  // effort" and matches; "lower" leaves "er" and does not.
  std::u32string rest = text::decode(std::string_view(l).substr(a.size()));
  return !text::is_alnum(rest.front());
}

// A mark may stand anywhere in the label, unlike in matches, so "Auto (Recommended)" counts.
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

// Dropped labels shift the positions: for an ordered entry, "", "Fast", "Deep" gives "Fast" index
// 0. An index from pick therefore refers to this result, not to the raw menu.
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
  // Word order outranks menu order: with words "low", "fast" and items "Fast", "Low", the answer
  // is index 1.
  for (const std::string& word : entry.words(level)) {
    if (word == "@first" || word == "@last") {
      // A position means a level only when the entry is ordered; otherwise the next word is tried.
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
      // Several marked entries are ambiguous, so they count as no answer and the next word is
      // tried.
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
    // The name has at least one character and grows until the form fits. In "GPT 4 2/6" the 4 is
    // not followed by "of" or "/", so the name extends to "GPT 4" and the reading is 2 of 6.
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
      // The full-width comma takes three bytes in UTF-8, so pop_back would leave a broken
      // character.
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
    // The space demands whole trailing words: "reasoning high" ends in the word "high", "xhigh"
    // does not.
    if (k == wk || k.ends_with(" " + wk)) return true;
  }
  return false;
}

bool picker_match(std::string_view label, const Entry& entry) {
  std::string c = clean(label);
  if (c.empty()) return false;
  // Patterns see the cleaned label rather than its key, so its letter case is preserved for them.
  return std::any_of(entry.picker.begin(), entry.picker.end(),
                     [&](const std::string& p) { return pattern::search(p, c); });
}

int steps_to(std::string_view level, int index, int count) {
  // From step 4 of 6, fast gives -3 and deep gives 2. A level that is neither gives 0.
  if (level == "fast") return 1 - index;
  if (level == "deep") return count - index;
  return 0;
}

}  // namespace corvane::think_levels
