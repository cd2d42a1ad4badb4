#pragma once
// What the engine's tests and benchmarks read of its state beyond what the service uses.
// Included only by the engine and by them.

#include <cstdint>
#include <memory>

#include "app/engine/engine.hpp"
#include "base/json.hpp"

namespace corvane::engine {

class ReadOut {
 public:
  explicit ReadOut(Engine& engine);

  std::int64_t revision() const;
  std::int64_t generation() const;
  std::uint32_t mask() const;    // the lease's controls
  json::Value document() const;  // the committed document
  bool connected() const;
  // No action item waits or is being performed.
  bool settled() const;

 private:
  std::shared_ptr<Engine::State> state_;
};

inline ReadOut read_out(Engine& engine) { return ReadOut(engine); }

}  // namespace corvane::engine
