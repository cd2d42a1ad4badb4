/*
 * Carries out on Windows what the removal rules ask for: deleting folder trees, listing names,
 * reading the entry's values and measuring disk use. eachIn is the shared folder walk, to which
 * removeOnce, list and bytesAt pass a visitor; removeOnce and bytesAt recurse through it and stop
 * at links. Registry writes are left to the reg.exe runner from autoStartSystem, which both
 * callback sets share.
 */
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/os.hpp"
#include "base/os_windows.hpp"
#include "launcher/tray.hpp"

namespace corvane::launcher {
namespace {

using Stayed = std::optional<std::pair<std::string, std::string>>;

bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Calls visit(path, record) for every name in folder but "." and "..".
template <typename Visit>
DWORD eachIn(const std::string& folder, Visit visit) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(os::widen(os::join(folder, "*")).c_str(), FindExInfoBasic,
                                   &found, FindExSearchNameMatch, nullptr, 0);
  // The callers here ignore this code: a folder that cannot be listed looks empty, and in
  // removeOnce it is RemoveDirectoryW that then decides.
  if (search == INVALID_HANDLE_VALUE) return GetLastError();
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") visit(os::join(folder, os::narrow(name)), found);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

// Removes path and what it holds, links as links; the first thing that stayed. Every other
// entry is still tried.
Stayed removeOnce(const std::string& path, DWORD attributes) {
  Stayed stayed;
  // Has to run right after the failed call, before another one replaces the last error.
  auto note = [&](const std::string& what) {
    if (!stayed) stayed.emplace(what, os::error_text(GetLastError()));
  };
  std::wstring wide = os::widen(path);
  // DeleteFileW refuses a file with the read-only attribute.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!DeleteFileW(wide.c_str()) && !missing(GetLastError())) note(path);
    return stayed;
  }
  // Going into a junction or directory link would delete its target's content; RemoveDirectoryW
  // below takes just the link.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    eachIn(path, [&](const std::string& inner, const WIN32_FIND_DATAW& found) {
      Stayed child = removeOnce(inner, found.dwFileAttributes);
      if (child && !stayed) stayed = std::move(child);
    });
  }
  // When a child stayed this fails as well, but note keeps the child's path and reason, not the
  // folder's.
  if (!RemoveDirectoryW(wide.c_str()) && !missing(GetLastError())) note(path);
  return stayed;
}

// A service or browser that has just ended may hold its files for a moment longer, so what
// stayed is tried again for about a second.
Stayed removeTree(const std::string& path) {
  Stayed stayed;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Read anew in each round: a path that has gone since counts as removed, and an error other
    // than missing ends the tries at once.
    DWORD attributes = GetFileAttributesW(os::widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (missing(GetLastError())) return std::nullopt;
      return std::make_pair(path, os::error_text(GetLastError()));
    }
    stayed = removeOnce(path, attributes);
    if (!stayed) return stayed;
    Sleep(50);
  }
  return stayed;
}

std::vector<std::string> list(const std::string& folder) {
  std::vector<std::string> names;
  eachIn(folder, [&](const std::string& path, const WIN32_FIND_DATAW&) {
    names.push_back(path.substr(path.find_last_of('\\') + 1));
  });
  return names;
}

void removeIfEmpty(const std::string& path) { RemoveDirectoryW(os::widen(path).c_str()); }

std::optional<std::string> readValue(const std::string& name) {
  constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
  std::wstring value = os::widen(name);
  DWORD type = 0, bytes = 0;
  // The first call asks for the size, the second for the data. A value of another type, or one
  // that grew in between, reads as missing, and refreshEntry then writes the entry again.
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, value.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                   nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, value.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                   data.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  if (type == REG_DWORD) {
    DWORD number = 0;
    memcpy(&number, data.data(), sizeof number);
    return std::to_string(number);
  }
  data.resize(wcsnlen(data.c_str(), data.size()));
  return os::narrow(data);
}

unsigned long long bytesAt(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(os::widen(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  unsigned long long total = 0;
  // Links count as nothing, which also keeps a link to a parent folder from recursing without end.
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    eachIn(path,
           [&](const std::string& inner, const WIN32_FIND_DATAW&) { total += bytesAt(inner); });
  return total;
}

}  // namespace

UninstallSystem uninstallSystem() {
  // The order has to follow the members of UninstallSystem.
  return {[](std::string_view name) { return os::env(name); }, autoStartSystem().reg, removeTree,
          removeIfEmpty, list};
}

EntrySystem entrySystem() { return {readValue, autoStartSystem().reg}; }

unsigned long long sizeKib(const std::vector<std::string>& paths) {
  unsigned long long total = 0;
  for (const std::string& path : paths) total += bytesAt(path);
  // Rounds the sum up, not each file: 1 byte gives 1, 1025 bytes give 2, nothing gives 0.
  return (total + 1023) / 1024;
}

}  // namespace corvane::launcher
