/*
 * Takes arguments, ids and process state from the Win32 API instead of main's parameters. The
 * descriptor flood is empty here.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>

#include "base/os_windows.hpp"
#include "tests/support/child_system.hpp"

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
  // Frees the array and its strings together, after narrow has made the copies.
  LocalFree(argv);
  return out;
}

std::string command_line(int, char**) { return os::narrow(GetCommandLineW()); }

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

// Searches a snapshot of the running processes for this one's own entry; the result is 0 if it is
// not found.
long parent_process_id() {
  DWORD self = GetCurrentProcessId(), parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return static_cast<long>(parent);
}

bool process_ended(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // A process that cannot be opened counts as ended.
  if (!process) return true;
  // A process handle becomes signalled when the process ends; the zero timeout checks that without
  // waiting.
  bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

DescriptorFlood::DescriptorFlood() {}

DescriptorFlood::~DescriptorFlood() {}

}  // namespace corvane::testing
