// Corvane-Windows: one copy per session; it installs the release, starts the service from it,
// and lives as a hidden window with a notification icon until the user or the service ends it.
// With --uninstall it removes what the copies left on this computer instead.

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/os.hpp"
#include "base/os_windows.hpp"
#include "launcher/release.hpp"
#include "launcher/rules.hpp"
#include "launcher/service.hpp"
#include "launcher/texts.hpp"
#include "launcher/tray.hpp"

namespace corvane::launcher {

void showError(std::string_view message) {
  MessageBoxW(nullptr, os::widen(message).c_str(), os::widen(text::kTitle).c_str(), MB_ICONERROR);
}

namespace {

constexpr wchar_t kWindowClass[] = L"Corvane.Office.Settings.Window.1";
constexpr wchar_t kTitle[] = L"Corvane";
constexpr UINT kIconMessage = 0x8001;
constexpr UINT kShowSettingsMessage = 0x8002;
constexpr UINT kServiceEndedMessage = 0x8003;

void writeError(std::string_view message) {
  std::string line = std::string(message) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

// The support log in %LocalAppData%\Corvane\Logs, handed to the service through RM40_LOG. A log
// that cannot be made leaves everything else as it is.
void startLog(Mode mode) {
  std::string base = os::env("LocalAppData").value_or("");
  if (mode == Mode::self_test || base.empty()) return;
  std::string folder = os::join(os::join(base, "Corvane"), "Logs");
  try {
    os::make_dirs(folder);
  } catch (const Error&) {
    return;
  }
  std::string path = os::join(folder, "corvane.log");
  SetEnvironmentVariableW(L"RM40_LOG", os::widen(path).c_str());
  log::start(path, "corvane-windows");
}

std::string_view resource(const wchar_t* name) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = found ? LoadResource(self, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {};
  return {static_cast<const char*>(bytes), SizeofResource(self, found)};
}

std::vector<std::string> arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(os::narrow(argv[i]));
  LocalFree(argv);
  return out;
}

struct Mutex {
  HANDLE h = nullptr;
  ~Mutex() {
    if (h) CloseHandle(h);
  }
};

// The self-test's throw-away base, removed with the run.
struct ScratchBase {
  std::string path;
  ~ScratchBase() {
    if (!path.empty()) removeTree(path);
  }
};

// --- The hidden window and the notification icon --------------------------------------------
// The tray's menu and the settings page opener attach here: kIconMessage and
// kShowSettingsMessage are routed to them.

struct Tray {
  UINT taskbar_created = 0;
  NOTIFYICONDATAW icon{};
  HWND window = nullptr;
  std::string url;  // the settings page, kept for the whole run
};
Tray tray;

LRESULT CALLBACK dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == tray.taskbar_created && tray.icon.hWnd == window) {
    Shell_NotifyIconW(NIM_ADD, &tray.icon);
    return 0;
  }
  switch (message) {
    case WM_DESTROY:
      Shell_NotifyIconW(NIM_DELETE, &tray.icon);
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case kIconMessage:
      onIcon(window, lparam, tray.url);
      return 0;
    case kShowSettingsMessage:
      showSettings(tray.url);
      return 0;
    case kServiceEndedMessage:
      if (wparam != 0) showError(text::kServiceEnded);
      DestroyWindow(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND createTray() {
  tray.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  HINSTANCE self = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(self, MAKEINTRESOURCEW(1));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = dispatch;
  window_class.hInstance = self;
  window_class.hIcon = icon;
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class)) throw Error(std::string(text::kNoWindowClass));
  HWND window =
      CreateWindowExW(0, kWindowClass, kTitle, 0, 0, 0, 0, 0, nullptr, nullptr, self, nullptr);
  if (!window) throw Error(std::string(text::kNoWindow));
  tray.window = window;
  tray.icon.cbSize = sizeof tray.icon;
  tray.icon.hWnd = window;
  tray.icon.uID = 1;
  tray.icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  tray.icon.uCallbackMessage = kIconMessage;
  tray.icon.hIcon = icon;
  // At most 127 units, so that the terminator fits.
  wcsncpy(tray.icon.szTip, os::widen(text::kTip).c_str(), 127);
  if (!Shell_NotifyIconW(NIM_ADD, &tray.icon)) {
    DestroyWindow(window);
    // Its WM_DESTROY posted the quit message, which would close the failure's message box at once.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    throw Error(std::string(text::kNoIcon));
  }
  return window;
}

// Windows lists the launcher among the programs a user can remove; the entry follows the
// executable when it moves. A failure only costs the entry until the next start.
void registerEntry(const std::string& release) {
  std::optional<std::string> executable = autoStartSystem().executable();
  if (!executable) return;
  refreshEntry(uninstallEntry(*executable, sizeKib({*executable, release})), entrySystem());
}

void messageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// --- The start-up sequence ---------------------------------------------------------------------

void run(Mode mode) {
  startLog(mode);
  Mutex mutex;
  SetLastError(0);
  mutex.h = CreateMutexW(nullptr, FALSE, mutexName(mode).c_str());
  if (!mutex.h) throw Error(std::string(text::kNoSession));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (mode == Mode::background) return;
    if (mode == Mode::self_test) throw Error(std::string(text::kChecking));
    for (int attempt = 0; attempt < 150; ++attempt) {
      if (HWND running = FindWindowW(kWindowClass, nullptr)) {
        PostMessageW(running, kShowSettingsMessage, 0, 0);
        log::write("handed over to the running copy");
        return;
      }
      Sleep(100);
    }
    throw Error(std::string(text::kStillStarting));
  }

