// A stand-in for the UI-automation worker that plays its line protocol. It reads the script
// line, then answers each request line with the request's "window" number (so a test picks the
// answer through the target it passes), ending lines with CR LF as a Windows console does.
//   --log FILE     append "script <decoded first line>" and then each decoded request record
//   --gate FILE    hold the first answer until FILE exists (logging "held" once it waits)
//   --answers N    answer only the first N requests, then do what --then says
//   --until FILE   likewise once FILE exists
//   --then WHAT    silent (read on, never answer), garbage (a line that is no number) or exit
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "tests/support/child_system.hpp"

namespace {

std::string log_path;

void note(const std::string& line) {
  if (log_path.empty()) return;
  std::ofstream(log_path, std::ios::app | std::ios::binary) << line << '\n';
}

std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  testing::binary_stdio();
  std::vector<std::string> args = testing::arguments(argc, argv);
  std::string gate, until, then = "silent";
  long answers = std::numeric_limits<long>::max();
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--log") log_path = args[i + 1];
    if (args[i] == "--gate") gate = args[i + 1];
    if (args[i] == "--answers") answers = std::stol(args[i + 1]);
    if (args[i] == "--then") then = args[i + 1];
    if (args[i] == "--until") until = args[i + 1];
  }

  std::string line;
  if (!std::getline(std::cin, line)) return 2;
  auto script = base64::decode(trimmed(line));
  if (!script) return 2;
  note("script " + *script);

  for (long n = 0; std::getline(std::cin, line); ++n) {
    auto record = base64::decode(trimmed(line));
    if (!record) return 2;
    note(*record);
    if (n >= answers || (!until.empty() && std::filesystem::exists(until))) {
      if (then == "exit") return 0;
      if (then == "garbage") std::cout << "not a number\r\n" << std::flush;
      continue;
    }
    if (n == 0 && !gate.empty()) {
      note("held");
      while (!std::filesystem::exists(gate))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::cout << json::parse(*record)["window"].get<std::int64_t>() << "\r\n" << std::flush;
  }
  return 0;
}
