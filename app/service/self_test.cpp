// The self-test: the installed release can load what it depends on, and the engine's edit, store
// and write-back cycle works for both desktop systems in simulation, in a temporary folder.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/engine/engine.hpp"
#include "app/layouts.hpp"
#include "app/runtime/common.hpp"
#include "app/service/components.hpp"
#include "app/service/guard.hpp"
#include "app/service/service.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/os.hpp"
#include "base/temp_folder.hpp"

namespace corvane::service {
namespace fs = std::filesystem;

namespace {

// Throws on the first failed check, which skips the rest of the cycle and reaches the handler in
// self_test().
void check(bool holds, const std::string& what) {
  if (!holds) throw Error(what);
}

// Each platform gets its own subfolder, so the second run cannot pass on data the first one
// stored.
void cycle(const fs::path& folder, const std::string& platform) {
  const std::string path = from_path(folder / to_path(platform));
  const std::string where = platform + ": ";
  engine::Engine first(true, platform, path);
  first.attach();
  first.observe();
  for (const layouts::App& app : layouts::APPS) {
    const std::string profile(app.id);
    first.command("simulate", json::Value{{"profile", profile}});
    check(first.active() == profile, where + "simulate did not make " + profile + " active");
    // The layout below is a reference into this snapshot, so the snapshot is kept in a local for
    // as long as it is read.
    const json::Value snapshot = first.snapshot();
    const json::Value& layout = snapshot["layouts"][profile];
    check(layout.is_object() && layout.size() == layouts::KEYS.size(),
          where + "the layout of " + profile + " does not have 21 entries");
  }

  first.command("bind",
                json::Value{{"profile", "office"}, {"key", "top2"}, {"action", "key:Primary+B"}});
  // The binding has to be written out before the simulated keymap is read and before the pending
  // list is expected to be empty.
  first.flush();
  // The expected code is worked out apart from the engine, for the platform under test. The check
  // tests it for presence before dereferencing it.
  auto code = common::qmk("key:Primary+B", platform == "darwin");
  auto keymap = first.simulated_keymap();
  check(code && keymap && keymap->count("top2") == 1 && keymap->at("top2") == *code,
        where + "the simulated keypad does not hold the key code of key:Primary+B for top2");
  check(first.snapshot()["pending"].empty(), where + "keys are still pending after the write");

  // The first engine is still open here, so the binding must already be in the shared folder and
  // not depend on close().
  engine::Engine second(true, platform, path);
  auto office = second.mapping("office");
  check(office.count("top2") == 1 && office.at("top2") == "key:Primary+B",
        where + "a second engine does not read the stored binding of top2");
  first.close();
  second.close();
}

}  // namespace

int self_test() {
  try {
    load_components();
    fs::path index = static_root() / "index.html";
    // With an error code the lookup returns false instead of throwing, so an unreadable path also
    // ends in the message that names the page.
    std::error_code failed;
    check(fs::is_regular_file(index, failed), "the settings page is missing: " + from_path(index));
    os::TempFolder folder("corvane-self-test-");
    for (const char* platform : {"darwin", "win32"}) cycle(folder.path(), platform);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "self-test failed: %s\n", e.what());
    return 1;
  }
  std::string line = "PASS Corvane / " + std::string(os::platform()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace corvane::service
