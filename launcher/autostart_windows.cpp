#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/os_windows.hpp"
#include "launcher/tray.hpp"

namespace corvane::launcher {
namespace {

std::optional<std::string> executable() {
  try {
    return os::executable_path();
  } catch (const Error&) {
    return std::nullopt;
  }
}

// No console, no window, every standard stream on the null device; only the exit code counts.
// Nothing is read from the tool, so a helper it leaves behind (Wine's console host) holds
// nothing that we wait for.
bool reg(const std::vector<std::string>& arguments) {
  std::optional<std::string> tool = regTool(os::env("SystemRoot"));
  if (!tool) return false;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  info.wShowWindow = SW_HIDE;
  info.hStdInput = info.hStdOutput = info.hStdError = null;
  std::wstring path = os::widen(*tool);
  std::wstring line = os::command_line(*tool, arguments);
  PROCESS_INFORMATION started{};
  BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &info, &started);
  CloseHandle(null);
  if (!ok) return false;
  CloseHandle(started.hThread);
  DWORD code = 1;
  bool ended = WaitForSingleObject(started.hProcess, INFINITE) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  return ended && code == 0;
}

}  // namespace

AutoStartSystem autoStartSystem() { return {executable, reg}; }

}  // namespace corvane::launcher
