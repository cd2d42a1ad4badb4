#pragma once
// The running system's own error texts, for tests that check that a failure carries them.

#include <string>

namespace corvane::test_support {

// The system's text for an error code of its file operations.
std::string system_text(unsigned long code);

// The code the system gives when a folder is to be created where a file stands.
unsigned long file_in_the_way();

}  // namespace corvane::test_support
