/*
 * Switches the streams to binary and rebuilds the arguments from the wide command line, ignoring
 * main's own.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "base/os_windows.hpp"
#include "tests/process/child_system.hpp"

namespace corvane::testing {

void binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::vector<std::string> arguments(int, char**) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(os::narrow(argv[i]));
  // The array and its strings are one block, so this single call frees both.
  LocalFree(argv);
  return out;
}

}  // namespace corvane::testing
