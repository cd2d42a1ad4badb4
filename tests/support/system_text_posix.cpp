/*
 * Reads error texts with strerror and gives ENOTDIR for a file in the way.
 */
#include "tests/support/system_text.hpp"

#include <cerrno>
#include <cstring>

namespace corvane::test_support {

std::string system_text(unsigned long code) { return std::strerror(static_cast<int>(code)); }

unsigned long file_in_the_way() { return ENOTDIR; }

}  // namespace corvane::test_support
