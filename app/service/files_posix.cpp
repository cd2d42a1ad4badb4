/*
 * Resolves links with the standard library's weakly_canonical, using the overloads that report
 * failure in an error code instead of throwing.
 */
#include <system_error>

#include "app/service/files.hpp"

namespace corvane::service::files {
namespace fs = std::filesystem;

fs::path resolve_folder(const fs::path& folder) {
  std::error_code failed;
  fs::path resolved = fs::weakly_canonical(folder, failed);
  return failed ? folder : resolved;
}

std::optional<fs::path> resolve_file(const fs::path& root, const fs::path& relative) {
  std::error_code failed;
  fs::path full = fs::weakly_canonical(root / relative, failed);
  // weakly_canonical accepts a path whose tail is missing, so existence is checked here.
  if (failed || !fs::is_regular_file(full, failed)) return std::nullopt;
  return full;
}

}  // namespace corvane::service::files
