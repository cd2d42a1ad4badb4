#pragma once
// The self-test's first step: every component the service uses on this system can be loaded.
// Every component is linked into the executable, so loading one means opening the system
// libraries it needs at run time and resolving the entry points our own code calls, without
// touching any hardware (components_posix.cpp, components_windows.cpp). A function that only an
// old system lacks is reported by its component where it is first used.

namespace corvane::service {

// Throws Error naming the component and the library or entry point that failed.
void load_components();

}  // namespace corvane::service
