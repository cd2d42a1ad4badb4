/*
 * Quotes arguments for a Windows command line and splits a child's output into lines. read_line
 * serves from the bytes kept in pending_ and calls read_some only when they hold no complete
 * answer. What is left over stays for the next call, as does the skipping state after a line that
 * was too long.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/process.hpp"
#include "base/process_system.hpp"

namespace corvane::os {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  // Backslashes are literal except before a quote, where each pair means one backslash: double
  // those that precede a quote or the closing quote, and escape the quote itself.
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // For a\"b the one backslash is doubled and one more escapes the quote, so three stand before
    // it.
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  out += L'"';
  return out;
}

Line Process::read_line(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout < std::chrono::milliseconds::zero();
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    if (skipping_) {
      std::size_t lf = pending_.find('\n');
      if (lf == std::string::npos) {
        pending_.clear();
      } else {
        pending_.erase(0, lf + 1);
        skipping_ = false;
      }
    }
    if (!skipping_) {
      // A line feed beyond the limit cannot end an acceptable line.
      std::size_t window = std::min(pending_.size(), line_limit_);
      std::size_t lf = pending_.find('\n');
      if (lf != std::string::npos && lf < window) {
        Line out{Line::Kind::line, pending_.substr(0, lf)};
        pending_.erase(0, lf + 1);
        return out;
      }
      // With a limit of 10, nine bytes and a line feed pass, and ten bytes without one may still
      // wait; an eleventh byte makes the line too long.
      if (pending_.size() > line_limit_) {
        skipping_ = true;
        return {Line::Kind::too_long, {}};
      }
    }
    if (ended_) {
      if (skipping_ || pending_.empty()) return {Line::Kind::end, {}};
      return {Line::Kind::line, std::exchange(pending_, {})};
    }
    // Past the deadline left stays zero, so bytes already in the pipe are still fetched; the
    // time-out is reported once nothing is there.
    auto left = std::chrono::milliseconds::zero();
    if (forever) {
      left = kForever;
    } else if (Clock::time_point now = Clock::now(); now < deadline) {
      left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    }
    char buffer[65536];
    long n = read_some(*system_, buffer, sizeof buffer, left);
    if (n < 0) return {Line::Kind::timeout, {}};
    if (n == 0) ended_ = true;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace corvane::os
