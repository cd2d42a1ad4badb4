// The Bluetooth transport on a system without a Bluetooth LE back end.
#include <gtest/gtest.h>

#include "app/board/ble.hpp"
#include "app/board/board.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::board {
namespace {

TEST(BleSystem, OtherSystemsHaveNoBluetooth) {
  load_bluetooth();  // nothing to load
  Board board("win32");
  EXPECT_EQ(test_support::message_of<BoardError>([&] { board.connect(true); }),
            "Corvane 蓝牙支持 Windows 和 macOS。");
  EXPECT_FALSE(board.link());
}

}  // namespace
}  // namespace corvane::board
