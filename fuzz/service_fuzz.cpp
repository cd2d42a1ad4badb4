// Raw bytes of one connection through the service's request handling: whatever arrives, the
// service answers with HTTP responses or closes without a word, and never crashes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/service/guard.hpp"
#include "app/service/http_server.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

// The static root, removed when the fuzzer ends.
struct Root {
  fs::path path =
      fs::temp_directory_path() / ("corvane-fuzz-ui-" + std::to_string(std::random_device{}()));
  Root() {
    fs::create_directories(path / "clients");
    std::ofstream(path / "index.html") << "<!doctype html>";
    std::ofstream(path / "clients" / "a.svg") << "<svg/>";
  }
  ~Root() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Seeds use port 8000 and the token "t"; the operations "fail" and "break" raise a guarded and an
// unguarded failure.
const service::Guard& guard() {
  static Root root;
  static service::Guard g(
      8000, "t", fs::canonical(root.path),
      service::Api{
          [](std::string_view op, const json::Value&) {
            if (op == "fail") throw ValidationError("");
            if (op == "break") throw std::logic_error("not ours");
          },
          [] { return std::make_shared<const std::string>(R"({"active":"office","revision":1})"); },
          [] { return std::string("{\n  \"version\": 1\n}"); }});
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string out =
      service::exchange(guard(), std::string_view(reinterpret_cast<const char*>(data), size));
  if (!out.empty() && !out.starts_with("HTTP/1.1 ")) std::abort();
  return 0;
}
