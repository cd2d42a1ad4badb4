// corvane-service: the assistant service. "--shell --parent <pid>" serves the settings page and
// the engine's API on the loopback address; "--self-test" checks an installed release.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/service.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  auto options = corvane::service::parse_options(args, error);
  if (!options) {
    std::fprintf(stderr, "%.*s\ncorvane-service: %s\n",
                 static_cast<int>(corvane::service::usage().size()),
                 corvane::service::usage().data(), error.c_str());
    return 2;
  }
  if (options->self_test) return corvane::service::self_test();
  return corvane::service::serve(options->parent);
}
