// The built Corvane-Windows.exe from the outside, under Wine and Xvfb, with the real service in
// its payload. This process plays the shell: it owns the Shell_TrayWnd window that
// Shell_NotifyIconW talks to, broadcasts TaskbarCreated, clicks the icon by posting its callback
// message, picks menu items with the keyboard, reads and closes message boxes, and keeps
// screenshots of the menu and the boxes for a person to look at. Fake browsers and a fake reg.exe
// (fake_program.exe) record the command lines they are started with.

#include <windows.h>

#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/os_windows.hpp"
#include "base/process.hpp"

namespace corvane::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr UINT kIconMessage = 0x8001;
const std::wstring kTip = L"Corvane v1.0 \u00b7 \u70b9\u51fb\u6253\u5f00\u8bbe\u7f6e";
const std::string kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kEntryKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";

std::string required(const char* name) {
  const char* value = std::getenv(name);
  if (!value) ADD_FAILURE() << name << " is not set";
  return value ? value : "";
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<std::wstring> splitCommandLine(const std::wstring& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(argv, argv + count);
  LocalFree(argv);
  return out;
}

// --- The shell ------------------------------------------------------------------------------

// What Shell_NotifyIconW sent. Wine's shell32 sends WM_COPYDATA to the Shell_TrayWnd window
// with the NIM_* code as dwData and its own record, which begins with the window (32 bits),
// the icon id, the flags, the callback message and the 128-unit tip.
struct IconCall {
  DWORD command = 0;
  HWND window = nullptr;
  UINT id = 0, flags = 0, callback = 0;
  std::wstring tip;
};

class FakeShell {
 public:
  FakeShell() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return window_ != nullptr; });
  }
  ~FakeShell() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  void refuseAdd() { accept_add_ = false; }

  std::vector<IconCall> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::size_t count(DWORD command) {
    std::size_t n = 0;
    for (const IconCall& c : calls())
      if (c.command == command) ++n;
    return n;
  }
  bool waitFor(DWORD command, std::size_t n, std::chrono::milliseconds limit = 60s) {
    return waitUntil([&] { return count(command) >= n; }, limit);
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<FakeShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && self) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      IconCall call;
      call.command = static_cast<DWORD>(data->dwData);
      if (data->cbData >= 16 + 128 * sizeof(wchar_t)) {
        const auto* bytes = static_cast<const unsigned char*>(data->lpData);
        LONG handle = 0;
        memcpy(&handle, bytes, 4);
        call.window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(handle));
        memcpy(&call.id, bytes + 4, 4);
        memcpy(&call.flags, bytes + 8, 4);
        memcpy(&call.callback, bytes + 12, 4);
        wchar_t tip[128];
        memcpy(tip, bytes + 16, sizeof tip);
        tip[127] = 0;
        call.tip = tip;
      }
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->calls_.push_back(call);
      }
      return call.command == NIM_ADD ? self->accept_add_.load() : TRUE;
    }
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void run() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Shell_TrayWnd";
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, L"Shell_TrayWnd", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Shell_NotifyIconW takes the first Shell_TrayWnd in the z-order: ours, not Wine's own.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = window;
    }
    changed_.notify_all();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    UnregisterClassW(L"Shell_TrayWnd", window_class.hInstance);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  HWND window_ = nullptr;
  std::vector<IconCall> calls_;
  std::atomic<bool> accept_add_{true};
};

// --- Windows of other processes ---------------------------------------------------------------

DWORD processOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

