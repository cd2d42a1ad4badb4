/*
 * Carries out the tiler's window queries and moves through Win32 calls. The thread DPI switch and
 * the compositor's frame query are looked up at run time, so their absence leaves a null pointer
 * that the methods check. aware() hands out a scope that the tiler must hold while it reads and
 * sets rectangles, or coordinates may come back scaled for the thread's DPI context.
 */
#include "app/runtime/win/win32_windows.hpp"

#include <cstdint>

#include "base/os_windows.hpp"

namespace corvane::platform::win {

namespace {

using window_tile::Hwnd;
using window_tile::Rect;

constexpr UINT kGaRoot = 2;                // GA_ROOT
constexpr DWORD kExtendedFrameBounds = 9;  // DWMWA_EXTENDED_FRAME_BOUNDS
constexpr DWORD kNearestMonitor = 2;       // MONITOR_DEFAULTTONEAREST
constexpr UINT kMoveFlags =
    0x0004 | 0x0010 | 0x0200;  // no z-order, no activation, no owner z-order
// A predefined pseudo-handle value, const because a reinterpret_cast cannot appear in a constant
// expression.
const auto kPerMonitorV2 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<std::intptr_t>(-4));

HWND to_hwnd(Hwnd h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }

// Turns edges into origin and size: left 100, top 50, right 900, bottom 650 becomes 800 by 600 at
// (100, 50).
Rect to_rect(const RECT& r) {
  return {static_cast<double>(r.left), static_cast<double>(r.top),
          static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top)};
}

// A function of a loaded module, or nullptr.
template <class Fn>
Fn function(HMODULE module, const char* name) {
  if (!module) return nullptr;
  // Through the generic function type, which the cast-function-type check accepts.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

DpiScope::DpiScope(SetDpiContext set) : set_(set) {
  // The awareness belongs to the calling thread, so the scope has to be destroyed on the thread
  // that created it.
  if (set_) previous_ = set_(kPerMonitorV2);
}

DpiScope::~DpiScope() {
  if (set_ && previous_) set_(previous_);
}

// Members initialize in declaration order, so both modules are loaded before the lookups that use
// them. A module that failed to load gives a null function pointer.
Win32Windows::Win32Windows()
    : user32_(LoadLibraryW(L"user32.dll")),
      dwmapi_(LoadLibraryW(L"dwmapi.dll")),
      set_dpi_(function<SetDpiContext>(user32_, "SetThreadDpiAwarenessContext")),
      frame_bounds_(function<FrameBounds>(dwmapi_, "DwmGetWindowAttribute")) {}

Win32Windows::~Win32Windows() {
  if (dwmapi_) FreeLibrary(dwmapi_);
  if (user32_) FreeLibrary(user32_);
}

Hwnd Win32Windows::root(Hwnd h) {
  return reinterpret_cast<std::uintptr_t>(GetAncestor(to_hwnd(h), kGaRoot));
}

std::string Win32Windows::class_name(Hwnd h) {
  wchar_t name[256];
  // The result is the length without the terminator, and 0 on failure, which becomes an empty
  // name.
  const int n = GetClassNameW(to_hwnd(h), name, 256);
  return n > 0 ? os::narrow(std::wstring_view(name, static_cast<std::size_t>(n))) : std::string();
}

std::uint32_t Win32Windows::pid(Hwnd h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(to_hwnd(h), &pid);
  return pid;
}

std::uint32_t Win32Windows::own_pid() { return GetCurrentProcessId(); }

bool Win32Windows::is_iconic(Hwnd h) { return IsIconic(to_hwnd(h)) != 0; }

bool Win32Windows::is_zoomed(Hwnd h) { return IsZoomed(to_hwnd(h)) != 0; }

void Win32Windows::show(Hwnd h, window_tile::Show cmd) {
  // ShowWindow returns whether the window was visible before, not whether the command worked, so
  // there is no result to pass on.
  ShowWindow(to_hwnd(h), static_cast<int>(cmd));
}

std::optional<Rect> Win32Windows::window_rect(Hwnd h) {
  // This is the outer rectangle, which can include invisible resize borders; frame_rect gives the
  // visible edge.
  RECT r;
  if (!GetWindowRect(to_hwnd(h), &r)) return std::nullopt;
  return to_rect(r);
}

std::optional<Rect> Win32Windows::frame_rect(Hwnd h) {
  if (!frame_bounds_) return std::nullopt;
  RECT r;
  if (frame_bounds_(to_hwnd(h), kExtendedFrameBounds, &r, sizeof r) != 0) return std::nullopt;
  return to_rect(r);
}

std::optional<Rect> Win32Windows::work_area(Hwnd h) {
  HMONITOR monitor = MonitorFromWindow(to_hwnd(h), kNearestMonitor);
  if (!monitor) return std::nullopt;
  MONITORINFO info{};
  // GetMonitorInfoW rejects a structure whose size is not filled in first.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return to_rect(info.rcWork);
}

bool Win32Windows::move(Hwnd h, const Rect& r) {
  // The casts drop fractions, so callers should pass whole pixels, as the tiler's integer split
  // does. The null insert-after window is ignored because the flags keep the z-order.
  return SetWindowPos(to_hwnd(h), nullptr, static_cast<int>(r.x), static_cast<int>(r.y),
                      static_cast<int>(r.w), static_cast<int>(r.h), kMoveFlags) != 0;
}

std::unique_ptr<window_tile::WindowsAdapter::Scope> Win32Windows::aware() {
  return std::make_unique<DpiScope>(set_dpi_);
}

}  // namespace corvane::platform::win
