// hidapi for real, on a machine without a keypad: initialisation, enumeration and the filter
// run through the system's HID layer and find nothing.

#include <gtest/gtest.h>

#include "app/board/board.hpp"

namespace corvane::board {
namespace {

TEST(BoardHidapi, ConnectWithoutKeypadAsksForTheCable) {
  Board board("win32");
  try {
    board.connect();
    FAIL() << "connected to a keypad";
  } catch (const BoardError& e) {
    EXPECT_STREQ(e.what(), "请接入 Corvane 数据线或原配接收器。使用蓝牙时请在设置里选择蓝牙。");
  }
  EXPECT_FALSE(board.link());
  EXPECT_THROW(board.poll(0), BoardError);  // nothing stayed open
}

}  // namespace
}  // namespace corvane::board
