// The Bluetooth transport on Windows' own central. Wine has the Windows Runtime but no
// Bluetooth classes, so the attach fails with its platform-error sentence, within its time-out.
#include <gtest/gtest.h>

#include "app/board/ble.hpp"
#include "app/board/board.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::board {
namespace {

TEST(BleSystem, WindowsCentralWithoutBluetoothClasses) {
  load_bluetooth();  // combase.dll and its entry points are there
  Board board("win32");
  EXPECT_EQ(test_support::message_of<BoardError>([&] { board.connect(true); }),
            "蓝牙连接未确认，请检查系统权限、配对和键盘模式。");
  EXPECT_FALSE(board.link());
  EXPECT_EQ(test_support::message_of<BoardError>([] { ble::open_paired(0.5); }),
            "蓝牙连接未确认，请检查系统权限、配对和键盘模式。");
}

}  // namespace
}  // namespace corvane::board
