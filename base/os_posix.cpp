#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/os.hpp"

namespace corvane::os {

std::string_view platform() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string home() {
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace corvane::os
