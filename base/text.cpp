/*
 * Turns UTF-8 into code points, judges them by their utf8proc properties and writes UTF-8 back.
 * trim, lower and casefold first try a bytewise path for pure ASCII, which needs no decoding;
 * other text goes through decode or utf8proc_map, where malformed bytes end in a ValidationError.
 * split and replace_all compare bytes and do not check the encoding. fill_inserts scans its
 * message once and hands the result to tidy, which closes the gaps left by missing values. No
 * function keeps state between calls.
 */
#include "base/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/errors.hpp"
#include "base/texts.hpp"

namespace corvane::text {
namespace {

// Decodes one code point at s[i]; returns its length in bytes or -1 when malformed.
utf8proc_ssize_t next(std::string_view s, std::size_t i, utf8proc_int32_t& c) {
  // Needs i < s.size(): utf8proc_iterate answers 0 for an empty rest and takes a negative length
  // as zero-terminated text, which would read past the view.
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                          static_cast<utf8proc_ssize_t>(s.size() - i), &c);
}

utf8proc_category_t category(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool cased(char32_t c) {
  auto cat = category(c);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT)
    return true;
  // Characters outside the letter categories can have case too: the Roman numeral Ⅷ is a letter
  // number (Nl), yet it lowers to ⅷ.
  auto cp = static_cast<utf8proc_int32_t>(c);
  return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

bool case_ignorable(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  switch (c) {  // Word_Break MidLetter, MidNumLet and Single_Quote
    case U'\'':
    case U'.':
    case U':':
    case U'\u00B7':
    case U'\u0387':
    case U'\u055F':
    case U'\u05F4':
    case U'\u2018':
    case U'\u2019':
    case U'\u2024':
    case U'\u2027':
    case U'\uFE13':
    case U'\uFE52':
    case U'\uFE55':
    case U'\uFF07':
    case U'\uFF0E':
    case U'\uFF1A':
      return true;
    default:
      return false;
  }
}

// Python lowers a capital sigma to the final form when a cased letter precedes it and none
// follows, ignoring case-ignorable characters in between.
bool final_sigma(const std::u32string& s, std::size_t i) {
  // Walks back to the nearest character that is not ignorable. For the last letter of "ΟΔΟΣ" that
  // is the cased Ο; the forward scan then finds nothing up to the end, so the sigma is final.
  std::size_t j = i;
  bool before = false;
  while (j > 0) {
    char32_t c = s[--j];
    if (case_ignorable(c)) continue;
    before = cased(c);
    break;
  }
  if (!before) return false;
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    if (case_ignorable(s[k])) continue;
    return !cased(s[k]);
  }
  return true;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t c;
    auto n = next(s, i, c);
    // A length of 0 would never move i on, so it counts as malformed along with the negative error
    // codes.
    if (n <= 0 || c < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is room enough for all of them.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t c;
    auto n = next(s, i, c);
    if (n <= 0 || c < 0) throw ValidationError(texts::kNotUtf8);
    out.push_back(static_cast<char32_t>(c));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  // Writes one to four bytes; a value above U+10FFFF gives n = 0 and adds nothing.
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, so only C3 counts
  // and the length is 1. Malformed input still gets a number, not an exception.
  for (char b : s) n += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
  return n;
}

bool is_space(char32_t c) {
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  // The category alone would miss control characters: tab, line feed and form feed are all Cc, but
  // have the bidi classes S, B and WS.
  return p->category == UTF8PROC_CATEGORY_ZS || p->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         p->bidi_class == UTF8PROC_BIDI_CLASS_B || p->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

bool is_decimal(char32_t c) { return category(c) == UTF8PROC_CATEGORY_ND; }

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

namespace {

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Python's white space among ASCII: \t \n \v \f \r, the separators 0x1C-0x1F and the space.
bool ascii_space(char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

}  // namespace

std::string trim(std::string_view s) {
  if (ascii(s)) {  // the common case, without decoding
    std::size_t b = 0, e = s.size();
    while (b < e && ascii_space(s[b])) ++b;
    while (e > b && ascii_space(s[e - 1])) --e;
    // Text of nothing but blanks ends with b == e and gives an empty string.
    return std::string(s.substr(b, e - b));
  }
  std::u32string u = decode(s);
  std::size_t b = 0, e = u.size();
  while (b < e && is_space(u[b])) ++b;
  while (e > b && is_space(u[e - 1])) --e;
  return encode(std::u32string_view(u).substr(b, e - b));
}

std::string lower(std::string_view s) {
  if (ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // The whole text is decoded up front because final_sigma looks both ways from i, at the letters
  // as they were before lowering.
  std::u32string u = decode(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c == U'\u0130') {  // the one unconditional multi-character lower-case mapping
      // utf8proc_tolower returns a single code point, so it cannot produce this pair.
      out += "i\u0307";
    } else if (c == U'\u03A3') {
      append_utf8(out, final_sigma(u, i) ? U'\u03C2' : U'\u03C3');
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

std::string casefold(std::string_view s) {
  // For ASCII, folding and lowering give the same result.
  if (ascii(s)) return lower(s);
  utf8proc_uint8_t* out = nullptr;
  // One character can fold to several, as "Straße" does to "strasse", so utf8proc sizes and
  // allocates the result itself.
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                        static_cast<utf8proc_ssize_t>(s.size()), &out, UTF8PROC_CASEFOLD);
  if (n < 0) throw ValidationError(texts::kNotUtf8);
  // The buffer comes from malloc and is ours to free; the owner frees it even when building the
  // string throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

bool printable(std::string_view s) {
  // Malformed input throws here instead of answering false; empty text is printable.
  for (char32_t c : decode(s)) {
    switch (category(c)) {
      case UTF8PROC_CATEGORY_CC:
      case UTF8PROC_CATEGORY_CF:
      case UTF8PROC_CATEGORY_CS:
      case UTF8PROC_CATEGORY_CO:
      case UTF8PROC_CATEGORY_CN:
      case UTF8PROC_CATEGORY_ZL:
      case UTF8PROC_CATEGORY_ZP:
        return false;
      case UTF8PROC_CATEGORY_ZS:
        if (c != U' ') return false;
        break;
      default:
        break;
    }
  }
  return true;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  // An empty sep would be found at start again and again without moving on, and the loop would
  // never end.
  if (sep.empty()) throw ValidationError(texts::kEmptySeparator);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size())
    parts.emplace_back(s.substr(start, at - start));
  // The rest is added even when empty, so n separators give n + 1 parts: "a,,b" gives "a", "" and
  // "b", and empty text gives one empty part.
  parts.emplace_back(s.substr(start));
  return parts;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // Unlike split, an empty pattern is no error here: the text comes back unchanged.
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(from, start)) != std::string_view::npos;
       start = at + from.size()) {
    out.append(s.substr(start, at - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks that an insert left doubled or before punctuation, and quotes or parentheses left
// around nothing.
std::string tidy(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    char pair = c == '(' ? ')' : c;
    // "File '' not found." loses both quotes here; the blank after them then meets the one before
    // and is skipped, leaving "File not found."
    if ((c == '"' || c == '\'' || c == '(') && i + 1 < s.size() && s[i + 1] == pair) {
      ++i;
      continue;
    }
    if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '(')) continue;
    static constexpr std::string_view kClosing = ".,;:!?)";
    // Removing one blank is enough, since the check above never lets two in a row into out.
    if (kClosing.find(c) != std::string_view::npos && !out.empty() && out.back() == ' ')
      out.pop_back();
    out += c;
  }
  // A colon at the end introduced what was left out; a lone full stop says nothing.
  while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
  if (out == ".") out.clear();
  return out;
}

}  // namespace

std::string fill_inserts(std::string_view message, const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    // A percent sign at the very end has nothing to escape and stays as text.
    if (c != '%' || i + 1 == message.size()) {
      out += c;
      continue;
    }
    char next = message[++i];
    // Numbers run from 1 to 99, taking a second digit when there is one, so "%12" is insert 12,
    // not insert 1 followed by "2". Zero is kept out because %0 ends the message.
    if (ascii_digit(next) && next != '0') {
      std::size_t number = static_cast<std::size_t>(next - '0');
      if (i + 1 < message.size() && ascii_digit(message[i + 1]))
        number = number * 10 + static_cast<std::size_t>(message[++i] - '0');
      // A printf-style format between exclamation marks belongs to the insert.
      if (i + 1 < message.size() && message[i + 1] == '!') {
        // For "%1!d!" i lands on the closing mark and the loop steps past it; without a closing
        // mark the "!" stays as text.
        std::size_t end = message.find('!', i + 2);
        if (end != std::string_view::npos) i = end;
      }
      // Inserts count from 1. One beyond the values adds nothing, and tidy closes the gap.
      if (number <= values.size()) out += values[number - 1];
      continue;
    }
    switch (next) {
      case '0':
        // Whatever follows %0 is dropped.
        return tidy(out);
      case 'n':
      case 't':
      case 'b':
        out += ' ';
        break;
      // Dropped, so that "%r%n" gives one blank.
      case 'r':
        break;
      case ' ':  // not an escape: a percent sign in the text
        out += "% ";
        break;
      default:  // %%, %., %! and any other character stand for themselves
        out += next;
        break;
    }
  }
  return tidy(out);
}

}  // namespace corvane::text
