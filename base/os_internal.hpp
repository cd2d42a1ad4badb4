#pragma once
// The file layer's seams: the system calls under kind_of and store, swapped by the tests that
// make them fail. Included only by the OS layer and those tests.

#include <functional>
#include <string>

#include "base/os.hpp"

namespace corvane::os {

// One look-up for kind_of: 0 and the kind, else the system's error code.
struct LookUp {
  unsigned long code = 0;
  Kind kind = Kind::missing;
};
using LookUpStep = std::function<LookUp(const std::string& path)>;

// Swaps the look-up and returns the previous one; an empty function restores the system's own.
LookUpStep set_look_up_step(LookUpStep step);

// One attempt at the replace step of store: 0 on success, else the system's error code.
using ReplaceStep = std::function<unsigned long(const std::string& from, const std::string& to)>;

// Swaps the replace step and returns the previous one; an empty function restores the system's
// own.
ReplaceStep set_replace_step(ReplaceStep step);

}  // namespace corvane::os
