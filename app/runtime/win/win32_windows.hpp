#pragma once
// The window operations of the Windows tiler on the running system, in physical pixels.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "app/runtime/window_tile.hpp"

namespace corvane::platform::win {

// SetThreadDpiAwarenessContext's type.
using SetDpiContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);

// Per-monitor-v2 DPI awareness for the calling thread while the scope lives. The previous
// context comes back when the switch returned one; a system that refuses the switch (or lacks
// the function, set == nullptr) is left as it is.
class DpiScope final : public window_tile::WindowsAdapter::Scope {
 public:
  explicit DpiScope(SetDpiContext set);
  ~DpiScope() override;
  DpiScope(const DpiScope&) = delete;
  DpiScope& operator=(const DpiScope&) = delete;

 private:
  SetDpiContext set_;
  DPI_AWARENESS_CONTEXT previous_ = nullptr;
};

class Win32Windows final : public window_tile::WindowsAdapter {
 public:
  // Loads user32, and dwmapi when the system has it.
  Win32Windows();
  ~Win32Windows() override;
  Win32Windows(const Win32Windows&) = delete;
  Win32Windows& operator=(const Win32Windows&) = delete;

  window_tile::Hwnd root(window_tile::Hwnd h) override;
  std::string class_name(window_tile::Hwnd h) override;
  std::uint32_t pid(window_tile::Hwnd h) override;
  std::uint32_t own_pid() override;
  bool is_iconic(window_tile::Hwnd h) override;
  bool is_zoomed(window_tile::Hwnd h) override;
  void show(window_tile::Hwnd h, window_tile::Show cmd) override;
  std::optional<window_tile::Rect> window_rect(window_tile::Hwnd h) override;
  // None without dwmapi or when the compositor gives no frame.
  std::optional<window_tile::Rect> frame_rect(window_tile::Hwnd h) override;
  std::optional<window_tile::Rect> work_area(window_tile::Hwnd h) override;
  bool move(window_tile::Hwnd h, const window_tile::Rect& r) override;
  std::unique_ptr<Scope> aware() override;

 private:
  using FrameBounds = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);

  HMODULE user32_ = nullptr;
  HMODULE dwmapi_ = nullptr;
  SetDpiContext set_dpi_ = nullptr;
  FrameBounds frame_bounds_ = nullptr;
};

}  // namespace corvane::platform::win
