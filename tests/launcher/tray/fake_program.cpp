// Stands in for a browser or for reg.exe: appends its command line (UTF-8, one line) to the
// file named by CORVANE_FAKE_LOG and exits with the code in CORVANE_FAKE_EXIT (0 when unset).
// Like a browser, it makes the profile folder that --user-data-dir= names.

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  const std::wstring kProfile = L"--user-data-dir=";
  for (int i = 1; i < count; ++i)
    if (std::wstring(argv[i]).rfind(kProfile, 0) == 0)
      CreateDirectoryW(argv[i] + kProfile.size(), nullptr);
  LocalFree(argv);
  wchar_t value[2048];
  if (GetEnvironmentVariableW(L"CORVANE_FAKE_LOG", value, 2048) > 0) {
    HANDLE log = CreateFileW(value, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      const wchar_t* line = GetCommandLineW();
      int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
      std::string bytes(static_cast<std::size_t>(n), '\0');
      WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes.data(), n, nullptr, nullptr);
      bytes.back() = '\n';
      DWORD written = 0;
      WriteFile(log, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      CloseHandle(log);
    }
  }
  if (GetEnvironmentVariableW(L"CORVANE_FAKE_EXIT", value, 2048) > 0)
    return static_cast<int>(std::wcstol(value, nullptr, 10));
  return 0;
}
