// A stand-in for the assistant service, for the launcher's supervision tests. The first
// argument picks what it does:
//   serve HEX        writes the bytes HEX, then waits for the end of its input, exit code 0
//   write HEX        writes the bytes HEX, exit code 0
//   long N           writes a line of N bytes with its LF, then an address line, then waits for
//                    the end of its input
//   chatty CODE      writes an address line and 1 MiB of further lines, exit code CODE
//   exit CODE        writes nothing, exit code CODE
//   silent           writes nothing and waits for the end of its input, exit code 0
//   deaf             writes an address line and never ends by itself
//   mute FILE        writes its process id to FILE, then nothing; never ends by itself
//   --shell …        as the launcher starts the service: writes an address line and ends at once
//                    with the exit code in CORVANE_FAKE_EXIT (0 when unset). With
//                    CORVANE_FAKE_RECORD it first writes to that file how it was started (its
//                    command line, its parent's process id, its working folder) and a line to
//                    its standard error.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_system.hpp"

namespace {

constexpr const char* kAddress = "http://127.0.0.1:4321/#token\n";

std::string unhex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

void untilEndOfInput() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  corvane::testing::binary_stdio();
  std::vector<std::string> args = corvane::testing::arguments(argc, argv);
  std::string mode = args.size() > 1 ? args[1] : "";
  std::string value = args.size() > 2 ? args[2] : "";
  if (mode == "serve") {
    std::cout << unhex(value) << std::flush;
    untilEndOfInput();
    return 0;
  }
  if (mode == "write") {
    std::cout << unhex(value) << std::flush;
    return 0;
  }
  if (mode == "long") {
    std::cout << std::string(std::stoul(value) - 1, 'a') << '\n' << kAddress << std::flush;
    untilEndOfInput();
    return 0;
  }
  if (mode == "chatty") {
    std::cout << kAddress;
    for (int i = 0; i < 16384; ++i) std::cout << std::string(63, 'x') << '\n';
    std::cout << std::flush;
    return std::stoi(value);
  }
  if (mode == "exit") return std::stoi(value);
  if (mode == "silent") {
    untilEndOfInput();
    return 0;
  }
  if (mode == "mute") {
    std::ofstream(value) << corvane::testing::process_id() << "\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "--shell") {
    if (const char* record = std::getenv("CORVANE_FAKE_RECORD")) {
      std::ofstream out(record, std::ios::binary);
      out << "line " << corvane::testing::command_line(argc, argv) << "\n"
          << "parent " << corvane::testing::parent_process_id() << "\n"
          << "directory " << std::filesystem::current_path().string() << "\n";
      std::cerr << "the fake service's standard error" << std::endl;
    }
    std::cout << kAddress << std::flush;
    const char* code = std::getenv("CORVANE_FAKE_EXIT");
    return code ? std::atoi(code) : 0;
  }
  if (mode == "deaf") {
    std::cout << kAddress << std::flush;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 100;
}
