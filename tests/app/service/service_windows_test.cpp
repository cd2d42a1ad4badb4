// The Windows build of the service under the launcher's conditions: started with a pipe on its
// standard input and a parent id, it stops with exit code 0 when that pipe is closed, and when
// the parent process ends.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The built service, as CMake names it for this test (a Z: path under Wine).
std::wstring service_path() {
  const wchar_t* path = _wgetenv(L"CORVANE_SERVICE");
  return path ? path : L"corvane-service.exe";
}

struct Child {
  PROCESS_INFORMATION info{};
  HANDLE input = nullptr;   // our end of its standard input
  HANDLE output = nullptr;  // our end of its standard output

  ~Child() {
    if (input) CloseHandle(input);
    if (output) CloseHandle(output);
    if (info.hProcess) {
      TerminateProcess(info.hProcess, 99);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
  }

  std::string first_line() {
    std::string line;
    char c;
    DWORD n = 0;
    while (ReadFile(output, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // The exit code once it has ended within the time, or -1.
  long wait(DWORD ms) {
    if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return static_cast<long>(code);
  }
};

// Starts the service with "--shell --parent <parent>" and pipes on its standard streams.
void start(Child& child, DWORD parent) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read, out_write;
  ASSERT_TRUE(CreatePipe(&in_read, &child.input, &inherit, 0));
  ASSERT_TRUE(CreatePipe(&child.output, &out_write, &inherit, 0));
  SetHandleInformation(child.input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = L"\"" + service_path() + L"\" --shell --parent " + std::to_wstring(parent);
  SetEnvironmentVariableW(L"RM40_SIMULATE", L"1");
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &child.info);
  CloseHandle(in_read);
  CloseHandle(out_write);
  ASSERT_TRUE(started);
}

class ServiceWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    document_ = std::wstring(temp) + L"corvane-service-windows-test.json";
    DeleteFileW(document_.c_str());
    SetEnvironmentVariableW(L"RM40_CONFIG", document_.c_str());
  }
  void TearDown() override { DeleteFileW(document_.c_str()); }

  std::wstring document_;
};

TEST_F(ServiceWindows, StopsWhenItsInputIsClosed) {
  Child service;
  start(service, GetCurrentProcessId());
  EXPECT_EQ(service.first_line().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(service.wait(500), -1) << "ended before its input was closed";
  CloseHandle(service.input);
  service.input = nullptr;
  EXPECT_EQ(service.wait(10000), 0);
}

TEST_F(ServiceWindows, StopsWhenItsParentEnds) {
  // A parent that exists until we end it: a second copy of the service, suspended.
  Child parent;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring line = L"\"" + service_path() + L"\" --self-test";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &parent.info));
  Child service;
  start(service, parent.info.dwProcessId);
  EXPECT_EQ(service.first_line().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(service.wait(500), -1) << "ended while its parent runs";
  TerminateProcess(parent.info.hProcess, 0);
  EXPECT_EQ(service.wait(10000), 0);
}

}  // namespace
