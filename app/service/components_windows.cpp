/*
 * Opens each system library in a fixed table and looks up its listed entry points, throwing at the
 * first failure, so a normal return means that all of them were found. Each module is released
 * again before the next is opened.
 */
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "app/service/components.hpp"
#include "base/errors.hpp"
#include "base/os_windows.hpp"

namespace corvane::service {
namespace {

struct Library {
  const char* component;
  const wchar_t* file;
  std::vector<const char*> entries;  // the ones our own code resolves
};

}  // namespace

void load_components() {
  const std::array<Library, 4> libraries{{
      // hidapi resolves its own hid.dll and cfgmgr32.dll functions when it first looks for a
      // keypad.
      {"raw HID", L"hid.dll", {}},
      {"raw HID", L"cfgmgr32.dll", {}},
      {"Bluetooth LE",
       L"combase.dll",
       {"RoInitialize", "RoGetActivationFactory", "WindowsCreateString"}},
      {"desktop layer", L"user32.dll", {}},
  }};
  for (const Library& library : libraries) {
    std::string name = os::narrow(library.file);
    // The search is limited to System32, so a DLL of the same name beside the executable or on the
    // path is not picked up.
    HMODULE module = ::LoadLibraryExW(library.file, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      throw Error(std::string(library.component) + ": cannot load " + name + ": " +
                  os::error_text(::GetLastError()));
    }
    for (const char* entry : library.entries) {
      if (::GetProcAddress(module, entry) == nullptr) {
        // Read before FreeLibrary, which may overwrite the thread's last error.
        DWORD code = ::GetLastError();
        ::FreeLibrary(module);
        throw Error(std::string(library.component) + ": " + name + " has no " + entry + ": " +
                    os::error_text(code));
      }
    }
    ::FreeLibrary(module);
  }
}

}  // namespace corvane::service