// The first visible top-level window of that class in process pid.
HWND windowOf(DWORD pid, const wchar_t* class_name, bool visible = true) {
  struct Search {
    DWORD pid;
    const wchar_t* class_name;
    bool visible;
    HWND found;
  } search{pid, class_name, visible, nullptr};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (processOf(window) == s->pid && wcscmp(name, s->class_name) == 0 &&
            (!s->visible || IsWindowVisible(window))) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring textOf(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

// The whole screen as a 32-bit BMP in CORVANE_SCREENS, for a person to look at.
void screenshot(const std::string& name) {
  const char* folder = std::getenv("CORVANE_SCREENS");
  if (!folder) return;
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  std::vector<char> pixels(static_cast<std::size_t>(width) * height * 4);
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
            reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  fs::create_directories(folder);
  std::ofstream out(fs::path(folder) / (name + ".bmp"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// The child processes of pid whose executable has that name.
std::vector<DWORD> childrenOf(DWORD pid, const wchar_t* exe) {
  std::vector<DWORD> out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == pid && _wcsicmp(entry.szExeFile, exe) == 0)
      out.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return out;
}

bool anyProcessNamed(const wchar_t* exe) {
  bool found = false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (_wcsicmp(entry.szExeFile, exe) == 0) found = true;
  CloseHandle(snapshot);
  return found;
}

// --- reg.exe, run by the test itself -----------------------------------------------------------

struct RegResult {
  int code = -1;
  std::string output;
};

RegResult reg(const std::vector<std::string>& arguments) {
  os::Process process("C:\\windows\\system32\\reg.exe", arguments, {.pipe_input = false});
  RegResult result;
  for (os::Line line = process.read_line(); line.kind != os::Line::Kind::end;
       line = process.read_line())
    result.output += line.text + "\n";
  result.code = process.wait().value_or(-1);
  return result;
}

// The data of the Run value "Corvane", or nothing when there is none.
std::optional<std::string> runValue() {
  RegResult r = reg({"query", kRunKey, "/v", "Corvane"});
  if (r.code != 0) return std::nullopt;
  std::size_t at = r.output.find("REG_SZ");
  if (at == std::string::npos) return "";
  std::string data = r.output.substr(r.output.find_first_not_of(' ', at + 6));
  return data.substr(0, data.find_first_of("\r\n"));
}

// --- One sandbox per test: a cache folder, program roots, the launcher's copy ------------------

class LauncherTest : public ::testing::Test {
 protected:
  // Wine's fonts have no Chinese glyphs: the menu and the message boxes (Tahoma) borrow them
  // from WenQuanYi Micro Hei (fonts-wqy-microhei), read by every process as it starts.
  static void SetUpTestSuite() {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcscpy(wanted.lfFaceName, L"WenQuanYi Micro Hei");
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found_it) -> int {
          *reinterpret_cast<bool*>(found_it) = true;
          return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(found) << "Wine finds no WenQuanYi Micro Hei (fonts-wqy-microhei)";
    for (const char* face : {"Tahoma", "Microsoft Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2"})
      ASSERT_EQ(
          reg({"add", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink",
               "/v", face, "/t", "REG_MULTI_SZ", "/d", "wqy-microhei.ttc,WenQuanYi Micro Hei",
               "/f"})
              .code,
          0);
  }

  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvane-tray-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "cache");
    fs::create_directories(root_ / "x86");
    fs::create_directories(root_ / "programs");
    // A folder with a blank in its name, as under Program Files.
    fs::create_directories(root_ / "Corvane App");
    launcher_ = root_ / "Corvane App" / "Corvane-Windows.exe";
    fs::copy_file(required("CORVANE_LAUNCHER"), launcher_);
    log_ = root_ / "log.txt";
    env_ = {{L"LocalAppData", (root_ / "cache").wstring()},
            {L"ProgramFiles(x86)", (root_ / "x86").wstring()},
            {L"ProgramFiles", (root_ / "programs").wstring()},
            {L"APPDATA", (root_ / "roaming").wstring()},
            {L"CORVANE_FAKE_LOG", log_.wstring()}};
    reg({"delete", kEntryKey, "/f"});
  }

  void TearDown() override {
    for (PROCESS_INFORMATION& p : started_) {
      if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) {
        for (DWORD child : childrenOf(p.dwProcessId, L"corvane-service.exe"))
          if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, child)) {
            TerminateProcess(h, 1);
            CloseHandle(h);
          }
        TerminateProcess(p.hProcess, 1);
        ADD_FAILURE() << "a launcher was still running";
      }
      CloseHandle(p.hProcess);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    reg({"delete", kEntryKey, "/f"});
  }

  void placeBrowser(const fs::path& program) {
    fs::create_directories(program.parent_path());
    fs::copy_file(required("CORVANE_FAKE_PROGRAM"), program);
  }

  // Starts the launcher (the sandbox's copy unless another is given) with the sandbox's
  // environment; returns its index in started_.
  std::size_t start(const std::wstring& argument = L"", const fs::path& copy = {}) {
    const fs::path& exe = copy.empty() ? launcher_ : copy;
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
        [](const std::wstring& a, const std::wstring& b) {
          return _wcsicmp(a.c_str(), b.c_str()) < 0;
        });
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      std::size_t equals = entry.find(L'=', 1);
      if (equals != std::wstring::npos) vars[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : env_) vars[name] = value;
    std::wstring block;
    for (const auto& [name, value] : vars) block += name + L"=" + value + L'\0';
    block += L'\0';

    std::wstring line = L"\"" + exe.wstring() + L"\"";
    if (!argument.empty()) line += L" " + argument;
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION p{};
    EXPECT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, block.data(), root_.c_str(), &info, &p))
        << "error " << GetLastError() << " starting " << exe.string();
    CloseHandle(p.hThread);
    started_.push_back(p);
    return started_.size() - 1;
  }

  DWORD pid(std::size_t which = 0) const { return started_[which].dwProcessId; }

  // The launcher's exit code once it has ended within limit.
  std::optional<DWORD> exitCode(std::size_t which, std::chrono::milliseconds limit) {
    if (WaitForSingleObject(started_[which].hProcess, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(started_[which].hProcess, &code);
    return code;
  }

  HWND hiddenWindow() { return windowOf(pid(), L"Corvane.Office.Settings.Window.1", false); }

  std::vector<std::wstring> logLines() {
    std::vector<std::wstring> out;
    std::ifstream in(log_, std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(os::widen(line));
    return out;
  }
  bool waitForLines(std::size_t n) {
    return waitUntil([&] { return logLines().size() >= n; }, 30s);
  }

  // Lets the launcher paint window before a screenshot: its paint messages are sent now, and the
  // wait ends once its thread idles in its message loop again.
  void settle(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    for (const PROCESS_INFORMATION& p : started_)
      if (p.dwProcessId == processOf(window)) WaitForInputIdle(p.hProcess, 2000);
  }

  // Right-clicks the icon (or sends what else opens the menu), waits for the menu, keeps a
  // screenshot and picks an item with the keyboard: the keys are posted to the menu's window, whose
  // thread runs the menu loop.
  void pickFromMenu(const std::vector<WPARAM>& keys, const std::string& shot = "",
                    LPARAM mouse = WM_RBUTTONUP) {
    ASSERT_TRUE(PostMessageW(hiddenWindow(), kIconMessage, 1, mouse));
    HWND menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = windowOf(pid(), L"#32768")) != nullptr; }, 30s));
    if (!shot.empty()) {
      settle(menu);
      screenshot(shot);
    }
    for (WPARAM key : keys) PostMessageW(menu, WM_KEYDOWN, key, 0);
    PostMessageW(menu, WM_CHAR, L'\r', 0);
  }

  // Waits for the message box of launcher which, checks its caption, keeps a screenshot,
  // presses the button and returns its text.
  std::wstring answerBox(const std::string& shot, WPARAM button = IDOK, std::size_t which = 0) {
    HWND box = nullptr;
    if (!waitUntil([&] { return (box = windowOf(pid(which), L"#32770")) != nullptr; }, 30s)) {
      screenshot(shot + "-missing");
      std::optional<DWORD> code = exitCode(which, 0ms);
      return code ? L"(no message box; the launcher ended with " + std::to_wstring(*code) + L")"
                  : L"(no message box)";
    }
    EXPECT_EQ(textOf(box), L"Corvane");
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    settle(box);
    screenshot(shot);
    PostMessageW(box, WM_COMMAND, button, 0);
    // The next box of the same launcher must not be taken for this one.
    waitUntil([&] { return !IsWindow(box); }, 10s);
    return text;
  }

  fs::path root_, launcher_, log_;
  std::map<std::wstring, std::wstring> env_;
  std::vector<PROCESS_INFORMATION> started_;
};

