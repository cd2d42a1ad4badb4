#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/os_windows.hpp"
#include "base/process.hpp"
#include "base/process_system.hpp"

namespace corvane::os {
namespace {

[[noreturn]] void fail(DWORD code) { throw IoError(error_text(code)); }

void close_handle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
}

// Handles made for the child; ours are closed once it has started (or failed to).
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE value) : h(value) {}
  Handle(Handle&& other) noexcept : h(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close_handle(h);
      h = other.release();
    }
    return *this;
  }
  ~Handle() { close_handle(h); }
  bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

DWORD milliseconds(std::chrono::milliseconds timeout) {
  if (timeout < std::chrono::milliseconds::zero()) return INFINITE;
  return static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
}

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

Handle null_device(DWORD access) {
  SECURITY_ATTRIBUTES sa = inheritable();
  Handle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) fail(GetLastError());
  return h;
}

// One of our own standard handles as an inheritable copy, or the null device when we have none
// (a program without a console).
Handle own_standard(DWORD which, DWORD access) {
  HANDLE mine = GetStdHandle(which);
  if (mine == nullptr || mine == INVALID_HANDLE_VALUE) return null_device(access);
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), mine, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return null_device(access);
  return Handle(copy);
}

// The child's output pipe. Anonymous pipes cannot be read with a time limit, so our end is a
// named pipe opened for overlapped reads; the child's end is an ordinary inheritable handle.
void output_pipe(Handle& ours, Handle& theirs) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\corvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
  ours.h = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536,
      0, nullptr);
  if (!ours.valid()) fail(GetLastError());
  SECURITY_ATTRIBUTES sa = inheritable();
  theirs.h = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &sa, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!theirs.valid()) fail(GetLastError());
}

// Our environment with the settings over it, as CreateProcessW takes it (each NAME=value ended by
// a NUL, one more NUL at the end); empty when there are no settings, for the child to inherit ours.
// Names compare without letter case, as Windows compares them.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& settings) {
  if (settings.empty()) return {};
  std::wstring block;
  std::vector<std::wstring> names;
  for (const auto& [name, value] : settings) {
    names.push_back(widen(name));
    block += names.back() + L"=" + widen(value);
    block += L'\0';
  }
  wchar_t* ours = GetEnvironmentStringsW();
  if (ours == nullptr) fail(GetLastError());
  for (const wchar_t* e = ours; *e != L'\0'; e += std::wcslen(e) + 1) {
    std::wstring_view entry(e);
    bool replaced = std::any_of(names.begin(), names.end(), [&](const std::wstring& n) {
      return entry.size() > n.size() && entry[n.size()] == L'=' &&
             CompareStringOrdinal(entry.data(), static_cast<int>(n.size()), n.data(),
                                  static_cast<int>(n.size()), TRUE) == CSTR_EQUAL;
    });
    if (!replaced) {
      block += entry;
      block += L'\0';
    }
  }
  FreeEnvironmentStringsW(ours);
  block += L'\0';
  return block;
}

}  // namespace

std::wstring command_line(std::string_view program, const std::vector<std::string>& arguments) {
  // The program name is read up to the next quote, without backslash rules; a path holds no
  // quotes, so plain quoting is exact.
  std::wstring line = L"\"" + widen(program) + L"\"";
  for (const std::string& a : arguments) line += L" " + quote_argument(widen(a));
  return line;
}

struct Process::System {
  HANDLE process = INVALID_HANDLE_VALUE;
  DWORD pid = 0;
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  // The read in flight on output, kept across time-outs so no byte is lost.
  HANDLE event = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  bool reading = false;
  char buffer[65536];

