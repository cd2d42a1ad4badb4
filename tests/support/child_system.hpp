#pragma once
// The per-system parts of the test child programs, and of the tests that watch them.

#include <string>
#include <vector>

namespace corvane::testing {

// Standard input and output as raw bytes (Windows translates line ends in text mode).
void binary_stdio();
// The program's arguments in UTF-8, as the system's own parser reads them.
std::vector<std::string> arguments(int argc, char** argv);
// The command line as the program received it (on Windows the one string, quotes and all).
std::string command_line(int argc, char** argv);

long process_id();
// The process that started this one, as the system records it.
long parent_process_id();

// The process has ended (or was never there); a zombie counts as ended.
bool process_ended(long pid);

// While it lives, this process can open no further file or pipe: every free descriptor is
// taken. Only where the system lets a process lower its own limit (POSIX); elsewhere full()
// is false and nothing is taken.
class DescriptorFlood {
 public:
  DescriptorFlood();
  ~DescriptorFlood();
  DescriptorFlood(const DescriptorFlood&) = delete;
  DescriptorFlood& operator=(const DescriptorFlood&) = delete;
  bool full() const { return full_; }

 private:
  std::vector<int> taken_;
  unsigned long long limit_ = 0;
  bool full_ = false;
};

}  // namespace corvane::testing