  std::string base = os::env("LocalAppData").value_or("");
  if (base.empty()) throw Error(std::string(text::kNoLocalAppData));
  ScratchBase scratch;
  if (mode == Mode::self_test) base = scratch.path = makeUniqueDirectory(base, "Corvane-Test");

  Payload payload{resource(L"PAYLOAD"), resource(L"PAYLOAD_MANIFEST"), resource(L"PAYLOAD_DIGEST")};
  std::string service = install(base, payload);
  std::string release = os::parent(os::parent(service));

  if (mode == Mode::self_test) {
    if (std::optional<std::string> failure = runSelfTest(service, selfTestArguments(), release))
      throw Error(*failure);
    return;
  }

  Service child(service, serviceArguments(static_cast<long>(GetCurrentProcessId())), release);
  tray.url = child.url();
  HWND window = createTray();
  if (mode != Mode::background) showSettings(tray.url);
  child.watch(
      [window](bool failed) { PostMessageW(window, kServiceEndedMessage, failed ? 1 : 0, 0); });
  // After the page has opened, so that the start is not slower for it.
  registerEntry(release);
  messageLoop();
}

// --- Removing Corvane --------------------------------------------------------------------------

// Takes the session's mutex once no other copy holds it: a running copy is asked to exit as
// its menu's exit item would (its service stops with it), and one still starting is asked as
// soon as its window exists. False when the session stays held.
bool endRunningCopy(Mutex& mutex) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    SetLastError(0);
    mutex.h = CreateMutexW(nullptr, FALSE, mutexName(Mode::uninstall).c_str());
    if (!mutex.h) throw Error(std::string(text::kNoSession));
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    // The mutex lives while any handle is open, ours too.
    CloseHandle(std::exchange(mutex.h, nullptr));
    if (HWND running = FindWindowW(kWindowClass, nullptr)) PostMessageW(running, WM_CLOSE, 0, 0);
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(100);
  }
}

// Asks unless told not to, ends a running copy, removes. Exit code 0 when all is gone. Asked
// ones answer in boxes; with --yes, which scripts use, failures go to standard error.
int uninstall(const std::vector<std::string>& arguments) {
  UninstallOptions options = uninstallOptions(arguments);
  std::wstring caption = os::widen(text::kTitle);
  if (options.ask) {
    std::string_view question = options.purge ? text::kPurgeQuestion : text::kUninstallQuestion;
    if (MessageBoxW(nullptr, os::widen(question).c_str(), caption.c_str(),
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
      return 1;
  }
  std::optional<std::string> failure;
  try {
    Mutex mutex;
    if (!endRunningCopy(mutex))
      failure = std::string(text::kStillRunning);
    else
      failure = removeCorvane(options, uninstallSystem());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    if (options.ask)
      showError(*failure);
    else
      writeError(*failure);
    return 1;
  }
  if (options.ask)
    MessageBoxW(nullptr, os::widen(text::kUninstalled).c_str(), caption.c_str(),
                MB_ICONINFORMATION);
  return 0;
}

}  // namespace
}  // namespace corvane::launcher

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace corvane::launcher;
  std::vector<std::string> given = arguments();
  Mode mode = launchMode(given);
  if (mode == Mode::uninstall) return uninstall(given);
  std::string failure;
  struct StopLog {
    ~StopLog() { corvane::log::stop(); }
  } stop_log;
  try {
    run(mode);
    return 0;
  } catch (const std::exception& e) {
    failure = e.what();
    corvane::log::write("failed: " + failure);
  }
  if (mode == Mode::self_test)
    writeError(failure);
  else
    showError(failure);
  return 1;
}
