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
  void restart() { now_ = kStart; }

 private:
  static constexpr clock::TimePoint kStart{std::chrono::seconds(1000)};
  clock::TimePoint now_ = kStart;
};

// The emulators and their interfaces live as long as the process: set up for every input, they
// cost more than most inputs' requests. Every input starts on a factory-fresh keypad at the same
// time with nothing recorded, so it runs the same whatever ran before it.
struct Bench {
  std::shared_ptr<InstantClock> time = std::make_shared<InstantClock>();
  std::shared_ptr<keypad_emulator::Emulator> cable_side =
      std::make_shared<keypad_emulator::Emulator>(time);
  std::shared_ptr<keypad_emulator::Emulator> receiver_side =
      std::make_shared<keypad_emulator::Emulator>(time);
  keypad_emulator::Interface& cable = cable_side->add(keypad_emulator::Via::cable, nullptr);
  keypad_emulator::Interface& receiver =
      receiver_side->add(keypad_emulator::Via::receiver, nullptr);
};

// One session of the link: a connect, then up to six requests the input picks.
void run(Input& in, board::Board& b) {
  try {
    b.connect();
  } catch (const board::BoardError&) {
    if (b.link()) std::abort();  // a failed connect must close
    return;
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bench bench;
  Input in{data, size};
  bool wireless = in.next() == 0xA5;
  bench.time->restart();
  auto& port = wireless ? bench.receiver : bench.cable;
  port.forget();
  port.keypad = std::make_shared<keypad_emulator::Keypad>(bench.time);
  port.keypad->link = wireless ? 6 : 0;
  port.responder = [&in](const Report&, const std::optional<Report>& real) {
    return answer(in, real);
  };
  {
    board::Board b("win32", wireless ? bench.receiver_side : bench.cable_side, nullptr, bench.time);
    run(in, b);
  }
  port.keypad.reset();  // nothing of this input outlives it
  return 0;
}
