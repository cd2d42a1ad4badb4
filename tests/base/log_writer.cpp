// Writes lines to a support log as a second process would: log_writer <path> <name> <count>
// <file bytes>. Each line is "<name> <n>" padded to about 100 bytes.
#include <cstdlib>
#include <string>

#include "base/log.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  corvane::log::Limits limits;
  limits.file_bytes = std::strtoull(argv[4], nullptr, 10);
  corvane::log::Log log(argv[1], argv[2], limits);
  const int count = std::atoi(argv[3]);
  for (int n = 0; n < count; ++n)
    log.write(std::string(argv[2]) + " " + std::to_string(n) + " " + std::string(40, '.'));
  return 0;
}
