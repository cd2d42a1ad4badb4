#pragma once
// macOS key tables: Quartz modifier flags, the virtual-key codes and the auxiliary-control
// (media) key types. The grammar uses the names; the native layer uses the codes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace corvane::mac_keys {

using Table = std::map<std::string, std::uint32_t, std::less<>>;

// Canonical modifier (shift, ctrl, alt, cmd, fn) to its event flag.
extern const Table MODIFIER_FLAGS;
// Side-specific modifier name to its device-side bit.
extern const Table SIDED_FLAGS;
// Lower-case key name to virtual key code.
extern const Table VK;
// System keys without a published constant (also in VK).
extern const Table SYSTEM_CODES;
// Lower-case media key name to auxiliary-control key type.
extern const Table MEDIA;

}  // namespace corvane::mac_keys
