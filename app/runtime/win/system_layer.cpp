#include <memory>

#include "app/runtime/automation.hpp"
#include "app/runtime/platform.hpp"
#include "app/runtime/win/windows.hpp"

namespace corvane::platform {

std::shared_ptr<NativeLayer> system_layer() {
  // The automation half is the PowerShell worker's client, started on its first query.
  return std::make_shared<win::Windows>(
      [](win::Input& input) { return std::make_unique<automation::Client>(input); });
}

}  // namespace corvane::platform
