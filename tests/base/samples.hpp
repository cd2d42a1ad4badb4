#pragma once
// What the process tests and their child program share.

#include <string>
#include <vector>

namespace corvane::testing {

// Bytes as lower-case hex digits: a form that survives any command line and any line reader.
inline std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Arguments that a careless command line would change: blanks, quotes, backslashes before
// quotes and at the end, empty, non-ASCII, line breaks.
inline const std::vector<std::string> kTrickyArguments = {
    "plain",
    "two words",
    "",
    "tab\there",
    "quote\"inside",
    "\"quoted\"",
    "back\\slash",
    "trailing\\",
    "trailing space\\",
    "\\\\server\\share",
    "a\\\\\"b",
    "\\\"",
    "\\",
    "\xe4\xb8\xad\xe6\x96\x87",
    "new\nline",
    "-EncodedCommand",
};

}  // namespace corvane::testing
