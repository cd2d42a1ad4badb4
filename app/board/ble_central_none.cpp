// Systems without a Bluetooth LE back end in this build: the port's lookup fails with the
// transport's own sentence.
#include "app/board/ble.hpp"
#include "app/texts.hpp"

namespace corvane::board {
namespace ble {
namespace {

class NoCentral final : public Central {
 public:
  std::vector<DeviceEntry> connected_devices(const Stop&) override {
    throw BleError(texts::kBleOtherSystem);
  }
  std::unique_ptr<Client> client(const Target&, const ClientSettings&) override {
    throw BleError(texts::kBleOtherSystem);
  }
};

}  // namespace

std::shared_ptr<Central> system_central() { return std::make_shared<NoCentral>(); }

}  // namespace ble

void load_bluetooth() {}

}  // namespace corvane::board