const std::wstring kEdge = L"Microsoft\\Edge\\Application\\msedge.exe";
const std::wstring kChrome = L"Google\\Chrome\\Application\\chrome.exe";

// The app window's switches after the browser's own path; the URL is the service's.
void expectAppWindow(const std::wstring& line, const fs::path& browser, const fs::path& cache) {
  std::vector<std::wstring> args = splitCommandLine(line);
  ASSERT_EQ(args.size(), 6u) << os::narrow(line);
  EXPECT_EQ(args[0], browser.wstring());
  EXPECT_EQ(args[1].rfind(L"--app=http://127.0.0.1:", 0), 0u) << os::narrow(args[1]);
  EXPECT_NE(args[1].find(L"/#"), std::wstring::npos) << "the token travels in the fragment";
  EXPECT_EQ(args[2], L"--user-data-dir=" + (cache / "Corvane" / "Browser").wstring());
  EXPECT_EQ(args[3], L"--no-first-run");
  EXPECT_EQ(args[4], L"--no-default-browser-check");
  EXPECT_EQ(args[5], L"--window-size=1240,810");
}

TEST_F(LauncherTest, IconSettingsPageAndSecondStarts) {
  FakeShell shell;
  // Edge under ProgramFiles(x86) and Chrome under ProgramFiles: Edge is used.
  fs::path edge = root_ / "x86" / kEdge, chrome = root_ / "programs" / kChrome;
  placeBrowser(edge);
  placeBrowser(chrome);
  start();

  // The icon, with its window, id, flags, callback and tip.
  ASSERT_TRUE(shell.waitFor(NIM_ADD, 1));
  IconCall added = shell.calls().front();
  EXPECT_EQ(added.window, hiddenWindow());
  EXPECT_EQ(added.id, 1u);
  EXPECT_EQ(added.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(added.callback, kIconMessage);
  EXPECT_EQ(added.tip, kTip);
  EXPECT_EQ(textOf(hiddenWindow()), L"Corvane");
  EXPECT_FALSE(IsWindowVisible(hiddenWindow()));

  // A normal start opens the settings page in Edge as an app window.
  ASSERT_TRUE(waitForLines(1));
  expectAppWindow(logLines()[0], edge, root_ / "cache");

  // The shell restarts: the icon comes back, with the same tip.
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(shell.waitFor(NIM_ADD, 2));
  EXPECT_EQ(shell.calls().back().tip, kTip);
  EXPECT_EQ(shell.calls().back().window, hiddenWindow());

  // A second normal start hands over: the first copy opens the page again, identically.
  std::size_t second = start();
  EXPECT_EQ(exitCode(second, 30s), 0u);
  ASSERT_TRUE(waitForLines(2));
  EXPECT_EQ(logLines()[1], logLines()[0]);

  // A second background start gives way at once and asks for nothing.
  std::size_t quiet = start(L"--background");
  EXPECT_EQ(exitCode(quiet, 10s), 0u);
  // A left click on the icon opens the page; messages are handled in order, so once its
  // browser has written and every fake browser has ended, no other start can be pending.
  PostMessageW(hiddenWindow(), kIconMessage, 1, WM_LBUTTONUP);
  ASSERT_TRUE(waitForLines(3));
  ASSERT_TRUE(waitUntil([] { return !anyProcessNamed(L"msedge.exe"); }, 30s));
  EXPECT_EQ(logLines().size(), 3u);
  EXPECT_EQ(logLines()[2], logLines()[0]);
  // So does the menu's first item.
  pickFromMenu({VK_DOWN});
  ASSERT_TRUE(waitForLines(4));
  EXPECT_EQ(logLines()[3], logLines()[0]);

  // Exit from the menu (its last item): the icon goes, the service stops by its closed input
  // (exit code 0, not killed), the launcher ends with 0.
  std::vector<DWORD> services = childrenOf(pid(), L"corvane-service.exe");
  ASSERT_EQ(services.size(), 1u);
  HANDLE service = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, services[0]);
  ASSERT_NE(service, nullptr);
  pickFromMenu({VK_UP}, "menu");
  ASSERT_TRUE(shell.waitFor(NIM_DELETE, 1));
  EXPECT_EQ(WaitForSingleObject(service, 3000), WAIT_OBJECT_0) << "the service is still running";
  DWORD service_code = 99;
  GetExitCodeProcess(service, &service_code);
  CloseHandle(service);
  EXPECT_EQ(service_code, 0u);
  EXPECT_EQ(exitCode(0, 10s), 0u);
}

