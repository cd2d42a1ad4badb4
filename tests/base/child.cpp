// The child program of the process tests. The first argument picks what it does:
//   echo         each input line back, then "eof" at end of input, exit code 3
//   args         each further argument as a line of hex digits
//   write PIECE  the bytes of each piece on standard output, exit code 0; a piece is hex digits,
//                or COUNT "x" HEX for COUNT copies of one byte (long lines beyond the limits
//                of a command line)
//   exit N       exit code N
//   stderr       much standard error, then "done" on standard output
//   hang         "ready", then never ends by itself
//   cwd          the working directory
//   env NAME...  each variable's value as a line, or "unset"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/samples.hpp"
#include "tests/support/child_system.hpp"

namespace {

std::string unhex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

using corvane::testing::hex;

int main(int argc, char** argv) {
  corvane::testing::binary_stdio();
  std::vector<std::string> args = corvane::testing::arguments(argc, argv);
  std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "echo") {
    std::string line;
    while (std::getline(std::cin, line)) std::cout << line << '\n' << std::flush;
    std::cout << "eof\n" << std::flush;
    return 3;
  }
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) std::cout << hex(args[i]) << '\n';
    return 0;
  }
  if (mode == "write") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::string& piece = args[i];
      std::size_t x = piece.find('x');
      if (x == std::string::npos)
        std::cout << unhex(piece);
      else
        std::cout << std::string(std::stoul(piece.substr(0, x)), unhex(piece.substr(x + 1))[0]);
    }
    std::cout << std::flush;
    return 0;
  }
  if (mode == "exit" && args.size() > 2) return std::stoi(args[2]);
  if (mode == "stderr") {
    // More than any pipe holds, in one write: a reader-less pipe would block here.
    std::cerr << std::string(200000, 'e') << std::flush;
    std::cout << "done\n";
    return 0;
  }
  if (mode == "hang") {
    std::cout << "ready\n" << std::flush;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const char* value = std::getenv(args[i].c_str());
      std::cout << (value ? value : "unset") << '\n';
    }
    return 0;
  }
  if (mode == "cwd") {
    std::cout << std::filesystem::current_path().string() << '\n';
    return 0;
  }
  return 100;
}
