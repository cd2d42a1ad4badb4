/*
 * Tries up to eight random names under the system's temporary folder and keeps the first one it
 * creates itself; the destructor removes that tree and drops errors.
 */
#include "base/temp_folder.hpp"

#include <string>
#include <system_error>

#include "base/errors.hpp"
#include "base/random.hpp"

namespace corvane::os {
namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
  std::error_code unknown;
  fs::path base = fs::temp_directory_path(unknown);
  if (unknown) throw IoError("cannot find the temporary folder: " + unknown.message());
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = std::string(prefix) + random_text(12);
    fs::path candidate = base / fs::path(std::u8string(name.begin(), name.end()));
    std::error_code failed;
    // False without an error when the folder already exists, so a name in use is not adopted and
    // the next attempt draws another.
    if (fs::create_directory(candidate, failed)) {
      path_ = candidate;
      return;
    }
  }
  std::u8string where = base.u8string();
  throw IoError("cannot create a temporary folder in " + std::string(where.begin(), where.end()));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace corvane::os
