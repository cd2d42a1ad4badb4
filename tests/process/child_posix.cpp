/*
 * Leaves the streams alone and copies argv, which needs no conversion here.
 */
#include "tests/process/child_system.hpp"

namespace corvane::testing {

void binary_stdio() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace corvane::testing
