/*
 * Takes error texts from the os layer; a file in the way is ERROR_ALREADY_EXISTS.
 */
#include "tests/support/system_text.hpp"

#include <windows.h>

#include "base/os_windows.hpp"

namespace corvane::test_support {

std::string system_text(unsigned long code) { return os::error_text(code); }

unsigned long file_in_the_way() { return ERROR_ALREADY_EXISTS; }

}  // namespace corvane::test_support