  ~System() {
    if (reading) {
      CancelIoEx(output, &overlapped);
      DWORD n = 0;
      GetOverlappedResult(output, &overlapped, &n, TRUE);
    }
    close_handle(input);
    close_handle(output);
    close_handle(event);
    close_handle(process);
  }
};

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const ProcessOptions& options)
    : system_(std::make_unique<System>()), line_limit_(options.line_limit) {
  Handle in_ours, in_theirs, out_ours, out_theirs, error;
  if (options.pipe_input) {
    SECURITY_ATTRIBUTES sa = inheritable();
    if (!CreatePipe(&in_theirs.h, &in_ours.h, &sa, 65536)) fail(GetLastError());
    SetHandleInformation(in_ours.h, HANDLE_FLAG_INHERIT, 0);
  } else {
    in_theirs = null_device(GENERIC_READ);
  }
  if (options.pipe_output) {
    output_pipe(out_ours, out_theirs);
    system_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (system_->event == nullptr) fail(GetLastError());
  } else {
    out_theirs = own_standard(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  }
  error = options.inherit_error ? own_standard(STD_ERROR_HANDLE, GENERIC_WRITE)
                                : null_device(GENERIC_WRITE);

  // Only these three handles reach the child, so a child started at the same time on another
  // thread cannot keep our pipes open.
  HANDLE inherit[] = {in_theirs.h, out_theirs.h, error.h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) fail(GetLastError());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListGuard() { DeleteProcThreadAttributeList(l); }
  } list_guard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 sizeof inherit, nullptr, nullptr))
    fail(GetLastError());

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  info.StartupInfo.wShowWindow = SW_HIDE;
  info.StartupInfo.hStdInput = in_theirs.h;
  info.StartupInfo.hStdOutput = out_theirs.h;
  info.StartupInfo.hStdError = error.h;
  info.lpAttributeList = list;

  std::wstring line = command_line(program, arguments);
  std::wstring wprogram = widen(program);
  std::wstring directory = widen(options.directory);
  // A bare name is searched for as CreateProcess does; a path is taken as it is.
  bool path = program.find_first_of("\\/") != std::string::npos;
  std::wstring block = environment_block(options.environment);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(path ? wprogram.c_str() : nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                      block.empty() ? nullptr : block.data(),
                      directory.empty() ? nullptr : directory.c_str(), &info.StartupInfo, &started))
    throw StartError(error_text(GetLastError(), {program}));
  CloseHandle(started.hThread);
  system_->process = started.hProcess;
  system_->pid = started.dwProcessId;
  if (options.pipe_input) system_->input = in_ours.release();
  if (options.pipe_output) system_->output = out_ours.release();
}

Process::~Process() {
  close_handle(system_->input);
  if (WaitForSingleObject(system_->process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(system_->process, 1);
    WaitForSingleObject(system_->process, 5000);
  }
}

long Process::pid() const { return static_cast<long>(system_->pid); }

void Process::write(std::string_view bytes) {
  if (system_->input == INVALID_HANDLE_VALUE) fail(ERROR_BROKEN_PIPE);
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD n = 0;
    if (!WriteFile(system_->input, bytes.data(), chunk, &n, nullptr)) fail(GetLastError());
    bytes.remove_prefix(n);
  }
}

void Process::close_input() { close_handle(system_->input); }

long read_some(Process::System& system, char* buffer, std::size_t size,
               std::chrono::milliseconds timeout) {
  if (system.output == INVALID_HANDLE_VALUE) return 0;
  DWORD want = static_cast<DWORD>(std::min(size, sizeof system.buffer));
  for (;;) {
    DWORD n = 0;
    if (!system.reading) {
      system.overlapped = OVERLAPPED{};
      system.overlapped.hEvent = system.event;
      if (!ReadFile(system.output, system.buffer, want, &n, &system.overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) return 0;
        system.reading = true;
      }
    }
    if (system.reading) {
      if (WaitForSingleObject(system.event, milliseconds(timeout)) == WAIT_TIMEOUT) return -1;
      system.reading = false;
      if (!GetOverlappedResult(system.output, &system.overlapped, &n, FALSE)) return 0;
    }
    // A zero-byte write by the child completes a read with nothing in it: not the end.
    if (n == 0) continue;
    std::copy(system.buffer, system.buffer + n, buffer);
    return static_cast<long>(n);
  }
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (WaitForSingleObject(system_->process, milliseconds(timeout)) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(system_->process, &code);
  return static_cast<int>(code);
}

void Process::terminate() { TerminateProcess(system_->process, 1); }

void Process::kill() { TerminateProcess(system_->process, 1); }

}  // namespace corvane::os
