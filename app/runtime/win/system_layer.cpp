#include <memory>

#include "app/runtime/platform.hpp"
#include "app/runtime/win/windows.hpp"

namespace corvane::platform {

std::shared_ptr<NativeLayer> system_layer() {
  // No automation half yet: in_text, chat_surface, invoke and think_level answer as unsupported.
  return std::make_shared<win::Windows>();
}

}  // namespace corvane::platform
