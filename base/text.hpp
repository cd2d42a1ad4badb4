#pragma once
// Unicode text helpers over UTF-8 strings. They follow Python's str semantics, because stored
// documents and user-facing rules were defined in those terms: strip(), lower(), casefold(),
// isprintable() and len() in code points.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool valid_utf8(std::string_view s);

// Code points of valid UTF-8; invalid input throws ValidationError.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Number of code points.
std::size_t length(std::string_view s);

// Python's str.isspace() for one code point.
bool is_space(char32_t c);
// Python's str.isdecimal() for one code point: the decimal digits of every script.
bool is_decimal(char32_t c);
// Python's str.isalnum() for one code point: letters and numbers of every script.
bool is_alnum(char32_t c);

// Python's str.strip() with no argument: all Unicode white space at both ends.
std::string trim(std::string_view s);

// Python's str.lower(): full lower-case mapping, including final sigma.
std::string lower(std::string_view s);

// Python's str.casefold(): full case folding, no normalisation.
std::string casefold(std::string_view s);

// Python's str.isprintable(): no control, format, surrogate, private-use or unassigned
// character, no line or paragraph separator, and no space separator but U+0020.
bool printable(std::string_view s);

// Splits at every occurrence of sep (Python's str.split(sep)); an empty sep is a
// ValidationError.
std::vector<std::string> split(std::string_view s, std::string_view sep);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Replaces every occurrence of from by to, left to right, without rescanning replacements.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// A system message as Windows keeps it, with its inserts (%1, %2!d!) filled from values in order
// and those left without a value taken out, the blanks and empty quotes around them tidied, and
// its escapes (%%, %n, %t, %0 and the others) turned into text. Shown to users, who must never
// see a raw %1.
std::string fill_inserts(std::string_view message, const std::vector<std::string>& values = {});

}  // namespace corvane::text
