// The end-to-end tests' hands on the Windows side of the launcher:
//   close-window           posts WM_CLOSE to the launcher's window once it exists
//   wait-window            prints the milliseconds until the launcher's window exists
//   message-box            prints the text of the launcher's error box (UTF-8), then presses OK
//   hold PATH              keeps the folder PATH open (no sharing for delete or rename),
//                          prints "held", and lets go at the end of its input
//   repack EXE OUT ZIP MANIFEST DIGEST
//                          writes a copy of EXE whose payload, manifest and digest are the files
//   session MS             takes the session's mutex as a running launcher would, prints "held",
//                          and MS milliseconds later makes the launcher's window; prints each
//                          show-settings message it gets ("show-settings WPARAM LPARAM") and ends
//                          after the first. With MS "never" it makes no window and ends at the
//                          end of its input.
//   self-test-session      takes the mutex of a running self-test, prints "held", and ends at
//                          the end of its input
// Waits give up after 60 s with exit code 1.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/os_windows.hpp"
#include "tests/support/child_system.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr wchar_t kWindowClass[] = L"Corvane.Office.Settings.Window.1";

template <typename Find>
auto poll(Find find) -> decltype(find()) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (auto found = find()) return found;
    Sleep(5);
  }
  return {};
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

BOOL CALLBACK language(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR out) {
  reinterpret_cast<std::vector<WORD>*>(out)->push_back(lang);
  return TRUE;
}

int repack(const std::vector<std::string>& a) {
  std::wstring exe = corvane::os::widen(a[2]), out = corvane::os::widen(a[3]);
  if (!CopyFileW(exe.c_str(), out.c_str(), FALSE)) return 2;
  HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  const wchar_t* names[] = {L"PAYLOAD", L"PAYLOAD_MANIFEST", L"PAYLOAD_DIGEST"};
  std::vector<WORD> langs[3];
  for (int i = 0; i < 3; ++i)
    EnumResourceLanguagesW(image, MAKEINTRESOURCEW(10), names[i], language,
                           reinterpret_cast<LONG_PTR>(&langs[i]));
  FreeLibrary(image);
  HANDLE update = BeginUpdateResourceW(out.c_str(), FALSE);
  if (!update) return 3;
  for (int i = 0; i < 3; ++i) {
    std::string bytes = readAll(a[4 + i]);
    for (WORD lang : langs[i])
      if (!UpdateResourceW(update, MAKEINTRESOURCEW(10), names[i], lang, bytes.data(),
                           static_cast<DWORD>(bytes.size())))
        return 4;
    if (langs[i].empty()) return 5;
  }
  return EndUpdateResourceW(update, FALSE) ? 0 : 6;
}

int session(const std::string& delay, const wchar_t* name = L"Local\\CorvaneDesktopAssistant1") {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  std::cout << "held\n" << std::flush;
  if (delay == "never") {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    CloseHandle(mutex);
    return 0;
  }
  Sleep(static_cast<DWORD>(std::stoul(delay)));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, kWindowClass, L"Corvane", 0, 0, 0, 0, 0, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (!window) return 1;
  SetTimer(window, 1, 60000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == 0x8002) {
      std::cout << "show-settings " << message.wParam << " " << message.lParam << "\n"
                << std::flush;
      break;
    }
    if (message.message == WM_TIMER) break;
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
  CloseHandle(mutex);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::testing::binary_stdio();
  std::vector<std::string> a = corvane::testing::arguments(argc, argv);
  std::string mode = a.size() > 1 ? a[1] : "";
  if (mode == "close-window" || mode == "wait-window") {
    auto start = Clock::now();
    HWND window = poll([] { return FindWindowW(kWindowClass, nullptr); });
    if (!window) return 1;
    if (mode == "close-window") PostMessageW(window, WM_CLOSE, 0, 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::cout << ms.count() << "\n";
    return 0;
  }
  if (mode == "message-box") {
    HWND box = poll([] { return FindWindowW(L"#32770", L"Corvane"); });
    if (!box) return 1;
    wchar_t text[4096] = {};
    poll([&] { return GetDlgItemTextW(box, 0xFFFF, text, 4096); });
    std::cout << corvane::os::narrow(text) << "\n" << std::flush;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return 0;
  }
  if (mode == "hold" && a.size() > 2) {
    HANDLE h = CreateFileW(corvane::os::widen(a[2]).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    std::cout << "held\n" << std::flush;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    CloseHandle(h);
    return 0;
  }
  if (mode == "repack" && a.size() == 7) return repack(a);
  if (mode == "session" && a.size() == 3) return session(a[2]);
  if (mode == "self-test-session" && a.size() == 2)
    return session("never", L"Local\\CorvaneDesktopAssistant1Test");
  return 100;
}
