// The Bluetooth LE port against a fake central that plays the keypad's vendor service over the
// keypad firmware emulator: identity checks, frames, the request filter, one request at a time,
// late and foreign answers, lost links, the opening bounds, and the keypad link on top of it.

#include "app/board/ble.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/board/board.hpp"
#include "app/layouts.hpp"
#include "base/random.hpp"
#include "tests/keypad_emulator/fake_central.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::board::ble {
namespace {

using namespace std::chrono_literals;
using keypad_emulator::Events;
using keypad_emulator::FakeCentral;
using keypad_emulator::Keypad;
using keypad_emulator::Report;
using Bytes = std::vector<std::uint8_t>;
using Notification = FakeCentral::Notification;

// Expected both when the lookup does not single out one usable keypad and when the vendor service,
// or one of its two characteristics, is absent or present twice.
constexpr char kAmbiguous[] = "请在系统蓝牙设置中只连接一把已配对的 RM40 QMK AI。";
// The characteristics were found by UUID, but a property, a handle or the service they belong to
// does not fit.
constexpr char kNoChannel[] = "此设备缺少 Corvane 蓝牙数据通道。";
constexpr char kUnconfirmed[] = "蓝牙连接未确认，请检查系统权限、配对和键盘模式。";
// The kind of request is known, but the link, target or system it names does not fit the port's
// channel, or its tag is missing.
constexpr char kWrongChannel[] = "蓝牙档位不匹配。";
constexpr char kUnsupported[] = "不支持此蓝牙请求。";
// One sentence for two states: write gives it on a closed port and also while an earlier answer is
// still outstanding.
constexpr char kBusy[] = "蓝牙连接已关闭或仍在等上次应答。";
// Comes from the read whose request went wrong. Once the port has closed, later reads give
// kDisconnected instead.
constexpr char kRequestFailed[] = "蓝牙请求未确认，已停止本次操作。";
constexpr char kDisconnected[] = "Corvane 蓝牙连接已断开，请重新连接。";

// Reduces a call to the message of the Error it throws, so tables can compare plain text. A call
// that throws nothing is listed in those tables as "ok".
template <class F>
std::string failure(F&& f) {
  return test_support::message_of<Error>(std::forward<F>(f));
}

// Three bytes are needed to tell a poll from a status request, which also starts with 0x08 0x00
// but goes on with 0x53.
bool is_poll(const Report& r) { return r[0] == 0x08 && r[1] == 0x00 && r[2] == 0x55; }

// A 32-byte report from its first bytes.
Report report(std::initializer_list<std::uint8_t> bytes) {
  // Value-initialised, so the bytes after the given ones are zero. The copy has no bound of its
  // own: the list must not be longer than the report.
  Report r{};
  std::copy(bytes.begin(), bytes.end(), r.begin());
  return r;
}
// The challenge is filled with 0x41, 0x42 and so on instead of random bytes. That makes the
// request repeatable, and a case that overwrites a challenge byte with 0x00 is sure to change it.
Report status(std::uint8_t system, std::uint8_t target) {
  return protocol::status_request(system, target, [](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0x41 + i);
  });
}
// A read-only status request with a fresh challenge.
Report fresh_status() { return protocol::status_request(0, 0, random_bytes); }
// The random byte sits at index 6, inside the eight bytes an answer must repeat, so polls with
// different values cannot take each other's answers. The link at index 8 lies outside them.
Report poll(std::uint8_t link, std::uint8_t random = 0x11) {
  return report({0x08, 0x00, 0x55, 0, 0, 0, random, 0x22, link});
}
// The output report that carries r.
Bytes out(const Report& r) {
  // Byte 0 stays 0 as the report number and the 32 report bytes follow from index 1, which makes
  // the 33 bytes that write insists on.
  Bytes b(33, 0);
  std::copy(r.begin(), r.end(), b.begin() + 1);
  return b;
}

// Whether done() comes to hold within 10 s (the port's thread works on its own).
bool within_10s(const std::function<bool()>& done) {
  // A steady clock keeps the bound right when the system time is changed. The condition is tested
  // before the deadline, so it is looked at least once and again after each sleep.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done())
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(1ms);
  return true;
}

// A radio that hands poll answers to f and lets every other answer through.
auto on_polls(std::function<std::vector<Notification>(const FakeCentral&, const Bytes&)> f,
              const FakeCentral& central) {
  // The radio holds central by reference. That works because it is stored in the very central it
  // refers to. The empty-frame test must come first, since both later branches dereference frame.
  return [f, &central](const Report& request, const std::optional<Bytes>& frame) {
    if (!frame) return std::vector<Notification>{};
    if (!is_poll(request)) return std::vector<Notification>{{central.notifier(), *frame, 0}};
    return f(central, *frame);
  };
}

