#pragma once
// Helpers for Windows-only source files: UTF-8 <-> UTF-16 and the system's error texts.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::os {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view w);

// The system's own sentence for a GetLastError() code, its inserts filled from values (the
// object the call was about) or taken out.
std::string error_text(unsigned long code, const std::vector<std::string>& values = {});

// The command line that starts program with the arguments.
std::wstring command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace corvane::os