TEST_F(LauncherTest, ServiceFailureIsShownAndEndsTheLauncher) {
  FakeShell shell;
  placeBrowser(root_ / "x86" / kEdge);
  start(L"--background");
  ASSERT_TRUE(shell.waitFor(NIM_ADD, 1));
  std::vector<DWORD> services = childrenOf(pid(), L"corvane-service.exe");
  ASSERT_EQ(services.size(), 1u);
  HANDLE service = OpenProcess(PROCESS_TERMINATE, FALSE, services[0]);
  ASSERT_NE(service, nullptr);
  TerminateProcess(service, 7);  // the service crashes
  CloseHandle(service);
  EXPECT_EQ(answerBox("service-ended"),
            L"\u540e\u53f0\u670d\u52a1\u5df2\u9000\u51fa\u3002\u8bf7\u91cd\u65b0\u6253\u5f00 "
            L"Corvane\u3002");  // 后台服务已退出。请重新打开 Corvane。
  EXPECT_EQ(exitCode(0, 10s), 0u);
  EXPECT_EQ(shell.count(NIM_DELETE), 1u);
  // A background start opens no page.
  EXPECT_TRUE(logLines().empty());
}

TEST_F(LauncherTest, IconRefusedByTheShellFailsTheStart) {
  FakeShell shell;
  shell.refuseAdd();
  start(L"--background");
  EXPECT_EQ(
      answerBox("no-icon"),
      L"\u65e0\u6cd5\u521b\u5efa\u901a\u77e5\u533a\u57df\u56fe\u6807\u3002");  // 无法创建通知区域图标。
  EXPECT_EQ(exitCode(0, 10s), 1u);
}

