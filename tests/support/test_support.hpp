#pragma once
// Small helpers shared by the test suites.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/errors.hpp"
#include "base/temp_folder.hpp"

namespace corvane::test_support {

// The text of the error of kind E that f raises, or "ok" when it raises none.
template <class E = ValidationError, class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "ok";
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using os::TempFolder;

}  // namespace corvane::test_support
