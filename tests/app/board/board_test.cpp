// The keypad link against the in-process keypad: the real Board, the HID back-end interface and
// firmware answers built from the protocol's tables.

#include "app/board/board.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/board/board_json.hpp"
#include "app/layouts.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "tests/keypad_emulator/keypad_emulator.hpp"
#include "tests/support/control_table.hpp"

namespace corvane::board {
namespace {

using keypad_emulator::Emulator;
using keypad_emulator::Events;
using keypad_emulator::Interface;
using keypad_emulator::Keypad;
using keypad_emulator::ManualClock;
using keypad_emulator::Report;
using keypad_emulator::Via;
using keypad_emulator::WriteFault;

// Expected when no listed interface passes the filter, so the InterfaceMatch cases read it as not
// found. It differs from the wording for a keypad that is listed but answers badly.
constexpr char kNoKeypad[] = "请接入 Corvane 数据线或原配接收器。使用蓝牙时请在设置里选择蓝牙。";
// Stands alone when an exchange such as a status or a poll gets no fitting answer, and also as the
// tail of the longer save message, after the key name and the unconfirmed notice.
constexpr char kMismatch[] = "RM40 应答超时或不匹配，请关闭其他改键工具。";
// The text speaks of several interfaces, but CableAndReceiverSelection also expects it when cable
// and receiver are both plugged and neither turns out to be live.
constexpr char kTwoLive[] = "检测到多个接口，请只保留当前键盘使用的数据线或接收器。";

// Runs f and hands back the text of the BoardError it threw. The tables below use "ok" as the
// expected value for a call that returned without one, so success and failure cases can share one
// comparison.
std::string failure(const std::function<void()>& f) {
  return test_support::message_of<BoardError>(f);
}

// Offsets into a Report count from the first byte after the HID report id. A raw write carries
// that id in front, so byte 0 here is index 1 of the 33-byte buffer in
// EmulatorNotesStrayRequestBytes.
bool is_status(const Report& r) { return r[0] == 0x08 && r[1] == 0x00 && r[2] == 0x53; }
bool is_poll(const Report& r) { return r[0] == 0x08 && r[1] == 0x00 && r[2] == 0x55; }

// A status request that selects the host system (its system byte is set).
bool selects_host(const Report& r) { return is_status(r) && r[23] != 0; }

// An answer hook that sets byte `at` of the answers to the requests `which` picks.
auto patch(bool (*which)(const Report&), std::size_t at, std::uint8_t value) {
  // The hook sees the request together with the keypad's own answer and reads that answer
  // unchecked, so it belongs on an interface where the keypad does answer. Answers to requests
  // that which does not pick pass through unchanged, which lets one byte of one message type be
  // spoiled while the rest of the connection stays sound.
  return [=](const Report& request, const std::optional<Report>& a) {
    std::vector<std::uint8_t> out(a->begin(), a->end());
    if (which(request)) out[at] = value;
    return std::optional(out);
  };
}
// The mask travels low byte first in bytes 3 to 5, so the bytes 01 00 50 give 0x500001. Three
// bytes leave room for bits 0 to 23.
std::uint32_t mask_of(const Report& r) { return r[3] | (r[4] << 8) | (r[5] << 16); }

// Each name must be a known control, because the result of bit_of is read without a check. For
// top1, paste and cw the bits are 0, 20 and 22, which gives 0x500001.
std::uint32_t bits(std::initializer_list<const char*> controls) {
  std::uint32_t mask = 0;
  for (const char* c : controls) mask |= 1u << *layouts::bit_of(c);
  return mask;
}

// A poll answer to request carrying the given count and event bytes.
std::vector<std::uint8_t> poll_answer(const Report& request, int count,
                                      std::vector<std::uint8_t> events) {
  // The first eight bytes are copied from the request because the Board compares bytes 0 to 7 of a
  // poll answer with what it sent, the two random bytes included. Count and events are separate
  // arguments so that a case can announce 19 events while carrying 18. The final resize pads with
  // zeros and would cut anything beyond 32 bytes.
  std::vector<std::uint8_t> a(request.begin(), request.begin() + 8);
  a.insert(a.end(), SIGNATURE.begin(), SIGNATURE.end());
  a.push_back(static_cast<std::uint8_t>(count));
  a.insert(a.end(), events.begin(), events.end());
  a.resize(32, 0);
  return a;
}

// Fixture for one emulated keypad. Firmware and key state live in the Keypad, traffic and
// transport faults in the Interface, and the Board under test sees just the emulator. GoogleTest
// builds a new fixture per test, but not per table row, so most table tests create their own
// emulator and keypad inside the loop to keep interfaces of earlier rows out of the enumeration.
// The board is declared after the emulator and keypad, so it is destroyed before the fixture lets
// go of them.
class BoardTest : public ::testing::Test {
 protected:
  std::shared_ptr<Emulator> emulator = std::make_shared<Emulator>();
  std::shared_ptr<Keypad> keypad = std::make_shared<Keypad>();

  // Remembers the interface plugged last, which is the one that only() returns. Without an own
  // keypad argument the fixture's keypad is used, so plugging twice puts the same keypad behind
  // two interfaces.
  Interface& plug(Via via, std::shared_ptr<Keypad> k = nullptr, std::string path = {}) {
    interface_ = &emulator->add(via, k ? k : keypad, std::move(path));
    return *interface_;
  }
  // The keypad on the cable, connected.
  Board& wired(const char* platform = "win32") {
    // Plugging comes before connect because connect enumerates the interfaces at that moment. The
    // returned reference points into the board member, so it ends when that member is reset or
    // replaced by a second call.
    plug(Via::cable);
    board = std::make_unique<Board>(platform, emulator);
    board->connect();
    return *board;
  }
  // The keypad behind its receiver, connected.
  Board& wireless(const char* platform = "win32") {
    // Link 0 is the cable and link 6 the receiver; the Bluetooth tests use small channel numbers.
    // The link has to be moved to 6 before connecting, since a keypad whose data goes elsewhere
    // does not count as connected behind the receiver.
    keypad->link = 6;
    plug(Via::receiver);
    board = std::make_unique<Board>(platform, emulator);
    board->connect();
    return *board;
  }
  // Something must have been plugged first: the pointer starts as null and is dereferenced without
  // a check.
  Interface& only() { return *interface_; }

  std::unique_ptr<Board> board;

