#pragma once
// The service's entry: its command line, serving (guard.hpp, http_server.hpp) and the self-test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::service {

struct Options {
  std::int64_t parent = 0;  // 0: none
  bool self_test = false;
};

// The options, or nothing with the reason in error. Long options may be shortened to any prefix
// that names one option, and take their value as "--parent 12" or "--parent=12".
std::optional<Options> parse_options(std::span<const std::string_view> args, std::string& error);

// The usage text for standard error.
std::string_view usage();

// The static root: app/ui beside the executable's folder, absolute with links resolved.
std::filesystem::path static_root();

// Serving, until the parent ends or closes standard input (with a parent id) or until killed.
// The exit code: 0 after a clean stop, 1 when the engine or the listener cannot start.
int serve(std::int64_t parent);

// The self-test: 0 with the PASS line on standard output, 1 with the failed check on standard
// error.
int self_test();

}  // namespace corvane::service
