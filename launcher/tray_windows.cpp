// The notification icon's menu and the actions behind it.

#include <optional>
#include <string>

#include "base/os_windows.hpp"
#include "launcher/texts.hpp"
#include "launcher/tray.hpp"

namespace corvane::launcher {
namespace {

enum MenuId : UINT { kMenuSettings = 1, kMenuExit = 2, kMenuAutoStart = 3 };

void toggleAutoStart() {
  if (std::optional<std::string> failure = toggleAuto(autoStartSystem())) showError(*failure);
}

void showMenu(HWND window, const std::string& url) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // The check mark is read anew each time, so a change made elsewhere shows.
  UINT autoStart = autoEnabled(autoStartSystem()) ? MF_CHECKED : MF_UNCHECKED;
  AppendMenuW(menu, MF_STRING, kMenuSettings, os::widen(text::kMenuSettings).c_str());
  AppendMenuW(menu, MF_STRING | autoStart, kMenuAutoStart, os::widen(text::kMenuAutoStart).c_str());
  AppendMenuW(menu, MF_STRING, kMenuExit, os::widen(text::kMenuExit).c_str());
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window);
  BOOL chosen =
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
  switch (chosen) {
    case kMenuSettings:
      showSettings(url);
      break;
    case kMenuAutoStart:
      toggleAutoStart();
      break;
    case kMenuExit:
      DestroyWindow(window);
      break;
    default:
      break;
  }
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

}  // namespace

void showSettings(const std::string& url) {
  if (std::optional<std::string> failure = openSettings(url, openerSystem())) showError(*failure);
}

void onIcon(HWND window, LPARAM mouse, const std::string& url) {
  switch (mouse) {
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP:
      showMenu(window, url);
      break;
    case WM_LBUTTONUP:
      showSettings(url);
      break;
    default:
      break;
  }
}

}  // namespace corvane::launcher
