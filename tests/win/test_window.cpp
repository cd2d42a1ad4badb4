// A window in a process of its own for the Windows layer's tests: registers the window class
// named on the command line (default "CorvaneTestWindow"), shows one top-level window of it,
// brings it to the front and prints its handle on a line. It ends when the window is closed,
// and on its own after a minute so that a failed test leaves nothing behind.

#include <windows.h>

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
  HWND window = CreateWindowExW(0, name.c_str(), L"Corvane test window", WS_OVERLAPPEDWINDOW, 100,
                                120, 500, 400, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetTimer(window, 1, 60'000, nullptr);
  std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
