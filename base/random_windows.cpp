/*
 * Asks the system's preferred generator, so no algorithm handle has to be opened or closed; a
 * negative NTSTATUS becomes an IoError with its text.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "base/errors.hpp"
#include "base/os_windows.hpp"
#include "base/random.hpp"

namespace corvane {

void random_bytes(std::span<std::uint8_t> out) {
  NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) throw IoError(os::error_text(static_cast<unsigned long>(status)));
}

}  // namespace corvane
