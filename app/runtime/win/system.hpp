#pragma once
// The user32, kernel32 and advapi32 calls of the Windows layer's input half, behind a small
// interface so that tests can count them and script the answers the real system rarely gives
// (a partly inserted input list, a process of higher integrity).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/runtime/win/keys.hpp"

namespace corvane::platform::win {

// What the layer reads of a foreground process.
struct ProcessInfo {
  std::string image;  // full image path in Win32 form
  // The integrity level (the mandatory label's RID) of its token; none when the token cannot
  // be read.
  std::optional<std::uint32_t> integrity;
};

class System {
 public:
  virtual ~System() = default;
  virtual std::uint64_t foreground_window() = 0;
  // The owning process id, 0 when there is none.
  virtual std::uint32_t window_pid(std::uint64_t window) = 0;
  // Opens the process with limited query rights, reads its image path and integrity level and
  // closes it again; none when it cannot be opened or its image path cannot be read.
  virtual std::optional<ProcessInfo> process(std::uint32_t pid) = 0;
  // The service's own integrity level, or none.
  virtual std::optional<std::uint32_t> own_integrity() = 0;
  // The owner of the first child window of `window` that belongs to another process than
  // `owner`, or 0: the application that a frame host process shows.
  virtual std::uint32_t hosted_pid(std::uint64_t window, std::uint32_t owner) = 0;
  // Injects the events with one SendInput call and answers how many it inserted.
  virtual std::size_t send_input(std::span<const KeyEvent> events) = 0;
};

// The running system.
class Win32System final : public System {
 public:
  std::uint64_t foreground_window() override;
  std::uint32_t window_pid(std::uint64_t window) override;
  std::optional<ProcessInfo> process(std::uint32_t pid) override;
  std::optional<std::uint32_t> own_integrity() override;
  std::uint32_t hosted_pid(std::uint64_t window, std::uint32_t owner) override;
  std::size_t send_input(std::span<const KeyEvent> events) override;
};

}  // namespace corvane::platform::win