// Keypad and radio are separate objects: a test that needs clean counters or a new fault replaces
// central, while the keypad and any state set on it carry over. open uses whatever central points
// to at the time of the call.
class BleTest : public ::testing::Test {
 protected:
  // The link, the host entry and the channel given to FakeCentral all say 1. The opening answer
  // then reports the channel the radio plays, and the port ends up in mode 1.
  std::shared_ptr<Keypad> keypad = [] {
    auto k = std::make_shared<Keypad>();
    k->link = 1;
    k->set_host(1, Keypad::kWindows);
    return k;
  }();
  std::shared_ptr<FakeCentral> central = std::make_shared<FakeCentral>(keypad, 1);
  // Only the pause between MTU checks is shortened. Every other bound keeps its default, so the
  // time-outs seen here are the port's own.
  Timing fast = [] {
    Timing t;
    t.mtu_interval = 1ms;
    return t;
  }();

  std::unique_ptr<HidDevice> open(double timeout = 5.0) {
    return open_paired(timeout, central, fast);
  }
  // A port that does open is dropped inside the lambda, so this suits cases where only the outcome
  // of opening matters.
  std::string open_failure(double timeout = 5.0) {
    return failure([&] { open(timeout); });
  }
  // One request through the port and its answer.
  static Bytes ask(HidDevice& port, const Report& r, int timeout_ms = 2000) {
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns Bytes.
    EXPECT_EQ(port.write(out(r)), 33);
    return port.read(32, timeout_ms);
  }
};

