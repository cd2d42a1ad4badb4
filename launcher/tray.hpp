#pragma once
// What the hidden window's procedure calls for the notification icon, its menu, the settings
// page and start at login, and the system behind removing Corvane. Windows only; all of it runs
// on the main thread.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "launcher/autostart.hpp"
#include "launcher/opener.hpp"
#include "launcher/uninstall.hpp"

namespace corvane::launcher {

// The launcher's message box for a failure: no owner, caption "Corvane", the error icon.
void showError(std::string_view text);

// The system behind the settings page opener and start at login.
OpenerSystem openerSystem();
AutoStartSystem autoStartSystem();
UninstallSystem uninstallSystem();
EntrySystem entrySystem();

// What the files at these paths take on disk together (folders with all they hold), in KiB.
unsigned long long sizeKib(const std::vector<std::string>& paths);

// Opens the settings page at url; a failure is shown and otherwise ignored.
void showSettings(const std::string& url);

// The icon's callback: mouse is the mouse message (the icon has no version set). A left click
// opens the page, a right click or the context-menu key shows the menu.
void onIcon(HWND window, LPARAM mouse, const std::string& url);

}  // namespace corvane::launcher
