// The engine over Bluetooth LE: the real Board on the Bluetooth port, the port on a fake central
// that plays the keypad's vendor service over the firmware emulator, and the recording desktop.
// The engine and the keypad run on a manual clock; the port keeps its own time.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/board/ble.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/engine_internal.hpp"
#include "base/json.hpp"
#include "tests/app/engine/engine_support.hpp"
#include "tests/keypad_emulator/fake_central.hpp"

namespace corvane::engine_test {
namespace {

TEST(EngineOverBluetooth, ALostLinkBacksOffFourSecondsThenReconnects) {
  auto time = std::make_shared<clock::ManualClock>();
  auto keypad = std::make_shared<keypad_emulator::Keypad>(time);
  keypad->link = 1;
  keypad->set_host(1, keypad_emulator::Keypad::kWindows);
  hold_office_defaults(*keypad);
  auto central = std::make_shared<keypad_emulator::FakeCentral>(keypad, 1);

  Documents docs;
  json::Value doc = document::defaults();
  doc["bluetooth"] = true;
  std::ofstream(docs.path(), std::ios::binary) << json::dump_pretty(doc);
  auto keypad_link = std::make_shared<board::Board>(
      "win32", nullptr,
      [central](double timeout) { return board::ble::open_paired(timeout, central); }, time);
  engine::Engine e(false, "win32", docs.path(),
                   {time, keypad_link, std::make_shared<testing::FakeDesktop>()});
  e.start();
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  EXPECT_EQ(e.snapshot()["transport"], "蓝牙");
  EXPECT_EQ(central->clients, 1);

  // The keypad goes away; the loop's next status read finds the port closed.
  central->drop_link();
  ASSERT_TRUE(eventually([&] { return central->disconnects == 1; }));
  time->advance(650ms);
  ASSERT_TRUE(eventually([&] { return !read_out(e).connected(); }));
  EXPECT_EQ(e.snapshot()["error"], "RM40 通信中断，请重新连接。");

  // The back-off began when the loop met the closed port: at its status read, or earlier when
  // it was still in a pass of its own when the link dropped.
  ASSERT_TRUE(time->until_waiting(4s));
  const std::optional<clock::Duration> left = time->remaining(4s);
  ASSERT_TRUE(left);
  EXPECT_GT(*left, 3349ms);  // a 4 s back-off, begun at most 650 ms ago
  time->advance(*left - 1ms);
  EXPECT_TRUE(time->until_waiting(4s, 0ms));  // still backing off
  EXPECT_EQ(central->clients, 1);
  time->advance(1ms);
  ASSERT_TRUE(eventually([&] { return read_out(e).connected(); }));
  EXPECT_EQ(central->clients, 2);  // a fresh port
  EXPECT_EQ(e.snapshot()["error"], "");
  e.close();
}

}  // namespace
}  // namespace corvane::engine_test
