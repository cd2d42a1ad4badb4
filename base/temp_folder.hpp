#pragma once
// A new folder of our own under the system's temporary folder, for the self-test and the tests.

#include <filesystem>
#include <string_view>

namespace corvane::os {

// Named prefix and 16 random letters, made by one create call so that no other process can hold
// it; removed with everything in it when this ends. IoError when no such folder can be made.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::os
