// hidapi for real, on a machine without a keypad: initialisation, enumeration and the interface
// filter run through the system's HID layer and find nothing.

#include <gtest/gtest.h>

#include "app/board/board.hpp"

namespace corvane::board {

#ifdef _WIN32
bool under_wine();
#else
constexpr bool under_wine() { return false; }
#endif

namespace {

TEST(BoardHidapi, ConnectWithoutKeypadAsksForTheCable) {
  // Wine 8's cfgmgr32 lacks CM_Get_Device_Interface_PropertyW, which hidapi's Windows back end
  // resolves at start-up; there the load failure is the answer.
  const char* expected = under_wine()
                             ? "无法加载键盘通信组件 hidapi。"
                             : "请接入 Corvane 数据线或原配接收器。使用蓝牙时请在设置里选择蓝牙。";
  Board board("win32");
  try {
    board.connect();
    FAIL() << "connected to a keypad";
  } catch (const BoardError& e) {
    EXPECT_STREQ(e.what(), expected);
  }
  EXPECT_FALSE(board.link());
  EXPECT_THROW(board.poll(0), BoardError);  // nothing stayed open
}

}  // namespace
}  // namespace corvane::board
