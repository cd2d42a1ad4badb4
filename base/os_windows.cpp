/*
 * Carries out the OS layer with the wide-character Windows API, converting UTF-8 at the border
 * with widen and narrow. Failed file operations pass their GetLastError code to fail(), which
 * throws an IoError with the system's text, and Handle closes open files when a throw unwinds.
 * kind_of and store go through swappable steps guarded by one mutex and run outside it. store
 * writes and flushes a temporary file, closes it, and only then moves it over the target, retrying
 * while the target is held.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/os_internal.hpp"
#include "base/os_windows.hpp"
#include "base/text.hpp"

namespace corvane::os {

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted; the API rejects a length of zero, hence the early return for empty text.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  // Measured and then converted as in widen. The last two arguments must be null for UTF-8, which
  // allows no default character.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string error_text(unsigned long code, const std::vector<std::string>& values) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, which is why
  // a pointer to the pointer is passed and LocalFree is needed. IGNORE_INSERTS keeps markers such
  // as %1 in the text, since no arguments are given here; they go to text::fill_inserts together
  // with values.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n ? std::wstring(buf, n) : L"Windows error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
  std::string filled = text::fill_inserts(narrow(w), values);
  // Covers a message that has nothing left after trimming and filling, so an error never has an
  // empty text.
  return filled.empty() ? "Windows error " + std::to_string(code) : filled;
}

std::string_view platform() { return "win32"; }

std::optional<std::string> env(std::string_view name) {
  std::wstring wname = widen(name);
  // With no buffer the result counts the terminator, while the second call's result does not:
  // "abc" gives 4, then 3, and the resize drops the extra character. A variable that is set but
  // empty gives 1 here, so it is not taken for an unset one.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

std::string home() {
  if (auto p = env("USERPROFILE"); p && !p->empty()) return *p;
  auto drive = env("HOMEDRIVE"), path = env("HOMEPATH");
  // No separator is added: HOMEDRIVE is like "C:" and HOMEPATH starts with a backslash.
  if (drive && path) return *drive + *path;
  return "C:\\";
}

namespace {

[[noreturn]] void fail(DWORD code) { throw IoError(error_text(code)); }

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() { close(); }
  // May be called repeatedly: once the handle is gone it does nothing and returns true. store
  // calls it to learn whether closing failed, and again in its error path.
  bool close() {
    if (h == INVALID_HANDLE_VALUE) return true;
    return CloseHandle(std::exchange(h, INVALID_HANDLE_VALUE)) != 0;
  }
};

unsigned long move_step(const std::string& from, const std::string& to) {
  // WRITE_THROUGH makes the call return only when the move is on the disk, so store needs no
  // separate folder sync here.
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return GetLastError();
}

LookUp attributes_step(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return {GetLastError(), Kind::missing};
  bool file = !(a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_DEVICE);
  return {0, file ? Kind::file : Kind::other};
}

std::mutex step_lock;
ReplaceStep replace_step;
LookUpStep look_up_step;

unsigned long replace_once(const std::string& from, const std::string& to) {
  // Copied under the lock and run without it, so a step may itself swap steps, and the lock is not
  // held while the file is moved.
  ReplaceStep step;
  {
    std::lock_guard hold(step_lock);
    step = replace_step;
  }
  return step ? step(from, to) : move_step(from, to);
}

// A virus scanner or a reader that did not share delete access holds the old file for a moment:
// try again a few times before giving up.
unsigned long replace(const std::string& from, const std::string& to) {
  constexpr int kAttempts = 7;
  for (int attempt = 1;; ++attempt) {
    unsigned long code = replace_once(from, to);
    bool denied = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    // Errors other than the two "held" ones return at once, and the seventh attempt returns its
    // code without another sleep. The six pauses of 12, 24, 36, 48, 60 and 72 ms add up to 252 ms
    // at most.
    if (code == 0 || !denied || attempt == kAttempts) return code;
    Sleep(static_cast<DWORD>(12 * attempt));
  }
}

bool is_dir(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

char separator() { return '\\'; }

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '\\' && out.back() != '/') out += '\\';
  out += b;
  return out;
}

std::string parent(std::string_view path) {
  // Either slash separates: "C:\a/b" gives "C:\a".
  std::size_t at = path.find_last_of("\\/");
  if (at == std::string_view::npos) return "";
  // Keep the root of "C:\x" and "\x" a root.
  if (at == 0 || (at == 2 && path[1] == ':')) return std::string(path.substr(0, at + 1));
  return std::string(path.substr(0, at));
}

Kind kind_of(const std::string& path) {
  LookUpStep step;
  {
    std::lock_guard hold(step_lock);
    step = look_up_step;
  }
  LookUp found = step ? step(path) : attributes_step(path);
  // The first code means that the last name is missing, the second that a folder on the way to it
  // is.
  if (found.code == ERROR_FILE_NOT_FOUND || found.code == ERROR_PATH_NOT_FOUND)
    return Kind::missing;
  if (found.code != 0) fail(found.code);
  return found.kind;
}

std::string read_file(const std::string& path) {
  // Sharing delete access as well lets store move a new file over this one while it is being read;
  // without it the move would be refused until the reader closes.
  Handle f{CreateFileW(widen(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) fail(GetLastError());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

void make_dirs(const std::string& path) {
  if (path.empty()) return;
  std::wstring w = widen(path);
  if (is_dir(w)) return;
  std::string up = parent(path);
  // The parent of a root such as "C:\" is the root itself, so the comparison stops the recursion
  // there.
  if (!up.empty() && up != path) make_dirs(up);
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD code = GetLastError();
    // The same code is returned when a plain file has the name, so is_dir tells a folder just made
    // by another process from a real conflict.
    if (code != ERROR_ALREADY_EXISTS || !is_dir(w)) fail(code);
  }
}

void store(const std::string& path, std::string_view bytes, StoreOptions options) {
  // Shared by all threads of the process, so two stores at the same clock tick still get different
  // names; the process id separates processes.
  static std::atomic<unsigned> counter{0};
  std::string folder = parent(path);
  std::string tmp;
  Handle f;
  for (int tries = 0; f.h == INVALID_HANDLE_VALUE; ++tries) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Not derived from the document's name, so a name near the limit can still be stored.
    tmp = join(folder, ".corvane-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(now.QuadPart) + "-" + std::to_string(++counter) + ".tmp");
    // CREATE_NEW refuses an existing file, so another writer's temporary is never overwritten. The
    // share mode of 0 keeps others from opening this one while it is written.
    f.h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      // Only a name already taken is worth a new name; other failures, such as a missing folder,
      // are thrown at once.
      if (code != ERROR_FILE_EXISTS || tries >= 100) fail(code);
    }
  }
  std::wstring wtmp = widen(tmp);
  try {
    while (!bytes.empty()) {
      // WriteFile takes a 32-bit count, so the data goes out in pieces of at most 1 GiB: 2.5 GiB
      // takes at least three rounds.
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD n = 0;
      if (!WriteFile(f.h, bytes.data(), chunk, &n, nullptr)) fail(GetLastError());
      bytes.remove_prefix(n);
    }
    if (options.flush && !FlushFileBuffers(f.h)) fail(GetLastError());
    // Must come before the move: the handle shares nothing, so while open it would block the move
    // of its own file.
    if (!f.close()) fail(GetLastError());
    if (unsigned long code = replace(tmp, path)) fail(code);
  } catch (...) {
    // DeleteFileW would fail on a file still open without sharing, so the handle is closed first.
    f.close();
    DeleteFileW(wtmp.c_str());
    throw;
  }
}

ReplaceStep set_replace_step(ReplaceStep step) {
  std::lock_guard hold(step_lock);
  return std::exchange(replace_step, std::move(step));
}

LookUpStep set_look_up_step(LookUpStep step) {
  std::lock_guard hold(step_lock);
  return std::exchange(look_up_step, std::move(step));
}

void append(const std::string& path, std::string_view bytes) {
  // Append access without write access: every write goes to the end of the file. Wine does
  // not make that atomic between processes, so the write also holds a lock on the whole file
  // (which costs next to nothing on Windows itself).
  Handle f{CreateFileW(widen(path).c_str(), GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError());
  // A zeroed structure starts the lock at offset 0, and the two MAXDWORD halves stretch it over
  // the largest possible length. Without a fail-immediately flag, LockFileEx waits for its turn.
  OVERLAPPED whole{};
  if (!LockFileEx(f.h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    fail(GetLastError());
  DWORD n = 0;
  BOOL written = WriteFile(f.h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  // Saved before UnlockFileEx, which can replace the last error.
  DWORD code = GetLastError();
  UnlockFileEx(f.h, 0, MAXDWORD, MAXDWORD, &whole);
  if (!written) fail(code);
  // A partial line is reported rather than completed by a second write.
  if (n != bytes.size()) fail(ERROR_DISK_FULL);
  if (!f.close()) fail(GetLastError());
}

std::optional<unsigned long long> file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return std::nullopt;
  // The size comes in two 32-bit halves: 5 GiB is a high part of 1 and a low part of 1073741824.
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    fail(GetLastError());
}

std::string local_time() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  TIME_ZONE_INFORMATION zone;
  DWORD kind = GetTimeZoneInformation(&zone);
  // Bias is what must be added to local time to get UTC, so its sign is the reverse of the printed
  // one: -480 becomes +0800. Daylight time usually adds -60, turning 300 into 240, printed as
  // -0400.
  long bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
  long east = -bias;  // minutes east of UTC
  char text[64];
  // The sign is printed separately and the digits come from the absolute value: 210 minutes west
  // gives "-0330".
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u %c%02ld%02ld", t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                east < 0 ? '-' : '+', std::labs(east) / 60, std::labs(east) % 60);
  return text;
}

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::string executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw IoError(error_text(::GetLastError()));
    // A buffer that is too small is filled and its full size returned, so only a smaller n proves
    // the path complete. The buffer doubles from 260 characters; at 33280 it is past the limit
    // below and a cut path is an error.
    if (n < path.size()) {
      path.resize(n);
      return narrow(path);
    }
    // Cut short: try a longer buffer, up to the longest path Windows has.
    if (path.size() >= 32768) throw IoError(error_text(ERROR_INSUFFICIENT_BUFFER));
    path.resize(path.size() * 2);
  }
}

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

void name_thread(std::string_view name) {
  // Windows 10 1607 and later; older systems simply keep the thread unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // The function is looked up at run time because a direct import would keep the program from
  // loading where kernel32 lacks it. GetModuleHandleW takes no reference, so there is nothing to
  // free.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC proc = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
  if (!proc) return;
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(proc));
  set(GetCurrentThread(), widen(name).c_str());
}

}  // namespace corvane::os
