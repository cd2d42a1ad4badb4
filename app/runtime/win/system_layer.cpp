#include <memory>

#include "app/runtime/automation/client.hpp"
#include "app/runtime/platform.hpp"
#include "app/runtime/win/layer.hpp"

namespace corvane::platform {

std::shared_ptr<NativeLayer> system_layer() {
  // The automation half is the PowerShell worker's client, started on its first query.
  return std::make_shared<win::WindowsLayer>(
      [](automation::Input& input) { return std::make_unique<automation::Client>(input); });
}

}  // namespace corvane::platform