TEST_F(LauncherTest, DefaultBrowserWhenNoAppBrowserIsInstalled) {
  // Wine's shell gives http URLs to winebrowser, which runs the programs listed here.
  // winebrowser runs them as Unix programs, without our environment: the log's Unix path goes
  // on the command line.
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  ASSERT_NE(unixName, nullptr);
  std::ofstream(log_).close();
  char* log = unixName(log_.c_str());
  ASSERT_NE(log, nullptr);
  std::string browser = required("CORVANE_FAKE_DEFAULT_BROWSER") + " " + log;
  HeapFree(GetProcessHeap(), 0, log);
  ASSERT_EQ(reg({"add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/t", "REG_SZ", "/d",
                 browser, "/f"})
                .code,
            0);
  FakeShell shell;
  // Chrome's folder exists, its program does not.
  fs::create_directories(root_ / "programs" / "Google" / "Chrome" / "Application");
  start();
  ASSERT_TRUE(waitForLines(1));
  std::wstring url = logLines()[0];
  EXPECT_EQ(url.rfind(L"http://127.0.0.1:", 0), 0u) << os::narrow(url);
  EXPECT_NE(url.find(L"/#"), std::wstring::npos) << "the fragment with the token is kept";
  pickFromMenu({VK_UP});
  EXPECT_EQ(exitCode(0, 10s), 0u);
  reg({"delete", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/f"});
}

TEST_F(LauncherTest, StartAtLoginThroughRegExe) {
  reg({"delete", kRunKey, "/v", "Corvane", "/f"});
  // Another tool wrote the value with other data: it counts as on.
  ASSERT_EQ(reg({"add", kRunKey, "/v", "Corvane", "/t", "REG_SZ", "/d", "other.exe", "/f"}).code,
            0);
  FakeShell shell;
  start(L"--background");
  ASSERT_TRUE(shell.waitFor(NIM_ADD, 1));

  // "登录时启动" is the second item: the first toggle deletes the value.
  pickFromMenu({VK_DOWN, VK_DOWN}, "menu-login-on");
  EXPECT_TRUE(waitUntil([] { return !runValue(); }, 30s));
  // The next one writes the quoted path with --background.
  pickFromMenu({VK_DOWN, VK_DOWN}, "menu-login-off");
  EXPECT_TRUE(waitUntil([] { return runValue().has_value(); }, 30s));
  EXPECT_EQ(runValue(), "\"" + launcher_.string() + "\" --background");
  // Read back on: the next toggle turns it off again (the menu opened by the context-menu key).
  pickFromMenu({VK_DOWN, VK_DOWN}, "", WM_CONTEXTMENU);
  EXPECT_TRUE(waitUntil([] { return !runValue(); }, 30s));

  pickFromMenu({VK_UP});
  EXPECT_EQ(exitCode(0, 10s), 0u);
}

// While it lives, nobody may write values under the Run key: reg.exe add fails there (Wine resets
// SystemRoot in every process it starts, so the launcher cannot be pointed at a fake reg.exe).
class ReadOnlyRunKey {
 public:
  ReadOnlyRunKey() {
    RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                  READ_CONTROL | WRITE_DAC, &key_);
    DWORD size = 0;
    RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &size);
    old_.resize(size);
    if (RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, old_.data(), &size) != ERROR_SUCCESS)
      old_.clear();
    PSECURITY_DESCRIPTOR denied = nullptr;
    // Everyone: setting values and creating keys denied, everything else allowed.
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x0006;;;WD)(A;;KA;;;WD)",
                                                         SDDL_REVISION_1, &denied, nullptr);
    applied_ = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, denied) == ERROR_SUCCESS;
    LocalFree(denied);
  }
  ~ReadOnlyRunKey() {
    if (!old_.empty()) RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, old_.data());
    RegCloseKey(key_);
  }
  bool applied() const { return applied_; }

 private:
  HKEY key_ = nullptr;
  std::vector<char> old_;
  bool applied_ = false;
};

