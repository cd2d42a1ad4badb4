#include <windows.h>

#include <string>
#include <string_view>

#include "app/service/files.hpp"

// libstdc++'s canonical and weakly_canonical do not follow links on Windows; the final path of
// an opened handle does (also for a Unix symbolic link that Wine shows through drive Z:).

namespace corvane::service::files {
namespace fs = std::filesystem;
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The opened file's final path, without the "\\?\" that the system puts before it; nothing when
// it is not a file (or folder, as asked) on a disk.
std::optional<fs::path> final_path(const fs::path& path, bool folder) {
  // No access asked: attributes and the name only. Backup semantics open folders too.
  Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) {
    return std::nullopt;
  }
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD size = GetFinalPathNameByHandleW(file.get(), nullptr, 0, kFlags);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file.get(), name.data(), size, kFlags);
  if (n == 0 || n >= size) return std::nullopt;
  name.resize(n);
  std::wstring_view rest = name;
  if (rest.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + std::wstring(rest.substr(8)));
  if (rest.starts_with(L"\\\\?\\")) rest.remove_prefix(4);
  return fs::path(rest);
}

}  // namespace

fs::path resolve_folder(const fs::path& folder) {
  auto resolved = final_path(folder, true);
  return resolved ? *resolved : folder;
}

std::optional<fs::path> resolve_file(const fs::path& root, const fs::path& relative) {
  // A colon names a drive or a stream of a file ("index.html::$DATA"), never a file of the page.
  if (relative.native().find(L':') != std::wstring::npos) return std::nullopt;
  return final_path(root / relative, false);
}

}  // namespace corvane::service::files
