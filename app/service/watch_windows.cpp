#include <windows.h>

#include "app/service/watch.hpp"

namespace corvane::service::watch {

bool input_is_watchable() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
  // A console, and the null device too, counts as a terminal, as the C runtime's isatty says.
  DWORD type = ::GetFileType(input);
  return type != FILE_TYPE_UNKNOWN && type != FILE_TYPE_CHAR;
}

void drain_input() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char chunk[128];
  DWORD n = 0;
  while (::ReadFile(input, chunk, sizeof chunk, &n, nullptr) && n > 0) {
  }
}

void wait_for_end(std::int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFll) return;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
}

}  // namespace corvane::service::watch