TEST_F(LauncherTest, FailingRegExeIsShown) {
  reg({"delete", kRunKey, "/v", "Corvane", "/f"});
  ReadOnlyRunKey read_only;
  ASSERT_TRUE(read_only.applied());
  ASSERT_NE(reg({"add", kRunKey, "/v", "Probe", "/t", "REG_SZ", "/d", "x", "/f"}).code, 0)
      << "reg.exe can still write under the Run key";
  FakeShell shell;
  start(L"--background");
  ASSERT_TRUE(shell.waitFor(NIM_ADD, 1));
  pickFromMenu({VK_DOWN, VK_DOWN});
  EXPECT_EQ(answerBox("login-failed"),
            L"\u65e0\u6cd5\u4fee\u6539\u767b\u5f55\u542f\u52a8\u8bbe\u7f6e\uff0c\u8bf7\u68c0\u67e5"
            L"\u7528\u6237\u6743\u9650\u3002");  // 无法修改登录启动设置，请检查用户权限。
  EXPECT_FALSE(runValue());
  // The launcher keeps running after the failure.
  pickFromMenu({VK_UP});
  EXPECT_EQ(exitCode(0, 10s), 0u);
}

// --- Removing Corvane ---------------------------------------------------------------------------

// A value of the entry in Windows' list of programs, as text (a number in decimal).
std::optional<std::wstring> entryValue(const wchar_t* name) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
  DWORD type = 0, bytes = 0;
  wchar_t data[2048] = {};
  bytes = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, data,
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  if (type == REG_DWORD) {
    DWORD number = 0;
    memcpy(&number, data, sizeof number);
    return std::to_wstring(number);
  }
  return std::wstring(data);
}

const std::wstring kUninstallQuestion =
    L"\u8981\u4ece\u6b64\u7535\u8111\u79fb\u9664 Corvane "
    L"\u5417\uff1f\u952e\u4f4d\u8bbe\u7f6e\u4f1a\u4fdd\u7559\u3002";  // 要从此电脑移除 Corvane
                                                                      // 吗？键位设置会保留。
const std::wstring kPurgeQuestion =
    L"\u8981\u4ece\u6b64\u7535\u8111\u79fb\u9664 Corvane "
    L"\u548c\u952e\u4f4d\u8bbe\u7f6e\u5417\uff1f";  // 要从此电脑移除 Corvane 和键位设置吗？
const std::wstring kUninstalled =
    L"Corvane \u5df2\u4ece\u6b64\u7535\u8111\u79fb\u9664\u3002";  // Corvane 已从此电脑移除。

class UninstallTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    reg({"delete", kRunKey, "/v", "Corvane", "/f"});
    corvane_ = root_ / "cache" / "Corvane";
    document_ = root_ / "roaming" / "Corvane" / "layouts.json";
  }

  // Everything a start and some use leave: a release, the entry, the browser profile (the fake
  // browser makes it as a real one does), a log, start at login and a self-test's leftover.
  // Unless kept running, the copy then exits from its menu.
  void firstStart(FakeShell& shell, bool keep_running = false) {
    placeBrowser(root_ / "x86" / kEdge);
    start();
    ASSERT_TRUE(shell.waitFor(NIM_ADD, 1));
    ASSERT_TRUE(waitUntil([] { return entryValue(L"DisplayName").has_value(); }, 60s));
    ASSERT_TRUE(waitUntil([&] { return fs::is_directory(corvane_ / "Browser"); }, 30s));
    ASSERT_EQ(std::distance(fs::directory_iterator(corvane_ / "Releases"), {}), 1);
    release_ = fs::directory_iterator(corvane_ / "Releases")->path();
    fs::create_directories(corvane_ / "Logs");
    std::ofstream(corvane_ / "Logs" / "corvane.log") << "a line\n";
    pickFromMenu({VK_DOWN, VK_DOWN});
    ASSERT_TRUE(waitUntil([] { return runValue().has_value(); }, 30s));
    leftover_ = root_ / "cache" / "Corvane-Test0123456789ab";
    fs::create_directories(leftover_ / "Corvane" / "Releases");
    if (keep_running) return;
    pickFromMenu({VK_UP});
    ASSERT_EQ(exitCode(0, 10s), 0u);
  }

  // Stands in for the layout document, once no service will read it any more (a service would
  // refuse these bytes).
  void placeDocument() {
    fs::create_directories(document_.parent_path());
    std::ofstream(document_) << "{}";
  }

  void expectAllGone(bool document_kept = true) {
    EXPECT_FALSE(fs::exists(corvane_));
    EXPECT_FALSE(fs::exists(leftover_));
    EXPECT_EQ(fs::exists(document_), document_kept);
    EXPECT_FALSE(runValue().has_value());
    EXPECT_FALSE(entryValue(L"DisplayName").has_value());
    EXPECT_FALSE(entryValue(L"UninstallString").has_value());
  }

  fs::path corvane_, document_, release_, leftover_;
};

// The running copy is asked to exit as its menu would, its service stops by its closed input,
// then all of Corvane goes but the layout document.
TEST_F(UninstallTest, FirstStartsEntryAndARunningCopyEndedByTheUninstall) {
  FakeShell shell;
  ASSERT_NO_FATAL_FAILURE(firstStart(shell, true));
  const std::wstring exe = launcher_.wstring();
  EXPECT_EQ(entryValue(L"DisplayName"), L"Corvane");
  EXPECT_EQ(entryValue(L"DisplayVersion"), L"1.0.0");
  EXPECT_EQ(entryValue(L"Publisher"), L"Corvane");
  EXPECT_EQ(entryValue(L"DisplayIcon"), exe);
  EXPECT_EQ(entryValue(L"InstallLocation"), launcher_.parent_path().wstring());
  EXPECT_EQ(entryValue(L"UninstallString"), L"\"" + exe + L"\" --uninstall");
  EXPECT_EQ(entryValue(L"NoModify"), L"1");
  EXPECT_EQ(entryValue(L"NoRepair"), L"1");
  // The release and the launcher, in KiB.
  std::uintmax_t bytes = fs::file_size(launcher_);
  for (const auto& file : fs::recursive_directory_iterator(release_))
    if (file.is_regular_file()) bytes += file.file_size();
  EXPECT_EQ(entryValue(L"EstimatedSize"), std::to_wstring((bytes + 1023) / 1024));

  std::vector<DWORD> services = childrenOf(pid(), L"corvane-service.exe");
  ASSERT_EQ(services.size(), 1u);
  HANDLE service = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, services[0]);
  placeDocument();
  std::size_t remover = start(L"--uninstall --yes");
  EXPECT_EQ(exitCode(remover, 90s), 0u);
  EXPECT_EQ(exitCode(0, 10s), 0u) << "the running copy did not end normally";
  EXPECT_EQ(shell.count(NIM_DELETE), 1u);
  DWORD service_code = 99;
  EXPECT_EQ(WaitForSingleObject(service, 0), WAIT_OBJECT_0);
  GetExitCodeProcess(service, &service_code);
  CloseHandle(service);
  EXPECT_EQ(service_code, 0u) << "the service was killed, not stopped";
  expectAllGone();
}

