#include <windows.h>

#include <shellapi.h>

#include <string>
#include <system_error>
#include <vector>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/os_windows.hpp"
#include "base/thread.hpp"
#include "launcher/tray.hpp"

namespace corvane::launcher {
namespace {

bool exists(const std::string& path) {
  try {
    return os::kind_of(path) != os::Kind::missing;
  } catch (const Error&) {
    return true;  // there is something; whether it starts is for start to find out
  }
}

// An ordinary visible process in our own folder and environment, with one thread that waits for
// it so that its handle is closed when it ends.
bool start(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring path = os::widen(program);
  std::wstring line = os::command_line(program, arguments);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &info, &started))
    return false;
  CloseHandle(started.hThread);
  HANDLE process = started.hProcess;
  if (!threads::start_detached([process] {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
      }))
    CloseHandle(process);  // the browser runs all the same
  return true;
}

bool openDefault(const std::string& url) {
  HINSTANCE result =
      ShellExecuteW(nullptr, L"open", os::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace

OpenerSystem openerSystem() {
  return {[](std::string_view name) { return os::env(name); }, exists, start, openDefault};
}

}  // namespace corvane::launcher
