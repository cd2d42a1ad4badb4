// corvane-keypad: a read-only diagnostic for people with an RM40 at hand. It connects the way
// the service does, prints what the keypad reports and watches leased key events; it never
// writes a keycode.

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/board/board.hpp"
#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "base/os.hpp"
#include "base/text.hpp"

namespace corvane::board {
#ifdef _WIN32
void utf8_console();
#else
inline void utf8_console() {}
#endif
}  // namespace corvane::board

namespace {

using corvane::board::Board;

constexpr char kUsage[] =
    "usage: corvane-keypad [--platform win32|darwin] status\n"
    "       corvane-keypad [--platform win32|darwin] layout\n"
    "       corvane-keypad [--platform win32|darwin] watch MASK [SECONDS]\n"
    "MASK is a number (0x401 or 1025) or control names joined by commas (top1,dial,cw).\n";

// A malformed argument: the usage text follows.
struct UsageError {
  // The type does not derive from std::exception, so main can tell it from a run-time failure and
  // answer with the usage text and exit code 2.
  std::string text;
};

// width is a minimum: 0x401 at width 6 gives 0x000401, while a longer value is printed in full.
// Eight digits, the prefix and the terminator fit the buffer.
std::string hex(unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", width, value);
  return buf;
}

// A decimal number, or a hexadecimal one after "0x"; a leading 0 does not make it octal.
std::optional<std::uint64_t> number(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // The whole text must be used up, so "12x" fails, as do a bare "0x", a sign and a value beyond
  // 64 bits.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Checked before connecting, so a mask the keypad would refuse is a usage error.
std::int64_t parse_mask(const std::string& text) {
  if (!corvane::text::valid_utf8(text)) throw UsageError{"not a mask: " + text};
  // A first digit decides for the numeric form, so "0x401" and "1025" both give 1025, and "1,dial"
  // is refused rather than read as names. Bits outside ALL_BITS are refused too.
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0)) {
    std::optional<std::uint64_t> value = number(text);
    if (!value || (*value & ~std::uint64_t{corvane::layouts::ALL_BITS}) != 0)
      throw UsageError{"not a mask: " + text};
    return static_cast<std::int64_t>(*value);
  }
  std::int64_t mask = 0;
  for (const std::string& name : corvane::text::split(text, ",")) {
    std::optional<int> bit = corvane::layouts::bit_of(corvane::text::trim(name));
    if (!bit) throw UsageError{"not a mask: " + name};
    // The 64-bit one keeps the shift out of int. Naming a control twice sets the same bit again
    // and changes nothing.
    mask |= std::int64_t{1} << *bit;
  }
  return mask;
}

void print_status(const corvane::board::Status& s, const Board& board) {
  std::cout << "host      " << s.host << "\n"
            << "platform  " << s.platform << "\n"
            << "base      " << s.base << "\n"
            << "link      " << board.link().value_or(-1) << (s.wired ? " (cable)" : "") << "\n"
            << "zoom      " << (s.zoom ? "on" : "off") << "\n"
            << "live      " << (s.live ? "yes" : "no") << "\n";
}

// Returns the exit code: 0 when the command ran, 2 after printing the usage text. Malformed
// arguments of watch leave as UsageError and device trouble as other exceptions, both turned into
// exit codes by main. All argument checks that belong to this function come before the Board is
// made.
int run(const std::vector<std::string>& args) {
  std::size_t at = 0;
  std::string platform(corvane::os::platform());
  // Linux has no layer of its own on the keypad; read Windows' layers unless told otherwise.
  if (platform != "win32" && platform != "darwin") platform = "win32";
  // The option counts only as the first argument. Without a value after it, "--platform" is itself
  // taken as the command and ends in the usage text.
  if (args.size() >= 2 && args[0] == "--platform") {
    platform = args[1];
    at = 2;
  }
  if (at >= args.size()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& command = args[at];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  bool known = (command == "status" || command == "layout") ? rest.empty()
               : command == "watch"                         ? !rest.empty() && rest.size() <= 2
                                                            : false;
  if (!known) {
    std::cerr << kUsage;
    return 2;
  }

  std::int64_t mask = 0;
  double seconds = 10.0;
  if (command == "watch") {
    mask = parse_mask(rest[0]);
    if (rest.size() > 1) {
      char* end = nullptr;
      seconds = std::strtod(rest[1].c_str(), &end);
      // strtod accepts "inf" and "nan", which the last two tests refuse. The empty text needs its
      // own test, since there end already points at the terminator. Fractions such as 0.5 pass.
      if (rest[1].empty() || *end != '\0' || !std::isfinite(seconds) || !(seconds > 0))
        throw UsageError{"not a number of seconds: " + rest[1]};
    }
  }

  Board board(platform);
  corvane::board::Status status = board.connect();
  if (command == "status") {
    print_status(status, board);
  } else if (command == "layout") {
    bool mac = platform == "darwin";
    for (const auto& [key, code] : board.read_layout()) {
      std::optional<std::string> action = corvane::common::decoded(code, key, mac);
      std::printf("%-9s %s  %s\n", key.c_str(), hex(code, 4).c_str(),
                  action ? action->c_str() : "-");
    }
  } else {
    // An absent link is treated like link 0 and polled every 7 ms; any other link is polled every
    // 15 ms.
    auto period = std::chrono::milliseconds(board.link().value_or(0) == 0 ? 7 : 15);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::cout << "watching " << hex(static_cast<unsigned>(mask), 6) << " for " << seconds << " s\n";
    while (std::chrono::steady_clock::now() < end) {
      // Each poll passes the full mask again, and its events are flushed one by one so that they
      // show at once even through a pipe. The deadline is tested only between rounds, so a slow
      // poll can run past it.
      for (const auto& [control, down] : board.poll(mask))
        std::cout << control << (down ? " down" : " up") << std::endl;
      std::this_thread::sleep_for(period);
    }
    board.close();  // releases the lease
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Comes before run, so that everything printed later, error texts included, already finds the
  // console set to UTF-8.
  corvane::board::utf8_console();
  try {
    return run(args);
  } catch (const UsageError& e) {
    std::cerr << "corvane-keypad: " << e.text << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
