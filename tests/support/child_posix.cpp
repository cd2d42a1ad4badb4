/*
 * Looks up processes in /proc and can use up this process's descriptors. The flood lowers the soft
 * limit, then duplicates descriptor 0 until the system refuses; its destructor closes the copies
 * and restores the limit.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "tests/support/child_system.hpp"

namespace corvane::testing {

void binary_stdio() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string command_line(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
  return line;
}

long process_id() { return static_cast<long>(::getpid()); }

long parent_process_id() { return static_cast<long>(::getppid()); }

bool process_ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat entry means the process is gone.
  if (!std::getline(stat, line)) return true;
  // The state follows the command name, which is in parentheses and may hold blanks.
  std::size_t close = line.rfind(')');
  // In "42 (a b) Z 1" the last ')' is at 7 and the state at 9. A line too short to hold a state
  // counts as ended.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

DescriptorFlood::DescriptorFlood() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Stays 0 when the limit could not be read, which tells the destructor to restore nothing.
  limit_ = limit.rlim_cur;
  // A low limit keeps the flood small whatever the inherited one is.
  rlimit low = limit;
  low.rlim_cur = 256;
  if (limit.rlim_cur > low.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
  for (;;) {
    int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      // Other errors, such as a closed descriptor 0, do not count as full.
      full_ = errno == EMFILE;
      return;
    }
    taken_.push_back(fd);
  }
}

DescriptorFlood::~DescriptorFlood() {
  for (int fd : taken_) ::close(fd);
  rlimit limit{};
  if (limit_ != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = static_cast<rlim_t>(limit_);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace corvane::testing
