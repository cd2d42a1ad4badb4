#pragma once
// Small helpers shared by the test suites.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/errors.hpp"
#include "base/os.hpp"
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

// Sets (or, given nullptr, removes) an environment variable of this process.
inline void set_env(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name), old_(os::env(name)) {}
  ~EnvGuard() { set_env(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using os::TempFolder;

}  // namespace corvane::test_support
