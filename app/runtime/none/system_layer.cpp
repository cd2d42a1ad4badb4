#include <memory>

#include "app/runtime/platform.hpp"

namespace corvane::platform {

std::shared_ptr<NativeLayer> system_layer() {
  // No desktop support on this system: every action answers "此系统暂未支持".
  return nullptr;
}

}  // namespace corvane::platform
