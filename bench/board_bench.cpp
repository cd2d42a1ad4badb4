// The keypad link's own overhead against the in-process keypad: a lease renewal runs every 7 ms
// while the engine follows an AI client, so a poll round trip must stay far below that.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/board/ble.hpp"
#include "app/board/board.hpp"
#include "app/layouts.hpp"
#include "tests/keypad_emulator/fake_central.hpp"
#include "tests/keypad_emulator/keypad_emulator.hpp"

namespace {

using namespace corvane;
using keypad_emulator::Emulator;
using keypad_emulator::Keypad;
using keypad_emulator::Via;

struct Connected {
  std::shared_ptr<Emulator> emulator = std::make_shared<Emulator>();
  std::shared_ptr<Keypad> keypad = std::make_shared<Keypad>();
  board::Board board{"win32", emulator};
  Connected() {
    emulator->add(Via::cable, keypad);
    board.connect();
  }
};

void BM_poll(benchmark::State& state) {
  Connected c;
  std::int64_t mask = layouts::ALL_BITS;
  for (auto _ : state) {
    c.keypad->press("top1");  // one event per round trip, as while typing
    benchmark::DoNotOptimize(c.board.poll(mask));
  }
}
BENCHMARK(BM_poll);

// The same poll through the Bluetooth port over a fake central: frames, the port's thread and the
// central's notification thread on top of the keypad's answer.
struct Paired {
  std::shared_ptr<Keypad> keypad = [] {
    auto k = std::make_shared<Keypad>();
    k->link = 1;
    k->set_host(1, Keypad::kWindows);
    return k;
  }();
  std::shared_ptr<keypad_emulator::FakeCentral> central =
      std::make_shared<keypad_emulator::FakeCentral>(keypad, 1);
  board::Board board{"win32", nullptr,
                     [this](double timeout) { return board::ble::open_paired(timeout, central); }};
  Paired() { board.connect(true); }
};

void BM_poll_bluetooth(benchmark::State& state) {
  Paired p;
  std::int64_t mask = layouts::ALL_BITS;
  for (auto _ : state) {
    p.keypad->press("top1");
    benchmark::DoNotOptimize(p.board.poll(mask));
  }
}
BENCHMARK(BM_poll_bluetooth);

void BM_read_layout(benchmark::State& state) {
  Connected c;
  for (auto _ : state) benchmark::DoNotOptimize(c.board.read_layout());
}
BENCHMARK(BM_read_layout);

// Every one of the 21 keys differs from the keypad each time.
void BM_save_layout_21(benchmark::State& state) {
  Connected c;
  board::Keymap a, b;
  int i = 0;
  for (std::string_view key : layouts::KEYS) {
    a[std::string(key)] = static_cast<std::uint16_t>(0x04 + i);
    b[std::string(key)] = static_cast<std::uint16_t>(0x0104 + i);
    ++i;
  }
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    if (c.board.save_layout(flip ? a : b) != 21) state.SkipWithError("not every key written");
  }
}
BENCHMARK(BM_save_layout_21);

}  // namespace
