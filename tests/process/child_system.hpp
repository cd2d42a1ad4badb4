#pragma once
// The per-system parts of the test child programs.

#include <string>
#include <vector>

namespace corvane::testing {

// Standard input and output as raw bytes (Windows translates line ends in text mode).
void binary_stdio();
// The program's arguments in UTF-8, as the system's own parser reads them.
std::vector<std::string> arguments(int argc, char** argv);

}  // namespace corvane::testing