TEST_F(UninstallTest, AskedFirstThenPurgedThenNothingLeft) {
  FakeShell shell;
  ASSERT_NO_FATAL_FAILURE(firstStart(shell));

  // The executable moved: its next start writes the entry again, naming where it is now.
  fs::path moved = root_ / "Moved" / "Corvane-Windows.exe";
  fs::create_directories(moved.parent_path());
  fs::rename(launcher_, moved);
  std::size_t at_new_place = start(L"--background", moved);
  const std::wstring command = L"\"" + moved.wstring() + L"\" --uninstall";
  EXPECT_TRUE(waitUntil([&] { return entryValue(L"UninstallString") == command; }, 60s));
  EXPECT_EQ(entryValue(L"InstallLocation"), moved.parent_path().wstring());
  ASSERT_TRUE(PostMessageW(windowOf(pid(at_new_place), L"Corvane.Office.Settings.Window.1", false),
                           WM_CLOSE, 0, 0));
  ASSERT_EQ(exitCode(at_new_place, 20s), 0u);
  fs::rename(moved, launcher_);
  placeDocument();

  // No: nothing is touched.
  std::size_t declined = start(L"--uninstall");
  EXPECT_EQ(answerBox("uninstall-question", IDNO, declined), kUninstallQuestion);
  EXPECT_EQ(exitCode(declined, 10s), 1u);
  EXPECT_TRUE(fs::is_directory(release_));
  EXPECT_TRUE(entryValue(L"DisplayName").has_value());
  EXPECT_TRUE(runValue().has_value());

  // Yes: all goes but the layout document, and the user is told.
  std::size_t asked = start(L"--uninstall");
  EXPECT_EQ(answerBox("uninstall-yes", IDYES, asked), kUninstallQuestion);
  EXPECT_EQ(answerBox("uninstalled", IDOK, asked), kUninstalled);
  EXPECT_EQ(exitCode(asked, 10s), 0u);
  expectAllGone();

  // With --purge the document goes too.
  std::size_t purge = start(L"--uninstall --purge");
  EXPECT_EQ(answerBox("uninstall-purge", IDYES, purge), kPurgeQuestion);
  EXPECT_EQ(answerBox("purged", IDOK, purge), kUninstalled);
  EXPECT_EQ(exitCode(purge, 10s), 0u);
  expectAllGone(false);
  EXPECT_FALSE(fs::exists(document_.parent_path()));

  // Nothing left: done at once.
  std::size_t again = start(L"--uninstall --yes");
  EXPECT_EQ(exitCode(again, 30s), 0u);
}

TEST_F(UninstallTest, AReleaseHeldOpenIsNamedAndTheRestGoes) {
  FakeShell shell;
  ASSERT_NO_FATAL_FAILURE(firstStart(shell));
  fs::path held_file = release_ / "runtime" / "corvane-service.exe";
  HANDLE held = CreateFileW(held_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  placeDocument();
  std::size_t remover = start(L"--uninstall");
  EXPECT_EQ(answerBox("uninstall-held-question", IDYES, remover), kUninstallQuestion);
  EXPECT_EQ(answerBox("uninstall-held", IDOK, remover),
            L"\u65e0\u6cd5\u79fb\u9664 " + held_file.wstring() + L"\uff1a" +
                os::widen(os::error_text(ERROR_SHARING_VIOLATION)));  // 无法移除 <path>：<reason>
  EXPECT_EQ(exitCode(remover, 10s), 1u);
  EXPECT_TRUE(fs::exists(held_file));
  EXPECT_FALSE(fs::exists(corvane_ / "Browser"));
  EXPECT_FALSE(fs::exists(corvane_ / "Logs"));
  EXPECT_FALSE(fs::exists(leftover_));
  EXPECT_FALSE(runValue().has_value());
  EXPECT_TRUE(entryValue(L"UninstallString").has_value()) << "listed until all is gone";

  CloseHandle(held);
  std::size_t again = start(L"--uninstall --yes");
  EXPECT_EQ(exitCode(again, 30s), 0u);
  expectAllGone();
}

TEST_F(LauncherTest, AnEmptyLocalAppDataFailsTheStart) {
  env_[L"LocalAppData"] = L"";
  start(L"--background");
  EXPECT_EQ(answerBox("no-local-app-data"), L"%LocalAppData% is not defined");
  EXPECT_EQ(exitCode(0, 10s), 1u);
}

}  // namespace
}  // namespace corvane::launcher
