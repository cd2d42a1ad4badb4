// Whatever the keypad answers, the keypad link fails only with its own error, never crashes, and
// a failed connect leaves nothing open. The input decides, request by request, whether the
// keypad's true answer passes, is altered, is replaced by raw bytes or is missing.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/board/board.hpp"
#include "app/layouts.hpp"
#include "tests/keypad_emulator/keypad_emulator.hpp"

namespace {

using namespace corvane;
using keypad_emulator::Report;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

std::optional<std::vector<std::uint8_t>> answer(Input& in, const std::optional<Report>& real) {
  std::vector<std::uint8_t> out;
  if (real) out.assign(real->begin(), real->end());
  switch (in.next() % 4) {
    case 0:
      break;
    case 1:
      if (!out.empty()) out[in.next() % out.size()] = in.next();
      break;
    case 2:
      out.resize(in.next() % 40);
      for (auto& b : out) b = in.next();
      break;
    default:
      return std::nullopt;
  }
  if (!real && out.empty()) return std::nullopt;
  return out;
}

// Time for one input run on one thread: a wait that nobody can end passes at once, so a
// keypad's pause or a missing answer costs no real time.
class InstantClock final : public clock::Clock {
 public:
  clock::TimePoint now() override { return now_; }
  bool wait(clock::Event& event, clock::Duration timeout) override {
    if (event.is_set()) return true;
    now_ += timeout;
    return false;
  }
  void elapse(clock::Duration d) override { now_ += d; }

 private:
  clock::TimePoint now_{std::chrono::seconds(1000)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  bool wireless = in.next() == 0xA5;
  auto time = std::make_shared<InstantClock>();
  auto emulator = std::make_shared<keypad_emulator::Emulator>(time);
  auto keypad = std::make_shared<keypad_emulator::Keypad>(time);
  keypad->link = wireless ? 6 : 0;
  auto& port = emulator->add(
      wireless ? keypad_emulator::Via::receiver : keypad_emulator::Via::cable, keypad);
  port.responder = [&in](const Report&, const std::optional<Report>& real) {
    return answer(in, real);
  };
  board::Board b("win32", emulator, nullptr, time);
  try {
    b.connect();
  } catch (const board::BoardError&) {
    if (b.link()) std::abort();  // a failed connect must close
    return 0;
  }
  for (int step = 0; step < 6 && in.size > 0; ++step) {
    try {
      switch (in.next() % 4) {
        case 0:
          b.status();
          break;
        case 1:
          b.read_layout();
          break;
        case 2:
          for (const auto& [control, down] :
               b.poll(in.next() | (in.next() << 8) | ((in.next() & 0x74) << 16)))
            if (!layouts::bit_of(control) || (!down && (control == "ccw" || control == "cw")))
              std::abort();
          break;
        default:
          b.save_layout(board::Keymap{{"top1", in.next()}, {"cw", 0x0100 | in.next()}});
      }
    } catch (const board::BoardError&) {
    }
  }
  b.close();
  return 0;
}
