#include <winsock2.h>

#include <array>

#include "tests/app/service/accept_fault.hpp"

// winsock2.h declares accept dllimport, so the server's net::accept calls through the import
// pointer __imp_accept. Defining that pointer here makes the linker take it instead of ws2_32's
// import library; the system's accept is fetched from the loaded ws2_32.dll.
namespace {

using Accept = SOCKET(WSAAPI*)(SOCKET, sockaddr*, int*);

SOCKET WSAAPI replaced_accept(SOCKET listener, sockaddr* address, int* length) {
  static const auto system = [] {
    HMODULE module = ::GetModuleHandleW(L"ws2_32.dll");
    if (module == nullptr) module = ::LoadLibraryW(L"ws2_32.dll");
    return reinterpret_cast<Accept>(reinterpret_cast<void*>(::GetProcAddress(module, "accept")));
  }();
  if (int code = corvane::test_support::next_accept_failure(); code != 0) {
    ::WSASetLastError(code);
    return INVALID_SOCKET;
  }
  return system(listener, address, length);
}

}  // namespace

extern "C" {
Accept __imp_accept = replaced_accept;
}

namespace corvane::test_support {

std::span<const AcceptFault> accept_faults() {
  static constexpr std::array<AcceptFault, 6> kFaults{{
      {"WSAEMFILE", WSAEMFILE, false},
      {"WSAENOBUFS", WSAENOBUFS, false},
      {"WSAENETDOWN", WSAENETDOWN, false},
      {"WSAECONNRESET", WSAECONNRESET, true},
      {"WSAEINTR", WSAEINTR, true},
      {"WSAEWOULDBLOCK", WSAEWOULDBLOCK, true},
  }};
  return kFaults;
}

}  // namespace corvane::test_support
