#include "app/service/components.hpp"

namespace corvane::service {

// hidapi's hidraw back end is linked in and opens nothing until a keypad is looked for; the
// desktop layer is the simulated one here. Nothing is loaded at run time.
void load_components() {}

}  // namespace corvane::service