 private:
  Interface* interface_ = nullptr;
};

TEST_F(BoardTest, UnknownPlatformIsRefusedAtConstruction) {
  // No interface is plugged, so the refusal comes from the constructor's own check of the platform
  // name and not from a connection attempt.
  EXPECT_EQ(failure([&] { Board("linux", emulator); }), "RM40 助手仅支持 Windows 和 macOS。");
}

TEST_F(BoardTest, InterfaceMatch) {
  // Each row changes one field of an otherwise matching interface, so a row that is not found
  // proves that this field alone is enough to reject it. For the bus type, 2, 3 and 4 are refused
  // while 0 or no value at all is accepted, so an interface whose bus is not known still connects.
  struct Case {
    const char* name;
    std::function<void(HidInterface&)> change;
    bool found;
  } cases[] = {
      {"as plugged", [](HidInterface&) {}, true},
      {"usage page", [](HidInterface& i) { i.usage_page = 0xFF00; }, false},
      {"usage", [](HidInterface& i) { i.usage = 0x06; }, false},
      {"product", [](HidInterface& i) { i.product_string = "RM40 QMK"; }, false},
      {"empty path", [](HidInterface& i) { i.path.clear(); }, false},
      {"vendor id", [](HidInterface& i) { i.vendor_id = VID + 1; }, false},
      {"product id", [](HidInterface& i) { i.product_id = PID + 1; }, false},
      {"bluetooth bus", [](HidInterface& i) { i.bus_type = 2; }, false},
      {"i2c bus", [](HidInterface& i) { i.bus_type = 3; }, false},
      {"spi bus", [](HidInterface& i) { i.bus_type = 4; }, false},
      {"unknown bus", [](HidInterface& i) { i.bus_type = 0; }, true},
      {"no bus type", [](HidInterface& i) { i.bus_type.reset(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    em->lists_everything = true;  // so the Board's own check of the identifiers counts
    // The change is made to the listed description after plugging and before connect, which is
    // when the Board reads it. The keypad behind it works normally, so a failure can come from the
    // filter alone.
    c.change(em->add(Via::cable, std::make_shared<Keypad>()).info);
    Board b("win32", em);
    EXPECT_EQ(failure([&] { b.connect(); }), c.found ? "ok" : kNoKeypad);
  }
}

TEST_F(BoardTest, StatusRecord) {
  struct Case {
    const char* platform;
    std::uint8_t host;
    bool zoom;
    // In order: system, platform, base layer, cable or not, zoom layer on, and live, meaning that
    // the firmware can lease key events. Windows uses base layer 1 and macOS base layer 2. The
    // fourth field is false for the receiver and for Bluetooth, and the last is false for firmware
    // without the event extension.
    Status expected;
  } cases[] = {
      {"win32", Keypad::kWindows, false, {"windows", "win32", 1, true, false, true}},
      {"win32", Keypad::kWindows, true, {"windows", "win32", 1, true, true, true}},
      {"darwin", Keypad::kMacos, true, {"macos", "darwin", 2, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    k->cable_host = c.host;
    k->set_zoom(c.zoom);
    em->add(Via::cable, k);
    Board b(c.platform, em);
    // connect returns the status it read while checking the keypad, so it must equal what a
    // separate status call gives straight afterwards.
    EXPECT_EQ(b.connect(), c.expected);
    EXPECT_EQ(b.status(), c.expected);
    EXPECT_EQ(b.link(), 0);
    EXPECT_FALSE(b.bt());
  }
}

// Everything that makes connect fail, and that it leaves nothing open.
TEST_F(BoardTest, ConnectFailures) {
  // The setup of a row runs after plugging and before connect, so the fault is in place for the
  // first request. Firmware faults are set on the keypad and answer in a well-formed way;
  // transport faults and forged answers are set on the interface.
  struct Case {
    const char* name;
    Via via;
    std::function<void(Keypad&, Interface&)> setup;
    const char* message;
  } cases[] = {
      {"no USB data", Via::cable, [](Keypad& k, Interface&) { k.usb_ready = false; },
       "请检查 USB 数据连接。"},
      {"host not recognised", Via::cable, [](Keypad& k, Interface&) { k.cable_host = 3; },
       "键盘还未识别当前电脑系统，请稍后重试。"},
      {"host unknown", Via::cable, [](Keypad& k, Interface&) { k.cable_host = 0; },
       "键盘还未识别当前电脑系统，请稍后重试。"},
      {"signature", Via::cable, [](Keypad& k, Interface&) { k.firmware.signature[4] = 2; },
       "未识别到 Corvane 双系统固件。"},
      {"VIA version", Via::cable, [](Keypad& k, Interface&) { k.firmware.via_version = 0x0B; },
       "键盘的 VIA 版本或层数不匹配。"},
      {"layer count", Via::cable, [](Keypad& k, Interface&) { k.firmware.layers = 4; },
       "键盘的 VIA 版本或层数不匹配。"},
      {"wireless, selection never applied", Via::receiver,
       [](Keypad& k, Interface&) { k.firmware.select_delay_ms = -1; },
       "键盘还未识别当前电脑系统，请稍后重试。"},
      {"wireless without events", Via::receiver,
       [](Keypad& k, Interface&) { k.firmware.events = Events::unhandled; },
       "无线协议版本不匹配，请检查主控版本。"},
      {"wired-only firmware behind the receiver", Via::receiver,
       [](Keypad& k, Interface&) { k.firmware.status_extension = false; },
       "无线连接需要配套的 Corvane 主控。"},
      {"no answer", Via::cable, [](Keypad&, Interface& i) { i.silent = true; }, kMismatch},
      {"wrong echo", Via::cable, [](Keypad&, Interface& i) { i.wrong_echo = true; }, kMismatch},
      {"short write", Via::cable, [](Keypad&, Interface& i) { i.short_write = true; },
       "RM40 请求未完整发送。"},
      {"busy", Via::cable, [](Keypad&, Interface& i) { i.busy = true; },
       "键盘接口正忙，请先关闭其他改键工具。"},
      {"unplugged mid-exchange", Via::cable, [](Keypad&, Interface& i) { i.unplug_after(2); },
       "RM40 通信中断，请重新连接。"},
      {"zoom mask of the other system", Via::cable,
       [](Keypad&, Interface& i) { i.responder = patch(is_status, 10, 0x10); },
       "键盘还未识别当前电脑系统，请稍后重试。"},
      {"short answer", Via::cable,
       [](Keypad&, Interface& i) {
         // Passes on 31 of the 32 bytes. The bytes that are left are correct, so it is the length
         // that makes the Board refuse the answer.
         i.responder = [](const Report&, const std::optional<Report>& a) {
           return std::optional(std::vector<std::uint8_t>(a->begin(), a->end() - 1));
         };
       },
       kMismatch},
      {"cable without the wired flag", Via::cable,
       [](Keypad&, Interface& i) { i.responder = patch(is_status, 11, 0); },
       "请检查 USB 数据连接。"},
      {"receiver with the wired flag", Via::receiver,
       [](Keypad&, Interface& i) { i.responder = patch(is_status, 11, 1); },
       "正在等待无线键盘连接。"},
      {"probe answer without the signature", Via::cable,
       [](Keypad&, Interface& i) { i.responder = patch(is_poll, 12, 0x02); },
       "RM40 跟随协议版本或事件数量不符。"},
      {"cable status that reports a Bluetooth link", Via::cable,
       [](Keypad&, Interface& i) {
         i.responder = patch(is_status, 29, 3);  // a Bluetooth channel over USB
       },
       "连接与当前键盘档位不符。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    // A receiver row needs the keypad on link 6. Left on its default link, it would fail for that
    // reason and hide the fault that the row is about.
    if (c.via == Via::receiver) k->link = 6;
    Interface& i = em->add(c.via, k);
    c.setup(*k, i);
    Board b("win32", em);
    EXPECT_EQ(failure([&] { b.connect(); }), c.message);
    EXPECT_FALSE(b.link());
    // Shows that the failed connect let go of the device. Even a poll with an empty mask is
    // refused, because the check for an open connection comes before the shortcut that lets
    // poll(0) return without traffic.
    EXPECT_EQ(failure([&] { b.poll(0); }), "RM40 未连接。");
  }
}

TEST_F(BoardTest, DrainTakesUpToFifteenStaleReports) {
  // Before its first request on the cable, connect reads off reports that another program's
  // exchange may have left behind. The two rows sit on either side of the limit: 15 are thrown
  // away and the connection goes on, while a 16th is taken as a sign that someone else is talking
  // to the keypad.
  struct Case {
    int stale;
    const char* message;
  } cases[] = {
      {15, "ok"},
      {16, "键盘接口正忙，请先关闭其他改键工具。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stale);
    auto em = std::make_shared<Emulator>();
    em->add(Via::cable, std::make_shared<Keypad>()).stale = c.stale;
    Board b("win32", em);
    EXPECT_EQ(failure([&] { b.connect(); }), c.message);
  }
}

TEST_F(BoardTest, LayerCountIsNotAskedAfterAWrongVersion) {
  // A wrong version and a wrong layer count give the same message, so the message cannot tell
  // which check failed. The request log can: one request, the version query, means that connect
  // stopped before asking for the layers.
  keypad->firmware.via_version = 0x0009;
  Interface& cable = plug(Via::cable);
  Board b("win32", emulator);
  EXPECT_EQ(failure([&] { b.connect(); }), "键盘的 VIA 版本或层数不匹配。");
  ASSERT_EQ(cable.requests.size(), 1u);
  EXPECT_EQ(cable.requests[0][0], 0x01);
}

TEST_F(BoardTest, OpenErrorPassesOnAsTheHidLayersOwn) {
  plug(Via::cable).open_error = "Permission denied";
  Board b("win32", emulator);
  // A failure to open the device keeps its type and text, here the system's reason. This differs
  // from an IoError in the middle of an exchange, which DeviceFailuresInAnExchange expects as a
  // BoardError with one fixed sentence.
  try {
    b.connect();
    FAIL();
  } catch (const BoardError&) {
    FAIL() << "wrapped as a keypad error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Permission denied");
  }
}

TEST_F(BoardTest, WirelessConnectSelectsTheHost) {
  using Statuses = std::vector<std::pair<int, int>>;  // system and target bytes sent
  struct Case {
    const char* name;
    std::uint8_t host_before;
    // The system byte is not the base layer: selecting Windows sends 2, while the status reports
    // layer 1. The pair 0, 0 is a query that changes nothing in the keypad.
    Statuses statuses;
  } cases[] = {
      // A read-only query, the selection for this system on link 6, and (the keypad switching
      // a moment later) one more read-only query.
      {"host unknown", 0, {{0, 0}, {2, 6}, {0, 0}}},
      // The first status of a connection selects even when the keypad already agrees.
      {"host known", Keypad::kWindows, {{0, 0}, {2, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    k->link = 6;
    // The keypad remembers the host per link, so the value is set for link 6, the one the receiver
    // uses, before the Board connects.
    k->set_host(6, c.host_before);
    Interface& receiver = em->add(Via::receiver, k);
    Board b("win32", em);
    EXPECT_EQ(b.connect(), (Status{"windows", "win32", 1, false, false, true}));
    EXPECT_EQ(b.link(), 6);
    EXPECT_EQ(k->host(6), Keypad::kWindows);
    // Rebuilds the exchange from the request log, because the final status is the same in both
    // rows. They differ just in whether a further query was needed to see the selection take
    // effect.
    Statuses statuses;
    for (const Report& r : receiver.requests)
      if (is_status(r)) statuses.emplace_back(r[23], r[24]);
    EXPECT_EQ(statuses, c.statuses);

    // Once the host is known, status() asks once and selects nothing.
    std::size_t before = receiver.requests.size();
    b.status();
    ASSERT_EQ(receiver.requests.size(), before + 1);
    EXPECT_EQ(receiver.requests.back()[23], 0);
  }
}

// A wireless link is checked again on every status.
TEST_F(BoardTest, WirelessStatusAfterConnect) {
  // The change is applied after a good connect, so each message comes from a later status call.
  // Rows that forge an answer to a selection first have to make the Board send one, which is why
  // they set the keypad's host to macOS.
  struct Case {
    const char* name;
    std::function<void(Keypad&, Interface&)> change;
    const char* message;
  } cases[] = {
      {"keypad away", [](Keypad& k, Interface&) { k.wireless_connected = false; },
       "正在等待无线键盘连接。"},
      {"host switched elsewhere: selected again",
       [](Keypad& k, Interface&) { k.set_host(6, Keypad::kMacos); }, "ok"},
      {"link changed",
       [](Keypad&, Interface& i) {
         // Sets link 0 and the wired flag together, so the answer looks like that of a keypad now
         // on its cable. The Board then reports a changed mode and not a contradiction inside a
         // single answer.
         i.responder = [](const Report&, const std::optional<Report>& a) {
           std::vector<std::uint8_t> out(a->begin(), a->end());
           out[29] = 0, out[11] = 1, out[12] = 2, out[30] = 0;
           return std::optional(out);
         };
       },
       "连接模式已改变，正在重新识别。"},
      {"selection answered off the air",
       [](Keypad& k, Interface& i) {
         // With the host already on Windows, status would send no selection, selects_host would
         // match no request and the patch would have no effect.
         k.set_host(6, Keypad::kMacos);
         k.firmware.select_delay_ms = 0;
         i.responder = patch(selects_host, 30, 0);
       },
       "无线连接已改变。"},
      {"selection answered with the wired flag",
       [](Keypad& k, Interface& i) {
         k.set_host(6, Keypad::kMacos);
         k.firmware.select_delay_ms = 0;
         i.responder = patch(selects_host, 11, 1);
       },
       "无线连接已改变。"},
      {"wired-only answer after a wireless link",
       [](Keypad&, Interface& i) {
         // Byte 31 at zero marks firmware without the status extension. That is accepted on a
         // cable, as WiredOnlyFirmwareOnTheCable shows, but a wireless link needs the extension.
         i.responder = [](const Report&, const std::optional<Report>& a) {
           std::vector<std::uint8_t> out(a->begin(), a->end());
           out[11] = 1, out[31] = 0;
           return std::optional(out);
         };
       },
       "无线连接需要配套的 Corvane 主控。"},
      {"selection answered from another link",
       [](Keypad& k, Interface& i) {
         // The link byte of the answer is changed from 6 to 1. An answer that names another link
         // must not confirm a selection made for this one.
         k.set_host(6, Keypad::kMacos);
         i.responder = patch(selects_host, 29, 1);
       },
       "无线连接已改变。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    k->link = 6;
    Interface& receiver = em->add(Via::receiver, k);
    Board b("win32", em);
    b.connect();
    c.change(*k, receiver);
    EXPECT_EQ(failure([&] { b.status(); }), c.message);
    // For the row that succeeds, a missing error is not enough: the keypad's own record must show
    // that the host was really set back to Windows.
    if (std::string_view(c.message) == "ok") {
      EXPECT_EQ(k->host(6), Keypad::kWindows);
    }
  }
}

TEST_F(BoardTest, CableNeverSelectsAHost) {
  // Reads and saves are included because they check the status themselves. On a cable the keypad
  // learns its host from USB, so a selection byte in any of these requests would be an error.
  Board& b = wired();
  b.read_layout();
  b.save_layout(Keymap{{"top1", 0x04}});
  int statuses = 0;
  for (const Report& r : only().requests) {
    if (!is_status(r)) continue;
    ++statuses;
    // Joins the system and target bytes, so that a single comparison proves both to be zero.
    EXPECT_EQ(r[23] | r[24], 0);
  }
  EXPECT_EQ(statuses, 3);  // connect, read_layout, save_layout
}

TEST_F(BoardTest, WiredOnlyFirmwareOnTheCable) {
  // Both extensions are switched off at once. The cable still connects and reports live as false,
  // whereas the same firmware behind the receiver is refused in ConnectFailures.
  keypad->firmware.status_extension = false;
  keypad->firmware.events = Events::unhandled;
  Board& b = wired();
  EXPECT_EQ(b.status(), (Status{"windows", "win32", 1, true, false, false}));
  EXPECT_EQ(b.link(), 0);
}

TEST_F(BoardTest, CableAndReceiverSelection) {
  // A second keypad that sends through the receiver. It is used by the row with both live, where
  // cable and receiver each lead to a keypad that answers as connected.
  auto other = std::make_shared<Keypad>();
  other->link = 6;
  // With two interfaces plugged, connect opens each once, asks where the keypad's data goes and
  // then opens the live one again for use. A link of 2 is a Bluetooth channel, so neither
  // interface is live in that row. A busy receiver is passed over and does not stop the cable from
  // connecting.
  struct Case {
    const char* name;
    int keypad_link;  // where the keypad's data goes
    bool usb_ready;
    bool second_keypad;  // another keypad live behind the receiver
    bool receiver_busy;
    int link;  // -1: connect fails
  } cases[] = {
      {"cable live", 0, true, false, false, 0},
      {"receiver live", 6, true, false, false, 6},
      {"both live", 0, true, true, false, -1},
      {"neither live", 2, true, false, false, -1},
      {"cable without USB data", 0, false, false, false, -1},
      {"receiver busy", 0, true, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    k->link = static_cast<std::uint8_t>(c.keypad_link);
    k->usb_ready = c.usb_ready;
    Interface& cable = em->add(Via::cable, k);
    // Unless the row asks for a second keypad, both interfaces lead to the same one, as when a
    // keypad is on its cable while its receiver is still plugged in.
    Interface& receiver = em->add(Via::receiver, c.second_keypad ? other : k);
    receiver.busy = c.receiver_busy;
    Board b("win32", em);
    if (c.link < 0) {
      EXPECT_EQ(failure([&] { b.connect(); }), kTwoLive);
      // One opening each means that both were tested and neither was opened a second time for use.
      EXPECT_EQ(cable.opens, 1);
      EXPECT_EQ(receiver.opens, 1);
      continue;
    }
    EXPECT_EQ(failure([&] { b.connect(); }), "ok");
    EXPECT_EQ(b.link(), c.link);
    Interface& used = c.link == 0 ? cable : receiver;
    Interface& unused = c.link == 0 ? receiver : cable;
    EXPECT_EQ(used.opens, 2);  // the test, then the connection
    EXPECT_EQ(unused.opens, 1);
    // The unused one heard at most one read-only status query.
    ASSERT_LE(unused.requests.size(), 1u);
    // Testing an interface must not alter a keypad that is then left alone, so neither system nor
    // target may be set in what it was sent.
    for (const Report& r : unused.requests) {
      EXPECT_TRUE(is_status(r));
      EXPECT_EQ(r[23] | r[24], 0);
    }
  }
}

TEST_F(BoardTest, MoreThanOneKeypad) {
  // One cable and one receiver may be listed together, but three interfaces are refused outright.
  // Two that share a path are refused too, although there are just two, because the path could not
  // tell them apart.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
  } cases[] = {
      {"three interfaces", {"a", "b", "c"}},
      {"two with one path", {"a", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    for (const std::string& p : c.paths) em->add(Via::cable, std::make_shared<Keypad>(), p);
    Board b("win32", em);
    EXPECT_EQ(failure([&] { b.connect(); }), "请只连接一把 Corvane。");
  }
}

TEST_F(BoardTest, ReadLayoutUsesThePlatformsLayers) {
  Board& b = wired();
  struct Case {
    // Without a platform the Board uses the one it was built for, here Windows. Passing darwin
    // reads the macOS layers over the same connection without selecting another host.
    std::optional<std::string> platform;
    int base, zoom;
  } cases[] = {{std::nullopt, 1, 3}, {"darwin", 2, 4}};
  for (const Case& c : cases) {
    Keymap layout = b.read_layout(c.platform);
    std::vector<std::string> names;
    for (const auto& [key, code] : layout) {
      SCOPED_TRACE(key);
      names.push_back(key);
      if (key == "zoom_ccw" || key == "zoom_cw")
        EXPECT_EQ(code, keypad->code(key.substr(5), c.zoom));
      else
        EXPECT_EQ(code, keypad->code(key, c.base));
    }
    // The order is part of the contract, not just the set of names: the layout comes back in the
    // order of layouts::KEYS. The zoom entries are read from the zoom layer under the plain turn
    // names, so zoom_cw is cw on layer 3 or 4.
    EXPECT_EQ(names, std::vector<std::string>(layouts::KEYS.begin(), layouts::KEYS.end()));
  }
  EXPECT_EQ(failure([&] { b.read_layout("linux"); }), "RM40 助手仅支持 Windows 和 macOS。");
}

TEST_F(BoardTest, WritableKeycodes) {
  Board& b = wired();
  Interface& cable = only();
  // The rows sit at the edges of the accepted ranges. Code 0 and 4 to 0xFF pass while 1 to 3 do
  // not, and 0x100 and 0x103 are refused where 0x104 is accepted. The value must be a JSON
  // integer, so true, 4.0 and the text 4 fail. 0x10004 would turn into 4 if it were cut to 16 bits
  // before the check. The dial takes one extra code, which differs per platform.
  struct Case {
    const char* platform;
    const char* key;
    json::Value code;
    bool written;
  } cases[] = {
      {"win32", "top1", 0, true},
      {"win32", "top1", true, false},
      {"win32", "top1", false, false},
      {"win32", "top1", 1, false},
      {"win32", "top1", 2, false},
      {"win32", "top1", 3, false},
      {"win32", "top1", 4, true},
      {"win32", "top1", 4.0, false},
      {"win32", "top1", "4", false},
      {"win32", "top1", 0xFF, true},
      {"win32", "top1", 0x100, false},
      {"win32", "top1", 0x103, false},
      {"win32", "top1", 0x104, true},
      {"win32", "top1", 0x1FFF, true},
      {"win32", "top1", 0x2004, false},
      {"win32", "top1", 0x7C00, false},  // QMK's bootloader key
      {"win32", "top1", -1, false},
      {"win32", "top1", 0x10004, false},
      {"win32", "dial", 0x5263, true},
      {"win32", "top1", 0x5263, false},
      {"win32", "zoom_cw", 0x5263, false},
      {"win32", "dial", 0x5264, false},
      {"darwin", "dial", 0x5264, true},
      {"darwin", "dial", 0x5263, false},
      {"darwin", "cw", 0x00A9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.key + " " + c.code.dump());
    bool mac = std::string_view(c.platform) == "darwin";
    std::string control = c.key;
    int layer = mac ? 2 : 1;
    // The comma joins both changes under the one condition. For example, zoom_cw on Windows
    // becomes cw on layer 1 + 2 = 3; on macOS a zoom key lands on layer 4.
    if (control.starts_with("zoom_")) control = control.substr(5), layer += 2;
    // A save skips keys that already hold the wanted code. Without this reset, a row could return
    // 0 because an earlier row had left the same code behind.
    keypad->set_code(control, layer, 0x0029);  // differs from every code written here
    std::size_t before = cable.requests.size();
    json::Value mapping = {{c.key, c.code}};
    if (c.written) {
      EXPECT_EQ(save_layout(b, mapping, c.platform), 1);
      EXPECT_EQ(keypad->code(control, layer), c.code.get<int>());
    } else {
      EXPECT_EQ(failure([&] { save_layout(b, mapping, c.platform); }),
                std::string(c.key) + " 的键码不受支持，未写入键盘。");
      // An unchanged count proves that the refusal came before any traffic, even before the status
      // query that starts a save.
      EXPECT_EQ(cable.requests.size(), before);
      EXPECT_EQ(keypad->code(control, layer), 0x0029);
    }
  }
}

TEST_F(BoardTest, SaveIsPlannedBeforeAnythingIsSent) {
  Board& b = wired();
  Interface& cable = only();
  // The whole mapping is checked before the keypad is touched: in the second row top1 is valid,
  // yet it is not written because top7 is unknown. When several keys are bad, the first is named,
  // so the third row complains about top1 and not about top7.
  struct Case {
    json::Value mapping;
    std::optional<std::string> platform;
    const char* message;
  } cases[] = {
      {json::Value::array({4}), std::nullopt, "需要按键名称和键码。"},
      {{{"top1", 4}, {"top7", 5}}, std::nullopt, "未知键位 top7。"},
      {{{"top1", 1}, {"top7", 5}}, std::nullopt, "top1 的键码不受支持，未写入键盘。"},
      {{{"top1", 4}}, "linux", "RM40 助手仅支持 Windows 和 macOS。"},
  };
  std::size_t before = cable.requests.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping.dump());
    EXPECT_EQ(failure([&] { save_layout(b, c.mapping, c.platform); }), c.message);
  }
  EXPECT_EQ(cable.requests.size(), before);
}

// The engine saves a Keymap: it is checked as a JSON object is, and a key named twice is one
// key, in its first place with its last code.
TEST_F(BoardTest, KeymapSavesAreCheckedAndMergedAsJsonObjects) {
  Board& b = wired();
  Interface& cable = only();
  struct Case {
    // Merging comes before checking. In the fourth row top1 is given the refused code 1 and then
    // 4, and the save succeeds with 4. In the last row top1 has 6 and later 7, so 7 is written,
    // still ahead of top2 because top1 came first.
    Keymap mapping;
    std::optional<std::string> platform;
    const char* message;                               // empty: saved
    std::vector<std::pair<std::string, int>> written;  // control and code, in writing order
  } cases[] = {
      {{{"top1", 4}, {"top7", 5}}, std::nullopt, "未知键位 top7。", {}},
      {{{"top1", 1}, {"top2", 4}}, std::nullopt, "top1 的键码不受支持，未写入键盘。", {}},
      {{{"top1", 4}}, "linux", "RM40 助手仅支持 Windows 和 macOS。", {}},
      {{{"top1", 1}, {"top1", 4}}, std::nullopt, "", {{"top1", 4}}},
      {{{"top1", 6}, {"top2", 5}, {"top1", 7}}, std::nullopt, "", {{"top1", 7}, {"top2", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    keypad->set_code("top1", 1, 0x0029);
    keypad->set_code("top2", 1, 0x0029);
    std::size_t before = cable.requests.size();
    // Looks at the first character, so an empty text marks a row that must be saved. Refused rows
    // end here, after checking that nothing was sent.
    if (*c.message) {
      EXPECT_EQ(failure([&] { b.save_layout(c.mapping, c.platform); }), c.message);
      EXPECT_EQ(cable.requests.size(), before);
      continue;
    }
    EXPECT_EQ(b.save_layout(c.mapping, c.platform), static_cast<int>(c.written.size()));
    std::vector<std::pair<std::string, int>> written;
    // Turns the set requests back into control names through their row and column, which gives the
    // real writing order. Byte 5 is the low byte of the code and is enough here, since the codes
    // in this table are below 0x100.
    for (std::size_t i = before; i < cable.requests.size(); ++i) {
      const Report& r = cable.requests[i];
      if (r[0] != 0x05) continue;
      for (const layouts::Position& p : layouts::POSITIONS)
        if (p.row == r[2] && p.column == r[3]) written.emplace_back(p.name, r[5]);
    }
    EXPECT_EQ(written, c.written);
    for (const auto& [control, code] : c.written) EXPECT_EQ(keypad->code(control, 1), code);
  }
}

TEST_F(BoardTest, EmptyAndUnchangedSaves) {
  Board& b = wired();
  Interface& cable = only();
  std::size_t before = cable.requests.size();
  // An empty mapping is no error, but it still asks for the status once, so a lost keypad would be
  // noticed even when there is nothing to save.
  EXPECT_EQ(save_layout(b, json::Value::object()), 0);
  ASSERT_EQ(cable.requests.size(), before + 1);
  EXPECT_TRUE(is_status(cable.requests.back()));

  // Saving what was just read must change nothing. It also shows that the codes a fresh keypad
  // reports, the dial's included, pass the check for writable codes.
  EXPECT_EQ(b.save_layout(b.read_layout()), 0);
  EXPECT_EQ(keypad->writes(), 0);
}

TEST_F(BoardTest, SaveReadsEverythingBeforeWritingChangesOnly) {
  Board& b = wired();
  Interface& cable = only();
  // Giving top2 the code it already has makes it a key that is read but not written, so the save
  // returns 2 for three keys.
  std::uint16_t top2 = keypad->code("top2", 1);
  std::size_t before = cable.requests.size();
  EXPECT_EQ(b.save_layout(Keymap{{"top1", 0x0004}, {"top2", top2}, {"zoom_cw", 0x0005}}), 2);
  std::vector<int> commands;
  for (std::size_t i = before; i < cable.requests.size(); ++i)
    commands.push_back(cable.requests[i][0]);
  EXPECT_EQ(commands, (std::vector<int>{0x08, 0x04, 0x04, 0x14,  // status, three reads
                                        0x05, 0x04, 0x04,        // top1, read back twice
                                        0x15, 0x14, 0x14}));     // zoom_cw on its layer
  // zoom_cw has no place of its own in the keypad; its code lands on cw in the Windows zoom layer,
  // which is 3.
  EXPECT_EQ(keypad->code("top1", 1), 0x0004);
  EXPECT_EQ(keypad->code("cw", 3), 0x0005);
}

TEST_F(BoardTest, FailedSecondWriteKeepsTheFirst) {
  // The message has two parts: which key is in doubt, and the reason from the exchange or the
  // comparison that failed. The reason differs per row while the first part stays the same.
  struct Case {
    WriteFault fault;
    const char* inner;
  } cases[] = {
      {WriteFault::readback_differs, "写入值与读回值不符。"},
      {WriteFault::no_answer, kMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    em->add(Via::cable, k);
    Board b("win32", em);
    b.connect();
    std::uint16_t top2 = k->code("top2", 1);
    // Counts writes, so the 2 lets top1 go through and hits top2. Nothing is rolled back: top1
    // keeps its new code, which is why the message asks the user to read the keys again.
    k->fail_write(2, c.fault);
    EXPECT_EQ(failure([&] {
                b.save_layout(Keymap{{"top1", 0x0004}, {"top2", 0x0005}});
              }),
              std::string("top2 保存未确认，请重新读取键位。") + c.inner);
    EXPECT_EQ(k->code("top1", 1), 0x0004);
    EXPECT_EQ(k->code("top2", 1), top2);
  }
}

// The support log's view of the keypad: each attach with its transport and firmware, each
// detach, each write that was not confirmed; nothing for a connect that failed.
TEST_F(BoardTest, TheSupportLogNotesAttachDetachAndFailedWrites) {
  namespace fs = std::filesystem;
  // The random part keeps test runs that go on at the same time from sharing a log file.
  fs::path file = fs::temp_directory_path() /
                  ("corvane-board-log-" + std::to_string(std::random_device{}()) + ".log");
  log::start(file.string(), "corvane-service");
  // With zeroed events the cable connection works without leases, which gives the log line about
  // office keys only. The setting is turned back on before the receiver connects, because a
  // wireless link is refused without it.
  keypad->firmware.events = Events::zeroed;
  wired();
  keypad->fail_write(1, WriteFault::readback_differs);
  EXPECT_FALSE(failure([&] { board->save_layout(Keymap{{"top1", 0x0004}}); }).empty());
  board->close();
  // The second close finds nothing open, so the expected text holds a single detach line for the
  // cable.
  board->close();
  keypad->firmware.events = Events::supported;
  keypad->link = 6;
  EXPECT_FALSE(failure([&] { board->connect(); }).empty());  // nothing on the cable's link
  // The cable stays plugged beside the receiver. The keypad is on link 6 by now, so connect has to
  // choose the receiver.
  plug(Via::receiver);
  board->connect();
  // Destroying the Board closes the connection and logs the detach, so it has to happen before the
  // log is stopped.
  board.reset();
  log::stop();

  std::vector<std::string> texts;
  {
    std::ifstream in(file);
    // Keeps the part of a line after the first closing bracket, colon and space, so what the log
    // puts in front is not compared.
    for (std::string line; std::getline(in, line);)
      texts.push_back(line.substr(line.find("]: ") + 3));
  }
  fs::remove(file);
  // The start line is compared with itself, which leaves its wording open while still requiring
  // that it is there and that no other line slips in.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       texts.empty() ? "" : texts.front(),  // the start line
                       "keypad attached: USB cable, VIA protocol 12, no event lease extension "
                       "(office keys only)",
                       "keypad: writing top1 failed: 写入值与读回值不符。",
                       "keypad detached: USB cable",
                       "keypad attached: 2.4G receiver, VIA protocol 12, event lease extension",
                       "keypad detached: 2.4G receiver",
                       "stop",
                   }));
}

TEST_F(BoardTest, WirelessSaveChecksTheStatusBeforeEveryWrite) {
  Board& b = wireless();
  Interface& receiver = only();
  std::size_t before = receiver.requests.size();
  // One status and two reads plan the save; then each key takes a status, a set and two
  // read-backs, eleven requests in all. The repeated status guards against the keypad moving to
  // another link between two writes. On a cable the first status is enough.
  EXPECT_EQ(b.save_layout(Keymap{{"top1", 0x0004}, {"top2", 0x0005}}), 2);
  std::vector<int> commands;
  for (std::size_t i = before; i < receiver.requests.size(); ++i)
    commands.push_back(receiver.requests[i][0]);
  EXPECT_EQ(commands,
            (std::vector<int>{0x08, 0x04, 0x04, 0x08, 0x05, 0x04, 0x04, 0x08, 0x05, 0x04, 0x04}));
}

TEST_F(BoardTest, LeasedEventsComeBackInOrder) {
  Board& b = wired();
  std::uint32_t mask = bits({"top1", "dial", "ccw", "cw"});
  // The first poll has nothing to report: it hands the mask to the keypad, which from then on
  // queues those keys and no longer types them.
  EXPECT_TRUE(b.poll(mask).empty());
  EXPECT_EQ(keypad->lease(), mask);
  keypad->press("top1");
  keypad->press("top2");  // not leased: the keypad types it itself
  keypad->press("cw");
  keypad->release("top1");
  keypad->tap("dial");  // leased, so no zoom toggle
  // Key presses and releases are kept in the order in which they happened, across keys. A turn
  // such as cw is a press without a release, while the dial's push gives both.
  EXPECT_EQ(b.poll(mask),
            (std::vector<Event>{
                {"top1", true}, {"cw", true}, {"top1", false}, {"dial", true}, {"dial", false}}));
  EXPECT_EQ(keypad->typed(), std::vector<std::uint16_t>{keypad->code("top2", 1)});
  EXPECT_FALSE(keypad->zoom());
  EXPECT_TRUE(b.poll(mask).empty());
}

TEST_F(BoardTest, PollMaskValidation) {
  // This Board is never connected. It shows that the mask is checked before the connection: a bad
  // mask gives the mask error even here, and a good one gives the error for not being connected.
  Board closed("win32", emulator);
  Board& b = wired();
  // Bits 14, 16 and 23 lie within the three mask bytes but belong to no control. The value with
  // bit 40 set would become 0 if it were narrowed to 32 bits first, and would then pass as an
  // empty mask.
  for (std::int64_t mask : {std::int64_t{-1}, std::int64_t{1} << 14, std::int64_t{1} << 16,
                            std::int64_t{1} << 23, std::int64_t{1} << 40}) {
    SCOPED_TRACE(mask);
    EXPECT_EQ(failure([&] { b.poll(mask); }), "跟随掩码包含无效键位。");
    EXPECT_EQ(failure([&] { closed.poll(mask); }), "跟随掩码包含无效键位。");
  }
  EXPECT_EQ(failure([&] { b.poll(layouts::ALL_BITS); }), "ok");
  EXPECT_EQ(failure([&] { closed.poll(1); }), "RM40 未连接。");
}

TEST_F(BoardTest, PollAnswerChecks) {
  // In an event byte the low seven bits are the control's bit and the top bit marks a release, so
  // 0x80 | 21 is a release of ccw. Turns have no release, hence that row fails. An answer holds at
  // most 18 events, and one bad event rejects the whole answer, even after a valid one.
  struct Case {
    const char* name;
    int count;
    std::vector<std::uint8_t> events;
    const char* message;
  } cases[] = {
      {"18 events", 18, std::vector<std::uint8_t>(18, 0), "ok"},
      {"19 events", 19, std::vector<std::uint8_t>(18, 0), "RM40 跟随协议版本或事件数量不符。"},
      {"dial turn press", 2, {21, 22}, "ok"},
      {"bit 14", 1, {14}, "RM40 返回了无效按键事件。"},
      {"bit 16", 1, {16}, "RM40 返回了无效按键事件。"},
      {"bit 17", 1, {17}, "RM40 返回了无效按键事件。"},
      {"bit 19", 1, {19}, "RM40 返回了无效按键事件。"},
      {"bit 23", 1, {23}, "RM40 返回了无效按键事件。"},
      {"bit 127 released", 1, {0xFF}, "RM40 返回了无效按键事件。"},
      {"ccw released", 1, {0x80 | 21}, "RM40 返回了无效按键事件。"},
      {"cw released", 1, {0x80 | 22}, "RM40 返回了无效按键事件。"},
      {"invalid after valid", 2, {0, 14}, "RM40 返回了无效按键事件。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    Interface& cable = em->add(Via::cable, std::make_shared<Keypad>());
    Board b("win32", em);
    b.connect();
    // Installed after connect so that the probe still gets the keypad's real answer. The poll then
    // asks for all controls, which rules out the separate error for events that were not
    // requested.
    cable.responder = [&](const Report& request, const std::optional<Report>&) {
      return std::optional(poll_answer(request, c.count, c.events));
    };
    EXPECT_EQ(failure([&] { b.poll(layouts::ALL_BITS); }), c.message);
  }
}

TEST_F(BoardTest, PollSignatureIsChecked) {
  Board& b = wired();
  only().responder = [](const Report& request, const std::optional<Report>&) {
    std::vector<std::uint8_t> a = poll_answer(request, 0, {});
    // Byte 12 lies inside the signature that follows the eight echoed bytes. The echo is right, so
    // it is the signature check that fails.
    a[12] = 0x02;
    return std::optional(a);
  };
  EXPECT_EQ(failure([&] { b.poll(1); }), "RM40 跟随协议版本或事件数量不符。");
}

TEST_F(BoardTest, EventsOfThePreviousLease) {
  Board& b = wired();
  std::uint32_t top1 = bits({"top1"}), top2 = bits({"top2"});
  // A key may be pressed just before the lease changes, so the Board accepts events of the current
  // and the preceding mask. After the second poll both masks are top2, and a release of top1, the
  // byte 0x80, is then refused.
  b.poll(top1);
  keypad->press("top1");
  // The lease moves on, the press made under the old one still counts...
  EXPECT_EQ(b.poll(top2), (std::vector<Event>{{"top1", true}}));
  // ...but only for one poll.
  only().responder = [](const Report& request, const std::optional<Report>&) {
    return std::optional(poll_answer(request, 1, {0x80}));
  };
  EXPECT_EQ(failure([&] { b.poll(top2); }), "RM40 返回了未请求的按键事件。");

  only().responder = nullptr;
  b.poll(top1);
  keypad->press("top1");
  EXPECT_TRUE(b.poll(0).empty());  // released: validated and dropped
  EXPECT_EQ(keypad->lease(), 0u);
}

TEST_F(BoardTest, UnrequestedEvent) {
  Board& b = wired();
  // Connecting leaves no earlier mask that would allow top2, so nothing but the current request
  // for top1 can justify an event.
  only().responder = [](const Report& request, const std::optional<Report>&) {
    return std::optional(poll_answer(request, 1, {1}));  // top2
  };
  EXPECT_EQ(failure([&] { b.poll(bits({"top1"})); }), "RM40 返回了未请求的按键事件。");
}

TEST_F(BoardTest, ConnectionWithoutEventExtension) {
  // Both ways in which older firmware answers the probe lead to the same result on a cable:
  // connected, but not live. An empty mask then returns without a request, so callers may still
  // poll with 0, while asking for a key gives an error that explains the need for newer firmware.
  for (Events events : {Events::unhandled, Events::zeroed}) {
    SCOPED_TRACE(static_cast<int>(events));
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    k->firmware.events = events;
    Interface& cable = em->add(Via::cable, k);
    Board b("win32", em);
    EXPECT_FALSE(b.connect().live);
    std::size_t before = cable.requests.size();
    EXPECT_TRUE(b.poll(0).empty());
    EXPECT_EQ(cable.requests.size(), before);
    EXPECT_EQ(failure([&] { b.poll(1); }),
              "当前固件仅支持日常办公改键，应用跟随需要更新键盘固件。");
  }
}

// Answers that arrive late, or that only the probe may take, never pass for the current one.
TEST_F(BoardTest, StaleAnswersAreRefused) {
  // The before step completes a normal exchange and then has its answer arrive again, ahead of the
  // next one. A late status answer has the right command bytes and is caught by the random
  // challenge; a late poll answer differs in its mask; a late keycode answer differs in its
  // command.
  struct Case {
    const char* name;
    std::function<void(Board&, Interface&)> before;
    std::function<void(Board&)> call;
    const char* message;
  } cases[] = {
      {"late status answer", [](Board& b, Interface& i) { b.status(), i.inject_late_answer(); },
       [](Board& b) { b.status(); }, "设备回执不匹配，请重新连接。"},
      {"late poll answer",
       [](Board& b, Interface& i) { b.poll(bits({"top1"})), i.inject_late_answer(); },
       [](Board& b) { b.poll(bits({"top2"})); }, kMismatch},
      {"late keycode answer to the status before a save",
       [](Board& b, Interface& i) { b.read_layout(), i.inject_late_answer(); },
       [](Board& b) {
         b.save_layout(Keymap{{"top1", 0x0004}});
       },
       kMismatch},
      {"unhandled answer outside the probe",
       [](Board&, Interface& i) {
         // Answers with 0xFF as the command and the rest echoed. During connect such an answer
         // means that the firmware has no event extension; later on it is just a wrong echo.
         i.responder = [](const Report& request, const std::optional<Report>&) {
           std::vector<std::uint8_t> a(request.begin(), request.end());
           a[0] = 0xFF;
           return std::optional(a);
         };
       },
       [](Board& b) { b.poll(0); }, kMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    Interface& cable = em->add(Via::cable, std::make_shared<Keypad>());
    Board b("win32", em);
    b.connect();
    c.before(b, cable);
    EXPECT_EQ(failure([&] { c.call(b); }), c.message);
  }
}

TEST_F(BoardTest, CloseReleasesAHeldLeaseOnce) {
  Board& b = wired();
  Interface& cable = only();
  // Taking a lease is what makes the following close send a request. The release is an ordinary
  // poll with mask 0, after which the keypad types its keys itself again.
  b.poll(bits({"top1"}));
  std::size_t before = cable.requests.size();
  b.close();
  ASSERT_EQ(cable.requests.size(), before + 1);
  EXPECT_TRUE(is_poll(cable.requests.back()));
  EXPECT_EQ(mask_of(cable.requests.back()), 0u);
  EXPECT_EQ(keypad->lease(), 0u);
  EXPECT_FALSE(b.link());

  b.close();
  EXPECT_EQ(cable.requests.size(), before + 1);
  EXPECT_EQ(failure([&] { b.poll(0); }), "RM40 未连接。");

  // Without a lease nothing is sent; and the same Board connects again.
  b.connect();
  before = cable.requests.size();
  b.close();
  EXPECT_EQ(cable.requests.size(), before);

  // Connecting while a lease is held closes first, so the lease goes before anything else.
  b.connect();
  b.poll(bits({"top1"}));
  before = cable.requests.size();
  b.connect();
  ASSERT_GE(cable.requests.size(), before + 2);
  EXPECT_TRUE(is_poll(cable.requests[before]));
  EXPECT_EQ(mask_of(cable.requests[before]), 0u);
  EXPECT_EQ(cable.requests[before + 1][0], 0x01) << "then the new connection's VIA version";
}

TEST_F(BoardTest, CloseIgnoresAGoneKeypad) {
  Board& b = wired();
  Interface& cable = only();
  b.poll(bits({"top1"}));
  // The keypad is gone before the release can be sent. close has to swallow that failure and still
  // end up closed, since callers also use it to clean up after a broken link.
  cable.unplug_after(0);
  EXPECT_EQ(failure([&] { b.close(); }), "ok");
  EXPECT_EQ(failure([&] { b.poll(0); }), "RM40 未连接。");
}

TEST_F(BoardTest, UnrenewedLeaseExpiresInTheKeypad) {
  // Keypad and emulator share one clock, so the time-out can be passed without waiting. One
  // millisecond beyond the limit the keypad drops the lease by itself and types the key, so a
  // program that stopped polling does not leave keys dead.
  auto clock = std::make_shared<ManualClock>();
  auto em = std::make_shared<Emulator>(clock);
  auto k = std::make_shared<Keypad>(clock);
  em->add(Via::cable, k);
  Board b("win32", em);
  b.connect();
  b.poll(bits({"top1"}));
  clock->advance(std::chrono::milliseconds(k->firmware.lease_timeout_ms + 1));
  k->press("top1");
  EXPECT_EQ(k->typed(), std::vector<std::uint16_t>{k->code("top1", 1)});
  EXPECT_EQ(k->lease(), 0u);
  // The press was typed and not queued, so this poll returns nothing; it starts a new lease.
  EXPECT_TRUE(b.poll(bits({"top1"})).empty());
}

TEST_F(BoardTest, DialTogglesTheZoomLayer) {
  Board& b = wired();
  // Without a lease the keypad handles the push itself and switches the zoom layer, so the next cw
  // takes its code from layer 3. In LeasedEventsComeBackInOrder the leased dial leaves the zoom
  // off.
  keypad->tap("dial");
  EXPECT_TRUE(b.status().zoom);
  keypad->press("cw");
  EXPECT_EQ(keypad->typed(), std::vector<std::uint16_t>{keypad->code("cw", 3)});
  keypad->tap("dial");
  EXPECT_FALSE(b.status().zoom);
}

TEST_F(BoardTest, Bluetooth) {
  keypad->link = 2;
  // Bluetooth does not go through the enumeration; the Board calls this function with its time
  // limit in seconds and uses the port it returns. Nothing is plugged into the emulator here, so
  // the connection can come from nowhere else.
  Board b("win32", emulator, [&](double timeout) {
    EXPECT_EQ(timeout, 8.0);
    return emulator->open_bluetooth(keypad, 2);
  });
  EXPECT_EQ(b.connect(true), (Status{"windows", "win32", 1, false, false, true}));
  EXPECT_TRUE(b.bt());
  EXPECT_EQ(b.link(), 2);
  // Polls carry the channel in byte 8.
  b.poll(bits({"top1"}));
  EXPECT_EQ(emulator->bluetooth_interface().requests.back()[8], 2);
}

TEST_F(BoardTest, BluetoothConnectFailures) {
  // The keypad's host is set to Windows beforehand, so the rows fail for their own reason and not
  // because the system is still unknown.
  struct Case {
    const char* name;
    std::function<void(Keypad&, Interface&)> setup;
    const char* message;
  } cases[] = {
      {"link other than the port's channel",
       [](Keypad&, Interface& port) { port.responder = patch(is_status, 29, 2); },
       "连接与当前键盘档位不符。"},
      {"wired-only answer",
       [](Keypad& k, Interface& port) {
         k.firmware.status_extension = false;
         port.responder = patch(is_status, 11, 1);
       },
       "无线连接需要配套的 Corvane 主控。"},
      {"no event extension", [](Keypad& k, Interface&) { k.firmware.events = Events::zeroed; },
       "无线协议版本不匹配，请检查主控版本。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    k->link = 1;
    k->set_host(1, Keypad::kWindows);
    Board b("win32", em, [&](double) {
      // The port must be opened before the setup runs, because the setup needs the Bluetooth
      // interface that opening creates. The Board has not sent anything at this point, so the
      // faults are in place for its first request.
      auto port = em->open_bluetooth(k, 1);
      c.setup(*k, em->bluetooth_interface());
      return port;
    });
    EXPECT_EQ(failure([&] { b.connect(true); }), c.message);
    EXPECT_FALSE(b.link());
    EXPECT_EQ(failure([&] { b.poll(0); }), "RM40 未连接。");
  }
}

TEST_F(BoardTest, TimeOutsPerTransport) {
  struct Case {
    bool bluetooth;
    std::vector<int> connect, save, poll;
  } cases[] = {
      // Drain, VIA version, layer count, status, probe; status, read, write, two read-backs.
      {false, {5, 1000, 1000, 380, 300}, {380, 1000, 2000, 1000, 1000}, {300}},
      // No drain, and the first status also selects the host; every long wait becomes 4.5 s,
      // the poll keeps 600 ms; a wireless link checks the status again before the write.
      {true, {4500, 4500, 4500, 4500, 600}, {4500, 4500, 4500, 4500, 4500, 4500}, {600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bluetooth);
    auto em = std::make_shared<Emulator>();
    auto k = std::make_shared<Keypad>();
    k->set_host(1, Keypad::kWindows);  // no host switch, so one status per check
    // For the cable it is set before connect. For Bluetooth it is filled in by the opening
    // function, so it may be read just after connect has returned.
    Interface* port = nullptr;
    if (c.bluetooth) {
      k->link = 1;
    } else {
      port = &em->add(Via::cable, k);
    }
    Board b("win32", em, [&](double) {
      auto device = em->open_bluetooth(k, 1);
      port = &em->bluetooth_interface();
      return device;
    });
    b.connect(c.bluetooth);
    EXPECT_EQ(port->read_timeouts, c.connect);

    // Cleared between the steps so that each list holds the waits of one operation. An extra or a
    // dropped request would show up as a list of another length.
    port->read_timeouts.clear();
    b.save_layout(Keymap{{"top1", 0x0004}});
    EXPECT_EQ(port->read_timeouts, c.save);
    port->read_timeouts.clear();
    b.poll(1);
    EXPECT_EQ(port->read_timeouts, c.poll);
  }
}

// ---------------------------------------------------------------------------------------------
// What goes over the wire, byte for byte, and what an answer must echo.

constexpr int kRandom = -1;  // a byte that must come from the random source
using Wire = std::array<int, 32>;

// A request as the protocol lays it out: these bytes at their offsets, zero everywhere else.
Wire wire(std::initializer_list<std::pair<std::size_t, int>> bytes) {
  // Starts from zeros, so an offset that is not listed is a demand that the sent byte is zero.
  Wire w{};
  for (const auto& [at, value] : bytes) w[at] = value;
  return w;
}
Wire version_request() { return wire({{0, 0x01}}); }
Wire layers_request() { return wire({{0, 0x11}}); }
// With system and target both 0 this is a plain query; 2 and 6 select Windows on the receiver's
// link. Bytes 25 to 28 are the challenge that the answer must repeat.
Wire status_request(int system, int target) {
  return wire({{0, 0x08},
               {1, 0x00},
               {2, 0x53},
               {19, 'C'},
               {20, 'V'},
               {21, 'N'},
               {22, '1'},
               {23, system},
               {24, target},
               {25, kRandom},
               {26, kRandom},
               {27, kRandom},
               {28, kRandom}});
}
// The mask goes low byte first, and the top part is not masked, so a mask of at most 24 bits is
// expected. Bytes 6 and 7 tell polls with the same mask apart, and byte 8 carries the link.
Wire poll_request(std::uint32_t mask, int link) {
  return wire({{0, 0x08},
               {1, 0x00},
               {2, 0x55},
               {3, static_cast<int>(mask & 0xFF)},
               {4, static_cast<int>((mask >> 8) & 0xFF)},
               {5, static_cast<int>(mask >> 16)},
               {6, kRandom},
               {7, kRandom},
               {8, link}});
}
// For a key, command 0x04, the last two bytes are row and column. For a turn, command 0x14, they
// are 0 and the direction, where 1 is cw.
Wire get_request(int command, int layer, int a, int b) {
  return wire({{0, command}, {1, layer}, {2, a}, {3, b}});
}
// The code goes high byte first, unlike the poll mask: 0x0316 is sent as 03 and then 16.
Wire set_request(int command, int layer, int a, int b, int code) {
  return wire({{0, command}, {1, layer}, {2, a}, {3, b}, {4, code >> 8}, {5, code & 0xFF}});
}

// The get request of a control on a platform's base and zoom layers.
Wire get_request_of(std::string_view control, int base, int zoom) {
  // Controls with a negative row have no place in the key matrix and fall through to the table of
  // turns below.
  for (const auto& c : test_support::CONTROLS)
    if (c.name == control && c.row >= 0) return get_request(0x04, base, c.row, c.column);
  struct Turn {
    const char* name;
    bool zoom_layer;
    int direction;
  } turns[] = {{"ccw", false, 0}, {"cw", false, 1}, {"zoom_ccw", true, 0}, {"zoom_cw", true, 1}};
  for (const Turn& t : turns)
    if (t.name == control) return get_request(0x14, t.zoom_layer ? zoom : base, 0, t.direction);
  // A name found in neither table fails the test here, which is clearer than a later mismatch
  // against the all-zero request that is returned.
  ADD_FAILURE() << "no address for " << control;
  return {};
}

// The request as sent, with the bytes that the expected layout leaves to chance blanked.
Wire as_sent(const Report& request, const Wire& expected) {
  Wire w{};
  // Puts the marker in both sides of the comparison, so random bytes match whatever was sent while
  // the others must be equal.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = expected[i] == kRandom ? kRandom : request[i];
  return w;
}

TEST_F(BoardTest, RequestsByteForByte) {
  keypad->link = 6;
  keypad->set_host(6, Keypad::kWindows);  // no switch to wait for: one selection, no re-read
  Interface& receiver = plug(Via::receiver);
  Board b("win32", emulator);
  std::vector<Wire> expected;
  // Expects one status and then a request per entry of CONTROLS, so the order of that table has to
  // be the order in which the Board reads the keys.
  const auto reads = [&](int base, int zoom) {
    expected.push_back(status_request(0, 0));
    for (const auto& c : test_support::CONTROLS)
      expected.push_back(get_request_of(c.name, base, zoom));
  };

  b.connect();
  expected = {version_request(), layers_request(), status_request(0, 0), status_request(2, 6),
              poll_request(0, 6)};
  b.read_layout();
  reads(1, 3);
  b.read_layout("darwin");
  reads(2, 4);
  b.save_layout(Keymap{{"top1", 0x0316}, {"zoom_cw", 0x0C2E}});
  // The save as the receiver sees it: status, both current codes, then for each key a status, the
  // set and two reads of the same address. top1 is row 0, column 0 on layer 1; zoom_cw is
  // direction 1 on layer 3.
  for (const Wire& w :
       {status_request(0, 0), get_request(0x04, 1, 0, 0), get_request(0x14, 3, 0, 1),
        status_request(0, 0), set_request(0x05, 1, 0, 0, 0x0316), get_request(0x04, 1, 0, 0),
        get_request(0x04, 1, 0, 0), status_request(0, 0), set_request(0x15, 3, 0, 1, 0x0C2E),
        get_request(0x14, 3, 0, 1), get_request(0x14, 3, 0, 1)})
    expected.push_back(w);
  b.poll(bits({"top1", "paste", "cw"}));
  expected.push_back(poll_request(0x500001, 6));
  b.close();  // releases the lease
  expected.push_back(poll_request(0, 6));

  // Stops here when the counts differ, because the loop indexes the log with the size of the
  // expected list.
  ASSERT_EQ(receiver.requests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(as_sent(receiver.requests[i], expected[i]), expected[i]);
  }
  // The emulator keeps its own list of non-zero bytes where the protocol wants zero, a second
  // check that does not rely on the layouts above.
  EXPECT_EQ(receiver.stray, std::vector<Interface::StrayByte>{});
}

TEST_F(BoardTest, RandomBytesAreFreshForEveryRequest) {
  Board& b = wired();
  Interface& cable = only();
  // Together with the status and the probe of connect this makes 17 of each kind, so at least 8
  // different values are asked of the two-byte poll numbers.
  for (int i = 0; i < 16; ++i) {
    b.status();
    b.poll(bits({"top1"}));
  }
  std::set<std::uint32_t> challenges;
  std::set<int> polls;
  int statuses = 0, polled = 0;
  for (const Report& r : cable.requests) {
    if (is_status(r)) {
      ++statuses;
      // The fourth byte is made unsigned before it is shifted by 24; as an int, a value from 0x80
      // up would run into the sign bit.
      challenges.insert(static_cast<std::uint32_t>(r[25] | r[26] << 8 | r[27] << 16) |
                        static_cast<std::uint32_t>(r[28]) << 24);
    }
    if (is_poll(r)) {
      ++polled;
      polls.insert(r[6] | r[7] << 8);
    }
  }
  // Four random bytes never repeat in practice; two may, now and then, so only most must differ.
  EXPECT_EQ(challenges.size(), static_cast<std::size_t>(statuses));
  EXPECT_GE(polls.size(), static_cast<std::size_t>(polled) / 2);
}

TEST_F(BoardTest, EmulatorNotesStrayRequestBytes) {
  plug(Via::cable);
  std::unique_ptr<HidDevice> device = emulator->device();
  device->open_path("emulated/cable");
  // Written to the device directly, without a Board, to prove that the emulator's check for stray
  // bytes can fail. Index 0 is the report id, so report[6] is request byte 5.
  std::array<std::uint8_t, 33> report{};
  report[1] = 0x01, report[6] = 0x07;  // VIA version, with a byte where zero belongs
  device->write(report);
  report = {};
  report[1] = 0x08, report[3] = 0x53, report[20] = 'C', report[29] = 0x09;  // the challenge
  device->write(report);
  // The entry reads: request 0, byte 5, value 7. The second request also has a lone non-zero byte,
  // 28, but that belongs to the challenge and may hold anything.
  EXPECT_EQ(only().stray, (std::vector<Interface::StrayByte>{{0, 5, 0x07}}));
}

// A fresh keypad on the cable for one case of a table, and a Board for it.
struct Cabled {
  std::shared_ptr<Emulator> emulator = std::make_shared<Emulator>();
  // Members are built in the order written: the cable needs the emulator and the board needs both,
  // so they must not be reordered.
  Interface& cable = emulator->add(Via::cable, std::make_shared<Keypad>());
  Board board{"win32", emulator};
};

// Each byte that an answer must echo, changed in the answer, makes the exchange fail.
TEST_F(BoardTest, EveryEchoedByteIsChecked) {
  const std::string unconfirmed = "保存未确认，请重新读取键位。";
  struct Case {
    const char* name;
    bool (*which)(const Report&);
    // Both ends are included, and each byte in the range gets its own run. For a set request the
    // range reaches byte 5 so that it covers the code as well as the address.
    std::size_t first, last;  // the echoed bytes
    bool during_connect;
    std::function<void(Board&)> call;
    std::string message;
  } cases[] = {
      {"VIA version", [](const Report& r) { return r[0] == 0x01; }, 0, 0, true,
       [](Board& b) { b.connect(); }, kMismatch},
      {"layer count", [](const Report& r) { return r[0] == 0x11; }, 0, 0, true,
       [](Board& b) { b.connect(); }, kMismatch},
      {"status", is_status, 0, 2, false, [](Board& b) { b.status(); }, kMismatch},
      {"status challenge", is_status, 19, 28, false, [](Board& b) { b.status(); },
       "设备回执不匹配，请重新连接。"},
      // A keycode answer for another address, or a set answer for another code.
      {"get keycode", [](const Report& r) { return r[0] == 0x04; }, 0, 3, false,
       [](Board& b) { b.read_layout(); }, kMismatch},
      {"get encoder", [](const Report& r) { return r[0] == 0x14; }, 0, 3, false,
       [](Board& b) { b.read_layout(); }, kMismatch},
      {"set keycode", [](const Report& r) { return r[0] == 0x05; }, 0, 5, false,
       [](Board& b) {
         b.save_layout(Keymap{{"top1", 0x0316}});
       },
       "top1 " + unconfirmed + kMismatch},
      {"set encoder", [](const Report& r) { return r[0] == 0x15; }, 0, 5, false,
       [](Board& b) {
         b.save_layout(Keymap{{"cw", 0x0316}});
       },
       "cw " + unconfirmed + kMismatch},
      {"event poll", is_poll, 0, 7, false, [](Board& b) { b.poll(bits({"top1"})); }, kMismatch},
  };
  for (const Case& c : cases) {
    for (std::size_t at = c.first; at <= c.last; ++at) {
      SCOPED_TRACE(std::string(c.name) + " byte " + std::to_string(at));
      Cabled t;
      // Rows about the version and the layer count need the changed answer while connecting, so
      // for them the call itself connects. The others connect first with true answers.
      if (!c.during_connect) t.board.connect();
      t.cable.responder = [which = c.which, at](const Report& request,
                                                const std::optional<Report>& a) {
        std::vector<std::uint8_t> out(a->begin(), a->end());
        // Exclusive or with a non-zero value changes the byte whatever it was; storing a fixed
        // value could by chance equal the right one.
        if (which(request)) out[at] ^= 0x5A;
        return std::optional(out);
      };
      EXPECT_EQ(failure([&] { c.call(t.board); }), c.message);
    }
  }
}

// An answer hook that changes the keycode of the n-th read-back after each set request.
auto readback_differs(int n) {
  // The count is shared through a pointer so that it survives from call to call and in copies of
  // the hook. At -1 no set has been seen, so the read that plans the save is not counted. The set
  // puts it at 0, the first read-back makes it 1 and the second 2; at n the low byte of the code
  // is altered.
  auto since_set = std::make_shared<int>(-1);
  return [=](const Report& request, const std::optional<Report>& a) {
    std::vector<std::uint8_t> out(a->begin(), a->end());
    if (request[0] == 0x05)
      *since_set = 0;
    else if (request[0] == 0x04 && *since_set >= 0 && ++*since_set == n)
      out[5] ^= 0x01;
    return std::optional(out);
  };
}

TEST_F(BoardTest, FaultsWhileSavingOneKey) {
  struct Case {
    const char* name;
    std::function<void(Interface&)> fault;  // set after connect; the save is status, read, set
    // Whatever goes wrong from the set request on, the key is named and the save is called
    // unconfirmed, because the keypad may or may not have stored the code. This is the reason that
    // follows.
    const char* inner;
  } cases[] = {
      {"first read-back differs", [](Interface& i) { i.responder = readback_differs(1); },
       "写入值与读回值不符。"},
      {"second read-back alone differs", [](Interface& i) { i.responder = readback_differs(2); },
       "写入值与读回值不符。"},
      {"short write of the set request",
       [](Interface& i) { i.short_write_if = [](const Report& r) { return r[0] == 0x05; }; },
       "RM40 请求未完整发送。"},
      {"gone with the set request", [](Interface& i) { i.unplug_after(3); },
       "RM40 通信中断，请重新连接。"},
      {"gone during the read-back", [](Interface& i) { i.unplug_after(4); },
       "RM40 通信中断，请重新连接。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cabled t;
    t.board.connect();
    c.fault(t.cable);
    EXPECT_EQ(failure([&] {
                t.board.save_layout(Keymap{{"top1", 0x0316}});
              }),
              std::string("top1 保存未确认，请重新读取键位。") + c.inner);
  }
}

// Whatever kind the device layer fails with in the middle of an exchange, the user reads one
// sentence; a failure of any other kind is not dressed up as a broken link.
TEST_F(BoardTest, DeviceFailuresInAnExchange) {
  using Throw = std::function<void()>;
  struct Case {
    const char* name;
    Throw fault;
    const char* message;
  } cases[] = {
      {"I/O", [] { throw IoError("gone"); }, "RM40 通信中断，请重新连接。"},
      {"type", [] { throw TypeError("bad type"); }, "RM40 通信中断，请重新连接。"},
      {"validation", [] { throw ValidationError("bad argument"); }, "RM40 通信中断，请重新连接。"},
      {"invalid argument", [] { throw std::invalid_argument("bad"); },
       "RM40 通信中断，请重新连接。"},
      {"system error", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); },
       "RM40 通信中断，请重新连接。"},
      {"the board's own", [] { throw BoardError("own"); }, "own"},
      {"any other kind", [] { throw MissingField("x"); }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wired();
    // The fault is thrown from inside the exchange, after a good connect. The rows cover several
    // unrelated exception types, all but the last two of which must come out as the same
    // broken-link sentence.
    only().responder =
        [&c](const Report&,
             const std::optional<Report>&) -> std::optional<std::vector<std::uint8_t>> {
      c.fault();
      return std::nullopt;
    };
    EXPECT_EQ(failure([&] {
                // A MissingField has to leave the Board unchanged. Catching it here lets failure
                // return "ok" for that row; had the Board turned it into a BoardError, its text
                // would show up instead.
                try {
                  board->read_layout();
                } catch (const MissingField&) {
                }
              }),
              c.message);
    // The hook refers to the current row, so it is removed before the row ends. The new emulator
    // keeps the next wired() from finding two cable interfaces, and the board goes first because
    // it still holds the old one.
    only().responder = nullptr;
    board.reset();
    emulator = std::make_shared<Emulator>();
  }
}

TEST_F(BoardTest, StatusExtensionFlag) {
  struct Case {
    // Byte 31 of the status answer. 1 promises that the challenge is echoed; 0 stands for
    // wired-only firmware and passes here because this is the cable. Other values are refused even
    // on the cable.
    std::uint8_t flag;
    const char* message;
  } cases[] = {
      {1, "ok"},  // echoes the challenge
      {0, "ok"},  // wired-only firmware on the cable
      {2, "无线连接需要配套的 Corvane 主控。"},
      {0xFF, "无线连接需要配套的 Corvane 主控。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    Cabled t;
    t.cable.responder = patch(is_status, 31, c.flag);
    EXPECT_EQ(failure([&] { t.board.connect(); }), c.message);
  }
}

}  // namespace
}  // namespace corvane::board