// prefix does two jobs: it refuses requests the port must not send, and for the others it returns
// the leading bytes that the answer has to repeat. For poll(1) on channel 1 these are 08 00 55 00
// 00 00 11 22: the link in byte 8 is checked but not returned.
TEST(BleFilter, RequestFilter) {
  struct Case {
    const char* name;
    Report request;
    // Empty while the port is opening and its channel is still unknown. In that state, only the
    // status request without a target is accepted among the requests that name a link or target.
    std::optional<int> mode;
    std::size_t prefix;  // 0: refused
    const char* message;
  } cases[] = {
      {"status, read only, while opening", status(0, 0), std::nullopt, 3, ""},
      {"status, read only, on a channel", status(0, 0), 1, 3, ""},
      {"status, read only, target the channel", status(0, 1), 1, 3, ""},
      {"status, read only, another target", status(0, 2), 1, 0, kWrongChannel},
      {"status, read only, a target while opening", status(0, 1), std::nullopt, 0, kWrongChannel},
      {"host selection on the channel", status(2, 1), 1, 3, ""},
      {"macOS selection on the channel", status(3, 2), 2, 3, ""},
      {"host selection without target", status(2, 0), 1, 0, kWrongChannel},
      {"host selection while opening", status(2, 1), std::nullopt, 0, kWrongChannel},
      {"unknown system", status(1, 1), 1, 0, kWrongChannel},
      {"status without its tag", report({0x08, 0x00, 0x53}), 1, 0, kWrongChannel},
      {"poll on the channel", poll(1), 1, 8, ""},
      {"poll on another link", poll(2), 1, 0, kWrongChannel},
      {"poll while opening", poll(0), std::nullopt, 0, kWrongChannel},
      {"VIA version", report({0x01}), 1, 1, ""},
      {"layer count", report({0x11}), 1, 1, ""},
      {"get keycode", report({0x04, 1, 0, 2}), 1, 4, ""},
      {"set keycode", report({0x05, 1, 0, 2, 0x00, 0x04}), 1, 6, ""},
      {"get encoder", report({0x14, 1, 0, 1}), 1, 4, ""},
      {"set encoder", report({0x15, 1, 0, 1, 0x00, 0xAA}), 1, 6, ""},
      {"VIA 0x0B", report({0x0B}), 1, 0, kUnsupported},
      {"other custom value", report({0x08, 0x00, 0x54}), 1, 0, kUnsupported},
      {"bootloader jump", report({0x0A}), 1, 0, kUnsupported},
      {"zero", report({}), 1, 0, kUnsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0 is free to mean refusal because an accepted request has at least one byte to match.
    if (c.prefix == 0) {
      EXPECT_EQ(failure([&] { prefix(c.request, c.mode); }), c.message);
    } else {
      EXPECT_EQ(
          prefix(c.request, c.mode),
          Bytes(c.request.begin(), c.request.begin() + static_cast<std::ptrdiff_t>(c.prefix)));
    }
  }
}

// An address needs six parts of two hex digits, joined by dashes or colons, and comes out in upper
// case with colons. All zeros and all ones are refused. The case with the parts 0 and 000 has the
// same total length as a good address, so checking the length alone would let it through.
TEST(BleFilter, AddressNormalisation) {
  struct Case {
    const char* text;
    std::optional<std::string> address;
  } cases[] = {
      {"c0-ff-ee-00-00-01", "C0:FF:EE:00:00:01"},
      {"C0:FF:EE:00:00:01", "C0:FF:EE:00:00:01"},
      {"aB:cD:eF:01:23:45", "AB:CD:EF:01:23:45"},
      {"00:00:00:00:00:00", std::nullopt},
      {"ff-ff-ff-ff-ff-ff", std::nullopt},
      {"C0:FF:EE:00:01", std::nullopt},
      {"C0:FF:EE:00:00:01:02", std::nullopt},
      {"C0FFEE000001", std::nullopt},
      {"C0:FF:EE:0:000:01", std::nullopt},
      {"G0:FF:EE:00:00:01", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(address(c.text), c.address) << c.text;
}

// Starts from a genuine answer of the emulator and spoils one byte per case, so a refusal can only
// come from that byte.
TEST(BleFilter, StatusAnswerCheck) {
  Keypad k;
  k.link = 1;
  Report request = status(0, 0);
  // The fixed challenge in request is what the answer has to carry back. check_status therefore
  // needs both, not the answer alone.
  Report good = *k.answer(request, 1);
  struct Case {
    const char* name;
    // The valid indexes are 0 to 31, so 32 can serve as the marker for a short answer.
    std::size_t at;  // 32: cut the answer short
    std::uint8_t value;
    std::optional<int> mode;
    bool ok;
  } cases[] = {
      {"as answered", 0, 0x08, 1, true},
      {"while opening", 0, 0x08, std::nullopt, true},
      {"short", 32, 0, 1, false},
      {"echo", 2, 0x55, 1, false},
      {"signature", 7, 0x02, 1, false},
      {"wired flag", 11, 1, 1, false},
      {"challenge", 27, 0x00, 1, false},
      {"challenge tag", 19, 'X', 1, false},
      {"USB link", 29, 0, std::nullopt, false},
      {"receiver link", 29, 6, std::nullopt, false},
      {"another channel", 29, 2, 1, false},
      {"another channel while opening", 29, 2, std::nullopt, true},
      {"not connected", 30, 0, 1, false},
      {"wired-only firmware", 31, 0, 1, false},
  };
  // The first two cases write 0x08 over a byte that already holds it, which leaves the answer
  // whole. Byte 29 is the link: 2 is refused on channel 1 but accepted while opening, whereas 0
  // and 6 are refused even then.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes answer(good.begin(), good.end());
    if (c.at == 32)
      answer.pop_back();
    else
      answer[c.at] = c.value;
    EXPECT_EQ(check_status(answer, request, c.mode), c.ok);
  }
}

TEST_F(BleTest, OpensTheOnlyBondedKeypad) {
  auto port = open(3.5);
  EXPECT_EQ(port->mode(), 1);
  ClientSettings s = central->settings();
  EXPECT_EQ(s.service, SERVICE);
  EXPECT_FALSE(s.pair);
  EXPECT_FALSE(s.cached_services);
  // The caller's time-out is handed on to the radio's connect unchanged.
  EXPECT_EQ(s.connect_timeout, 3.5);
  // Comparing the whole list also shows that nothing else was subscribed to.
  EXPECT_EQ(central->subscribed(), std::vector<Characteristic>{central->notifier()});
  // Looked up twice, then one read-only status request with a fresh challenge.
  EXPECT_EQ(central->lookups, 2);
  // ASSERT, because front() on an empty list would be undefined behaviour.
  ASSERT_EQ(central->written().size(), 1u);
  Bytes frame = central->written().front();
  ASSERT_EQ(frame.size(), 35u);
  // Three header bytes and the 32-byte report make up the 35 bytes. Answers carry only two header
  // bytes, which is why the radios below index them as 2 + n.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), Bytes({0xAA, 0x22, 0xA1}));
  Report first = central->requests().front();
  auto bytes = [](const Report& r, std::size_t from, std::size_t to) {
    return Bytes(r.begin() + static_cast<std::ptrdiff_t>(from),
                 r.begin() + static_cast<std::ptrdiff_t>(to));
  };
  EXPECT_EQ(bytes(first, 0, 3), Bytes({0x08, 0x00, 0x53}));
  EXPECT_EQ(bytes(first, 3, 19), Bytes(16, 0));
  // The check stops at byte 24 and resumes at 29: the four bytes between are the random challenge,
  // compared with that of another opening further down.
  EXPECT_EQ(bytes(first, 19, 25), Bytes({'C', 'V', 'N', '1', 0, 0}));
  EXPECT_EQ(bytes(first, 29, 32), Bytes(3, 0));

  port->close();
  // Closing twice is allowed, and the second call must not disconnect again.
  port->close();
  EXPECT_EQ(central->disconnects, 1);
  EXPECT_EQ(failure([&] { port->read(32, 10); }), kDisconnected);
  EXPECT_EQ(failure([&] { port->write(out(poll(1))); }), kBusy);

  // The channel comes from the keypad's first answer.
  keypad->link = 3;
  // Link and channel are changed together, so that the link named in the answer agrees with the
  // channel the radio plays.
  central->channel = 3;
  EXPECT_EQ(open()->mode(), 3);
  // Each opening challenges with four fresh bytes (equal by chance once in 2^32).
  Report again = central->requests().back();
  EXPECT_TRUE(protocol::is_status(again));
  EXPECT_NE(bytes(again, 25, 29), bytes(first, 25, 29));
  EXPECT_EQ(bytes(again, 29, 32), Bytes(3, 0));
}

TEST_F(BleTest, NotificationsOnlyFromTheNotifyCharacteristic) {
  // A keypad whose write characteristic can notify too: the port must still subscribe to the
  // notify one, or no answer ever reaches it.
  central->services[0].characteristics[0].notify = true;
  auto port = open();
  EXPECT_EQ(central->subscribed(), std::vector<Characteristic>{central->notifier()});
  // The subscription list alone would not prove that answers arrive, so a full request and answer
  // follows.
  EXPECT_EQ(ask(*port, poll(1)).size(), 32u);
}

// The name must match exactly, the address must be valid and the connected client must agree with
// the listed device. Each departure gives the same message, as the remedy for the user is the
// same.
TEST_F(BleTest, FindingTheKeypad) {
  using Change = std::function<void(FakeCentral&)>;
  auto entry = [](const char* name, bool paired, std::optional<std::string> address) {
    return DeviceEntry{"id", name, paired, std::move(address)};
  };
  struct Case {
    const char* name;
    Change change;
    const char* message;
  } cases[] = {
      {"beside other devices",
       [&](FakeCentral& c) {
         c.devices.push_back(entry("RM40 QMK", true, "11:22:33:44:55:66"));
         c.devices.push_back(entry("Mouse", true, "11:22:33:44:55:67"));
       },
       "ok"},
      {"two keypads",
       [&](FakeCentral& c) {
         c.devices.push_back(entry("RM40 QMK AI", true, "11:22:33:44:55:66"));
       },
       kAmbiguous},
      {"a second, unpaired one",
       [&](FakeCentral& c) {
         // The paired flag does not settle the choice: a namesake that is not paired still makes
         // the result ambiguous.
         c.devices.push_back(entry("RM40 QMK AI", false, "11:22:33:44:55:66"));
       },
       kAmbiguous},
      {"none", [](FakeCentral& c) { c.devices.clear(); }, kAmbiguous},
      {"not paired", [](FakeCentral& c) { c.devices[0].paired = false; }, kAmbiguous},
      {"name in other case", [](FakeCentral& c) { c.devices[0].name = "rm40 qmk ai"; }, kAmbiguous},
      {"no address", [](FakeCentral& c) { c.devices[0].address.reset(); }, kAmbiguous},
      {"zero address", [](FakeCentral& c) { c.devices[0].address = "00:00:00:00:00:00"; },
       kAmbiguous},
      {"five-part address", [](FakeCentral& c) { c.devices[0].address = "C0:FF:EE:00:00"; },
       kAmbiguous},
      {"client of another name", [](FakeCentral& c) { c.name = "RM40 QMK AI 2"; }, kAmbiguous},
      {"client of another address", [](FakeCentral& c) { c.address = "C0:FF:EE:00:00:02"; },
       kAmbiguous},
      {"client address in another notation",
       [](FakeCentral& c) { c.address = "c0-ff-ee-00-00-01"; }, "ok"},
      {"another device by the first request",
       [](FakeCentral& c) {
         // Opening looks the keypad up twice. Changing the address at the second lookup plays a
         // device swapped after the connect, and the opening must then fail instead of going on
         // with the wrong one.
         c.on_lookup = [&c](int n) {
           if (n == 2) c.devices[0].address = "C0:FF:EE:00:00:02";
         };
       },
       kAmbiguous},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new central for each case, so that one case's changes do not reach the next.
    central = std::make_shared<FakeCentral>(keypad, 1);
    c.change(*central);
    EXPECT_EQ(open_failure(), c.message);
  }
}

// Three outcomes are kept apart. A service or characteristic that is missing or doubled is
// ambiguous, one that is found but does not fit means no data channel, and two fitting ones that
// share a handle have a message of their own.
TEST_F(BleTest, ChoosingTheCharacteristics) {
  using Change = std::function<void(std::vector<Service>&)>;
  // The fake lists the write characteristic first and the notify one second. The reference return
  // type is needed: without it the lambda would return a copy and the cases would change nothing.
  auto w = [](std::vector<Service>& s) -> Characteristic& { return s[0].characteristics[0]; };
  auto n = [](std::vector<Service>& s) -> Characteristic& { return s[0].characteristics[1]; };
  struct Case {
    const char* name;
    Change change;
    const char* message;
  } cases[] = {
      {"upper-case identifiers",
       [&](std::vector<Service>& s) {
         s[0].uuid = "0000FFF0-0000-1000-8000-00805F9B34FB";
         w(s).uuid = "0783B03E-8535-B5A0-7140-A304D2495CB8";
       },
       "ok"},
      {"no vendor service", [](std::vector<Service>& s) { s[0].uuid = HID; }, kAmbiguous},
      {"two vendor services", [](std::vector<Service>& s) { s.push_back(s[0]); }, kAmbiguous},
      {"no write characteristic", [&](std::vector<Service>& s) { w(s).uuid = HID; }, kAmbiguous},
      {"two notify characteristics",
       [&](std::vector<Service>& s) {
         // The copy gets a handle of its own, so the UUID is what appears twice, not the handle.
         Characteristic again = n(s);
         again.handle = 16;
         s[0].characteristics.push_back(again);
       },
       kAmbiguous},
      {"write without the write property", [&](std::vector<Service>& s) { w(s).write = false; },
       kNoChannel},
      {"notify without the notify property", [&](std::vector<Service>& s) { n(s).notify = false; },
       kNoChannel},
      {"of another service handle", [&](std::vector<Service>& s) { w(s).service_handle = 30; },
       kNoChannel},
      {"of another service", [&](std::vector<Service>& s) { n(s).service_uuid = HID; }, kNoChannel},
      {"handle 0", [&](std::vector<Service>& s) { n(s).handle = 0; }, kNoChannel},
      {"one handle for both", [&](std::vector<Service>& s) { n(s).handle = w(s).handle; },
       "蓝牙数据通道无法区分，请重新连接。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    central = std::make_shared<FakeCentral>(keypad, 1);
    c.change(central->services);
    EXPECT_EQ(open_failure(), c.message);
  }
}

TEST_F(BleTest, MtuWait) {
  // The last value in the list holds for all further checks, so the MTU stays at 23 until the port
  // gives up after 20 of them.
  central->mtus = {23};
  EXPECT_EQ(open_failure(), "当前蓝牙连接无法完整发送 35 字节请求。");
  EXPECT_EQ(central->mtu_checks, 20);
  EXPECT_TRUE(central->written().empty());  // nothing is sent in pieces

  central = std::make_shared<FakeCentral>(keypad, 1);
  // A Bluetooth LE write spends 3 bytes of the MTU on its own header. 37 leaves 34 bytes, one
  // short of the 35-byte request, and 38 is the first value that fits, so the fourth check
  // succeeds.
  central->mtus = {23, 23, 37, 38};
  EXPECT_EQ(open()->mode(), 1);
  EXPECT_EQ(central->mtu_checks, 4);
}

TEST_F(BleTest, OpeningStatusMustConfirm) {
  // The keypad answers, but not as connected on its wireless link.
  central->radio = [&](const Report&, const std::optional<Bytes>& frame) {
    Bytes f = *frame;
    // Skips the two header bytes to reach report byte 30, which check_status requires to be set on
    // a connected keypad. The rest of the answer stays valid.
    f[2 + 30] = 0;
    return std::vector<Notification>{{central->notifier(), f, 0}};
  };
  EXPECT_EQ(open_failure(), "未收到匹配的 Corvane 蓝牙确认，请检查键盘模式和固件版本。");
  // A failed opening must still give up the connection it had made.
  EXPECT_EQ(central->disconnects, 1);
}

TEST_F(BleTest, OpeningTimeOuts) {
  // NaN compares false with any bound, so a check that only asks whether the value is too small or
  // too large would let it through.
  for (double t : {0.0, -1.0, 60.5, 61.0, std::nan("")})
    EXPECT_EQ(failure([&] { open(t); }), "无效的蓝牙等待时间。") << t;
  EXPECT_EQ(central->lookups, 0);  // refused before any thread starts
  // The upper bound is inclusive: 60.0 opens while 60.5 above is refused.
  EXPECT_EQ(open(60.0)->mode(), 1);

  // A connect that honours its stop ends with the attach's own failure ...
  central->connect_delay_ms = 60'000;
  EXPECT_EQ(open_failure(0.2), kUnconfirmed);
  // ... as does a keypad that never answers the first challenge ...
  central = std::make_shared<FakeCentral>(keypad, 1);
  keypad->wireless_connected = false;
  EXPECT_EQ(open_failure(0.2), kUnconfirmed);
  EXPECT_EQ(central->disconnects, 1);
  // ... while one stuck in the system leaves the caller's own wait to run out.
  keypad->wireless_connected = true;
  central = std::make_shared<FakeCentral>(keypad, 1);
  central->connect_stuck_ms = 1500;  // beyond the caller's 0.1 s + 0.5 s
  EXPECT_EQ(open_failure(0.1), "Corvane 蓝牙连接超时。");
}

TEST_F(BleTest, OneRequestAtATime) {
  auto port = open();
  // Reading with no request outstanding gives an empty result after the wait. It is not an error
  // and leaves the port open, as the write below shows.
  EXPECT_TRUE(port->read(32, 1000).empty());  // nothing asked

  Report first = poll(1, 0x01);
  EXPECT_EQ(port->write(out(first)), 33);
  // The refusal must not disturb the first request, whose answer is still read below.
  EXPECT_EQ(failure([&] { port->write(out(poll(1, 0x02))); }), kBusy);
  Bytes answer = port->read(32, 2000);
  ASSERT_EQ(answer.size(), 32u);
  // Byte 6 is 0x01 here, which proves that the answer belongs to the first poll and not to the
  // refused one.
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 8), Bytes(first.begin(), first.begin() + 8));

  // Refused requests send nothing and leave the port as it was.
  std::size_t sent = central->written().size();
  struct Case {
    Bytes output;
    const char* message;
  } refused[] = {
      {Bytes(32, 0), "需要 00 开头的 33 字节报告。"},
      {Bytes(34, 0), "需要 00 开头的 33 字节报告。"},
      {[] {
         // The length is right, so only the report number can be the reason for the refusal.
         Bytes b = out(report({0x01}));
         b[0] = 1;
         return b;
       }(),
       "需要 00 开头的 33 字节报告。"},
      {out(report({0x0B})), kUnsupported},
      {out(poll(2)), kWrongChannel},
      {out(status(2, 0)), kWrongChannel},
  };
  for (const Case& c : refused) EXPECT_EQ(failure([&] { port->write(c.output); }), c.message);
  EXPECT_EQ(failure([&] { port->read(31, 10); }), "需要读取完整的 32 字节报告。");
  EXPECT_EQ(failure([&] { port->read(32, -1); }), "需要读取完整的 32 字节报告。");
  EXPECT_EQ(central->written().size(), sent);

  // The port still works after all the refusals. Had one of them been recorded as outstanding,
  // this write would fail as busy.
  answer = ask(*port, report({0x11}));
  ASSERT_EQ(answer.size(), 32u);
  EXPECT_EQ(answer[1], 5);  // layer count
}

// Each radio alters only the answers to polls. A foreign notification is neither taken as the
// answer nor treated as an error: the port keeps waiting, and fails only when the time is up.
TEST_F(BleTest, ForeignNotificationsAreIgnored) {
  using Radio = std::function<std::vector<Notification>(const FakeCentral&, const Bytes&)>;
  struct Case {
    const char* name;
    Radio radio;
    bool answered;
  } cases[] = {
      {"dropped", [](const FakeCentral&, const Bytes&) { return std::vector<Notification>{}; },
       false},
      {"33 bytes",
       [](const FakeCentral& c, Bytes f) {
         // A full answer is 34 bytes, two of header and 32 of report. This case and the next are
         // one byte off on either side.
         f.pop_back();
         return std::vector<Notification>{{c.notifier(), f}};
       },
       false},
      {"35 bytes",
       [](const FakeCentral& c, Bytes f) {
         f.push_back(0);
         return std::vector<Notification>{{c.notifier(), f}};
       },
       false},
      {"another header",
       [](const FakeCentral& c, Bytes f) {
         f[1] = 0xAE;
         return std::vector<Notification>{{c.notifier(), f}};
       },
       false},
      // A platform that hands the notify subscription what came from elsewhere.
      {"from the write characteristic",
       [](const FakeCentral& c, const Bytes& f) {
         return std::vector<Notification>{{c.writer(), f, 0, c.notifier().handle}};
       },
       false},
      {"the notify UUID at another handle",
       [](const FakeCentral& c, const Bytes& f) {
         // The UUID is right and the handle is not. Together with the next case this shows that
         // both must match.
         Characteristic other = c.notifier();
         other.handle = 16;
         return std::vector<Notification>{{other, f, 0, c.notifier().handle}};
       },
       false},
      {"the notify handle under another UUID",
       [](const FakeCentral& c, const Bytes& f) {
         Characteristic other = c.notifier();
         other.uuid = WRITE;
         return std::vector<Notification>{{other, f}};
       },
       false},
      {"the notify UUID in upper case",
       [](const FakeCentral& c, const Bytes& f) {
         Characteristic same = c.notifier();
         same.uuid = "0783B03E-8535-B5A0-7140-A304D2495CBA";
         return std::vector<Notification>{{same, f}};
       },
       true},
      {"another prefix",
       [](const FakeCentral& c, Bytes f) {
         // Flipping all the bits is sure to change the byte: 0x11 becomes 0xEE. It lies within the
         // eight-byte prefix, so the answer no longer matches.
         f[2 + 6] ^= 0xFF;  // a random byte of the poll
         return std::vector<Notification>{{c.notifier(), f}};
       },
       false},
      {"after noise",
       [](const FakeCentral& c, const Bytes& f) {
         Bytes other = f;
         other[2 + 7] ^= 0xFF;
         // Wrong source, wrong length and wrong prefix arrive first, and the true answer follows 5
         // ms later. None of the three may use up the wait.
         return std::vector<Notification>{{c.writer(), f},
                                          {c.notifier(), Bytes(f.begin(), f.end() - 1)},
                                          {c.notifier(), other},
                                          {c.notifier(), f, 5}};
       },
       true},
      {"twice",
       [](const FakeCentral& c, const Bytes& f) {
         // The spare copy must not answer the next request. That poll carries 0x33 where the copy
         // has 0x11, so the prefixes differ.
         return std::vector<Notification>{{c.notifier(), f}, {c.notifier(), f}};
       },
       true},
      {"late within the wait",
       [](const FakeCentral& c, const Bytes& f) {
         return std::vector<Notification>{{c.notifier(), f, 100}};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    central = std::make_shared<FakeCentral>(keypad, 1);
    auto port = open();
    // Set after opening, so the opening status has already been confirmed when the fault begins.
    central->radio = on_polls(c.radio, *central);
    if (c.answered) {
      EXPECT_EQ(ask(*port, poll(1)).size(), 32u);
      EXPECT_EQ(ask(*port, poll(1, 0x33)).size(), 32u);  // and the next one too
      continue;
    }
    // A short wait is enough, since no valid answer is on its way.
    EXPECT_EQ(failure([&] { ask(*port, poll(1), 200); }), kRequestFailed);
    // The port closed itself: nothing is retried on it.
    EXPECT_EQ(central->disconnects, 1);
    EXPECT_EQ(failure([&] { port->write(out(poll(1))); }), kBusy);
    EXPECT_EQ(failure([&] { port->read(32, 10); }), kDisconnected);
  }
}

TEST_F(BleTest, LateAnswers) {
  // An answer after the caller's wait closes the port; it cannot satisfy anything later.
  {
    auto port = open();
    central->radio = on_polls(
        [](const FakeCentral& c, const Bytes& f) {
          // The answer comes after 300 ms, while the caller waits only 50 ms.
          return std::vector<Notification>{{c.notifier(), f, 300}};
        },
        *central);
    EXPECT_EQ(failure([&] { ask(*port, poll(1), 50); }), kRequestFailed);
    EXPECT_EQ(central->disconnects, 1);
  }
  // Every answer is preceded by a late copy of the previous one: a poll's random bytes keep the
  // copy out, while a status copy matches the prefix and then fails the challenge.
  central = std::make_shared<FakeCentral>(keypad, 1);
  // Opened before the radio is replaced, so previous is still empty at the first poll and that
  // poll gets no stale copy.
  auto port = open();
  Bytes previous;
  central->radio = [&](const Report&, const std::optional<Bytes>& frame) {
    std::vector<Notification> n;
    if (!previous.empty()) n.push_back({central->notifier(), previous});
    n.push_back({central->notifier(), *frame, 5});
    previous = *frame;
    return n;
  };
  EXPECT_EQ(ask(*port, poll(1, 0x01)).size(), 32u);
  // The copy of the first poll has 0x01 in byte 6 and is passed over. The 0x02 returned here
  // belongs to the second poll.
  EXPECT_EQ(ask(*port, poll(1, 0x02))[6], 0x02);
  EXPECT_EQ(ask(*port, fresh_status()).size(), 32u);  // after a poll: its copy is ignored
  // A status prefix is only three bytes, so the copy of the previous status is taken as the answer
  // and then fails on its old challenge. Both requests need fresh challenges for this: with the
  // fixed one from status() the copy would carry the right bytes.
  EXPECT_EQ(failure([&] { ask(*port, fresh_status()); }), kRequestFailed);
  EXPECT_EQ(central->disconnects, 1);
}

TEST_F(BleTest, WriteReturnsBeforeTheAcknowledgement) {
  auto port = open();
  // Set after opening, so the opening exchange is not held up.
  central->hold_acks = true;
  int acks = central->acks;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->write(out(poll(1))), 33);
  EXPECT_EQ(central->acks, acks);                           // the keypad has not acknowledged yet
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // the fake gives up holding at 5 s
  // The poll can complete only after this, and the count below then shows exactly one further
  // acknowledgement.
  central->release_acks();
  EXPECT_EQ(port->read(32, 2000).size(), 32u);
  EXPECT_EQ(central->acks, acks + 1);
}

TEST_F(BleTest, CloseIsBoundedWhileTheDisconnectHangs) {
  struct Case {
    const char* name;
    bool ignores_stop;
  } cases[] = {
      // The way out gives the disconnect 2 s, and close then finds the thread ended ...
      {"a disconnect that gives up at its stop", false},
      // ... while one stuck in the system is left behind after 2.2 s.
      {"a disconnect that ignores its stop", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    central = std::make_shared<FakeCentral>(keypad, 1);
    central->disconnect_stuck_ms = 20'000;
    central->disconnect_ignores_stop = c.ignores_stop;
    auto port = open_paired(5.0, central);  // the real bounds
    auto start = std::chrono::steady_clock::now();
    port->close();
    // Far below the 20 s the disconnect hangs, with room above the 2.2 s limit for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(central->disconnects, 1);
    // disconnects counts the attempts and disconnected the ones that finished. A disconnect that
    // ignores its stop has begun by now but has not ended.
    EXPECT_EQ(central->disconnected, c.ignores_stop ? 0 : 1);
    EXPECT_EQ(failure([&] { port->read(32, 10); }), kDisconnected);
    central->release_disconnect();
    // Waits for the thread left behind to finish before the next case replaces central.
    EXPECT_TRUE(within_10s([&] { return central->disconnected == 1; }));
  }
}

TEST_F(BleTest, TheFirstMatchingAnswerStands) {
  auto port = open();
  // Both arrive before the write's acknowledgement; the second carries other events.
  central->radio = on_polls(
      [](const FakeCentral& c, const Bytes& f) {
        Bytes other = f;
        // Bytes 13 and 14 lie beyond the eight-byte prefix, so both notifications match the poll
        // and only their order decides between them.
        other[2 + 13] = 1;
        other[2 + 14] = 0x05;
        return std::vector<Notification>{{c.notifier(), f, -1}, {c.notifier(), other, -1}};
      },
      *central);
  Bytes answer = ask(*port, poll(1));
  ASSERT_EQ(answer.size(), 32u);
  EXPECT_EQ(answer[13], 0);  // no events: the first answer's
  // The second notification was not kept for the next request either.
  EXPECT_EQ(ask(*port, poll(1, 0x44))[13], 0);
}

TEST_F(BleTest, ChannelChange) {
  auto port = open();
  keypad->link = 2;
  central->channel = 2;  // the keypad now answers on channel 2
  // The request names no target and so passes the filter. The answer then reports link 2 on a port
  // opened for channel 1, and the status check refuses it.
  EXPECT_EQ(failure([&] { ask(*port, status(0, 0)); }), kRequestFailed);
  // The channel is fixed at opening and does not follow the keypad, even when the port has to
  // close over it.
  EXPECT_EQ(port->mode(), 1);
  EXPECT_EQ(central->disconnects, 1);
}

TEST_F(BleTest, LostLink) {
  // The poll's answer never comes, and the link drops delay_ms after the request.
  auto drop_answers_and_link = [&](int delay_ms) {
    // A plain pointer, because the radio is stored in the central itself: a captured shared_ptr
    // would make the central keep itself alive.
    FakeCentral* c = central.get();
    central->radio = on_polls(
        [c, delay_ms](const FakeCentral&, const Bytes&) {
          c->drop_link(delay_ms);
          return std::vector<Notification>{};
        },
        *central);
  };
  // While the caller waits (it is in read long before the drop): it fails at once, not after
  // its time-out.
  {
    auto port = open();
    drop_answers_and_link(200);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] { ask(*port, poll(1), 30'000); }), kRequestFailed);
    // Half the caller's 30 s wait, and far more than the 200 ms until the drop, so it passes only
    // if the lost link wakes the reader.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(failure([&] { port->write(out(poll(1))); }), kBusy);
    EXPECT_EQ(failure([&] { port->read(32, 10); }), kDisconnected);
  }
  // Before the caller reads.
  central = std::make_shared<FakeCentral>(keypad, 1);
  auto port = open();
  drop_answers_and_link(0);
  port->write(out(poll(1)));
  // Waits until the port has noticed the loss and closed. Without this the read could start too
  // early and report the failed request instead.
  EXPECT_TRUE(within_10s([&] { return central->disconnects == 1; }));
  EXPECT_EQ(failure([&] { port->read(32, 1000); }), kDisconnected);
}

// The keypad link on top of the port: attach, layout read, a verified write and a leased poll.
TEST_F(BleTest, KeypadLinkOverThePort) {
  keypad->set_host(1, 0);  // the keypad has not seen this computer on channel 1 yet
  // Board gets its port through this function, so the real attach runs against the fake radio. The
  // 8.0 is the time-out Board itself passes in.
  Board board("win32", nullptr, [&](double timeout) {
    EXPECT_EQ(timeout, 8.0);
    return open_paired(timeout, central, fast);
  });
  EXPECT_EQ(board.connect(true), (Status{"windows", "win32", 1, false, false, true}));
  EXPECT_TRUE(board.bt());
  EXPECT_EQ(board.link(), 1);
  EXPECT_EQ(keypad->host(1), Keypad::kWindows);  // the host selection passed the filter

  Keymap layout = board.read_layout();
  EXPECT_EQ(layout.at("top1"), keypad->code("top1", 1));
  EXPECT_EQ(layout.at("cw"), keypad->code("cw", 1));
  EXPECT_EQ(board.save_layout(Keymap{{"top1", 0x0004}}), 1);
  EXPECT_EQ(keypad->code("top1", 1), 0x0004);

  // poll takes a mask with one bit for each watched key, and bit_of gives the bit's index: an
  // index of 3 would make the mask 8.
  std::int64_t top1 = 1 << *layouts::bit_of("top1");
  // Polled once before the tap to show that nothing is pending, so both events below come from the
  // tap, press first and release second.
  EXPECT_TRUE(board.poll(top1).empty());
  keypad->tap("top1");
  EXPECT_EQ(board.poll(top1), (std::vector<Event>{{"top1", true}, {"top1", false}}));
  EXPECT_EQ(central->requests().back()[8], 1);  // the poll names the channel
  // The watched key reached the board as events and was not typed as well.
  EXPECT_TRUE(keypad->typed().empty());

  board.close();
  EXPECT_EQ(keypad->lease(), 0u);  // released on the way out
  EXPECT_EQ(central->disconnects, 1);
}

TEST_F(BleTest, KeypadLinkFailuresOverThePort) {
  struct Case {
    const char* name;
    std::function<void(Keypad&, FakeCentral&)> setup;
    const char* message;
  } cases[] = {
      // VIA's unhandled answer is ignored like any foreign notification.
      {"no event extension", [](Keypad& k, FakeCentral&) { k.firmware.events = Events::unhandled; },
       "RM40 通信中断，请重新连接。"},
      {"no keypad", [](Keypad&, FakeCentral& c) { c.devices.clear(); }, kAmbiguous},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setup may change the keypad's firmware as well as the radio, so each case builds its own
    // pair and leaves the fixture's keypad alone.
    auto k = std::make_shared<Keypad>();
    k->link = 1;
    k->set_host(1, Keypad::kWindows);
    auto fc = std::make_shared<FakeCentral>(k, 1);
    c.setup(*k, *fc);
    Board board("win32", nullptr, [&](double t) { return open_paired(t, fc, fast); });
    EXPECT_EQ(failure([&] { board.connect(true); }), c.message);
    // A failed connect must leave the board without a link, as it was before.
    EXPECT_FALSE(board.link());
  }
}

}  // namespace
}  // namespace corvane::board::ble
