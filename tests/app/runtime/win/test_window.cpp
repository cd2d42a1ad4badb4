// A window in a process of its own for the Windows layer's tests: registers the window class
// named first on the command line (default "CorvaneTestWindow"), shows one top-level window of
// it, brings it to the front and prints its handle on a line. With a window handle as the second
// argument it shows a child window inside that window instead (which may belong to another
// process), as a Store application does inside its frame. It ends when the window is closed, and
// on its own after a minute so that a failed test leaves nothing behind.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) DestroyWindow(window);
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ascii = argc > 1 ? argv[1] : "CorvaneTestWindow";
  const std::wstring name(ascii.begin(), ascii.end());
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name.c_str();
  if (!RegisterClassW(&wc)) return 1;
  HWND parent = argc > 2 ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(argv[2])))
                         : nullptr;
  HWND window = CreateWindowExW(0, name.c_str(), L"Corvane test window",
                                parent ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW,
                                parent ? 0 : 100, parent ? 0 : 120, parent ? 200 : 500,
                                parent ? 100 : 400, parent, nullptr, wc.hInstance, nullptr);
  if (!window) return 1;
  if (!parent) {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
  }
  SetTimer(window, 1, 60'000, nullptr);
  std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
