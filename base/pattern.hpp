#pragma once
// A small backtracking matcher for the label patterns of the desktop rules: the subset of
// Perl-compatible syntax those patterns use, read the way Python's re reads a str pattern with
// IGNORECASE (code-point classes by Unicode category, \s as str.isspace, case compared through
// the simple case mappings). Its recursion follows the pattern, never the text, so the size of
// a pattern is bounded and any label can be searched.

#include <cstddef>
#include <string_view>

namespace corvane::pattern {

// The longest pattern in code points, the deepest nesting of groups, and the most rounds a
// repeated group may have; a pattern beyond them is malformed.
inline constexpr std::size_t MAX_LENGTH = 512;
inline constexpr int MAX_NESTING = 16;
inline constexpr int MAX_GROUP_ROUNDS = 64;

// Case-insensitive search of pattern anywhere in UTF-8 text. The syntax: literals and escaped
// punctuation, \n \t \r, ".", classes with ranges and negation, \d \s \w and their complements,
// \b \B ^ $, non-capturing groups with alternation, and the quantifiers ? * + {m} {m,} {m,n},
// each optionally lazy. A malformed pattern (or one that is not UTF-8) throws ValidationError;
// text that is not UTF-8 is searched as empty. Compiled patterns are kept, so the same pattern
// is parsed once.
bool search(std::string_view pattern, std::string_view text);

// Two code points equal without regard to case by the matcher's rule: the same, or the same
// after the simple lower- or upper-case mapping ("ı" and "I" both equal "i").
bool same_ignoring_case(char32_t a, char32_t b);

// A word character of \w and \b: "_" or a letter or number of any script.
bool is_word(char32_t c);

}  // namespace corvane::pattern
