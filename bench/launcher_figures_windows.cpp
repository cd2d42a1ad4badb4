// Figures of the launcher on an installed release, printed one per line for
// scripts/launcher-figures:
//   launcher_figures RELEASE MANIFEST
// verify_ms     the fast path: every manifest file of RELEASE hashed and compared (median of 7)
// url_ms        start of the release's service to its address accepted (median of 5)
// entry_ms      a start's look at its entry in Windows' list of programs, once the entry is
//               current: the release's size and the values read (median of 7; the entry is
//               the one a launcher wrote, nothing is written)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/os.hpp"
#include "launcher/release.hpp"
#include "launcher/rules.hpp"
#include "launcher/service.hpp"
#include "launcher/tray.hpp"
#include "launcher/uninstall.hpp"
#include "tests/support/child_system.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double medianMs(int runs, Work work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::launcher;
  std::vector<std::string> args = corvane::testing::arguments(argc, argv);
  if (args.size() != 3) {
    std::cerr << "usage: launcher_figures RELEASE MANIFEST\n";
    return 2;
  }
  std::ifstream in(args[2], std::ios::binary);
  Manifest manifest = readManifest(std::string(std::istreambuf_iterator<char>(in), {}));
  std::string release = args[1];
  try {
    verify(release, manifest);
    std::cout << "verify_ms " << medianMs(7, [&] { verify(release, manifest); }) << "\n";
    std::string service = corvane::os::join(release, "runtime\\corvane-service.exe");
    std::cout << "url_ms " << medianMs(5, [&] {
      Service child(service, serviceArguments(static_cast<long>(GetCurrentProcessId())), release);
    }) << "\n";
    EntrySystem registry = entrySystem();
    if (std::optional<std::string> exe = registry.read("DisplayIcon")) {
      int writes = 0;
      registry.reg = [&](const std::vector<std::string>&) { return ++writes > 0; };
      double ms = medianMs(7, [&] {
        refreshEntry(uninstallEntry(*exe, sizeKib({*exe, release})), registry);
      });
      std::cout << "entry_ms " << ms << "\n"
                << "entry_writes " << writes << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
