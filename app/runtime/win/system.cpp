/*
 * Answers the input half's questions about windows and processes and injects its key events.
 * Window handles travel as 64-bit integers and become HWND again just before a call, so callers
 * need no Windows types. Failures are reported as 0 or an empty optional, not as exceptions of
 * this code. process() and own_integrity() share integrity_of, which makes their two levels
 * comparable.
 */
#include "app/runtime/win/system.hpp"

#include <windows.h>

#include <utility>
#include <vector>

#include "base/os_windows.hpp"

namespace corvane::platform::win {

// SendInput takes whole records whose union is as large as its mouse member; a size that counts
// only the keyboard member is refused on 64-bit Windows.
static_assert(sizeof(INPUT) == offsetof(INPUT, mi) + sizeof(MOUSEINPUT));
static_assert(sizeof(MOUSEINPUT) >= sizeof(KEYBDINPUT));

namespace {

constexpr DWORD kQueryLimited = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
constexpr DWORD kPathUnits = 32768;

HWND to_hwnd(std::uint64_t window) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

// Owns one kernel handle and closes it on every return path. Null means no handle, which fits
// OpenProcess; calls that signal failure with INVALID_HANDLE_VALUE would need another test.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Borrows the process handle and closes only the token it opens, so it also accepts the
// pseudo-handle from GetCurrentProcess.
std::optional<std::uint32_t> integrity_of(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  Handle token(raw);
  DWORD size = 0;
  // This call is expected to fail: it has no buffer and just reports the size needed, so the size
  // is tested instead of the result.
  GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size)) {
    return std::nullopt;
  }
  // The SID lies inside the buffer, which must stay alive and unresized until the level has been
  // read.
  PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  if (!sid || !IsValidSid(sid)) return std::nullopt;
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  if (count == 0) return std::nullopt;
  // The level is the last sub-authority: S-1-16-8192 has one, so index 0 yields 8192.
  return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count - 1u));
}

}  // namespace

std::uint64_t Win32System::foreground_window() {
  return reinterpret_cast<std::uintptr_t>(GetForegroundWindow());
}

std::uint32_t Win32System::window_pid(std::uint64_t window) {
  DWORD pid = 0;
  // A failed call leaves the variable untouched, so the initial 0 becomes the answer for an
  // invalid window.
  GetWindowThreadProcessId(to_hwnd(window), &pid);
  return pid;
}

std::optional<ProcessInfo> Win32System::process(std::uint32_t pid) {
  Handle process(OpenProcess(kQueryLimited, FALSE, pid));
  if (!process.get()) return std::nullopt;
  std::wstring path(kPathUnits, L'\0');
  // Goes in as the buffer's capacity and comes back as the path length without the terminator, to
  // which the string is then cut.
  DWORD units = kPathUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &units)) return std::nullopt;
  path.resize(units);
  // An unreadable token leaves just the integrity empty; the image path is still returned.
  return ProcessInfo{os::narrow(path), integrity_of(process.get())};
}

std::optional<std::uint32_t> Win32System::own_integrity() {
  return integrity_of(GetCurrentProcess());
}

std::uint32_t Win32System::hosted_pid(std::uint64_t window, std::uint32_t owner) {
  // The callback must be captureless to convert to a Windows function pointer, so its state
  // travels through the LPARAM. The enumeration finishes before this local goes away.
  std::pair<DWORD, DWORD> search{owner, 0};  // (frame's process, hosted process found)
  EnumChildWindows(
      to_hwnd(window),
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<std::pair<DWORD, DWORD>*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(child, &pid);
        // With owner 100 and children owned by 100 and 240, the first is skipped and the second
        // stops the search with 240.
        if (pid == 0 || pid == s->first) return TRUE;
        s->second = pid;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

std::size_t Win32System::send_input(std::span<const KeyEvent> events) {
  std::vector<INPUT> records(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    records[i].type = INPUT_KEYBOARD;
    records[i].ki.wVk = events[i].vk;
    records[i].ki.wScan = 0;
    records[i].ki.dwFlags = flags(events[i]);
    records[i].ki.time = 0;
    records[i].ki.dwExtraInfo = 0;
  }
  // Fewer than requested can be inserted; the count goes back unchanged so that the caller can
  // release keys left down.
  return SendInput(static_cast<UINT>(records.size()), records.data(), sizeof(INPUT));
}

}  // namespace corvane::platform::win
