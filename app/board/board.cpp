/*
 * Finds and opens a keypad, proves by question and answer that it is the expected one on the
 * expected link, then reads and writes its key codes and polls its key events. Requests go through
 * exchange(), which sends one report and matches the start of the answer; query() builds the
 * status request on it, and status() adds the checks of link, host and layer. connect() runs these
 * in order and fills the state that later calls rely on; close() clears it except for bt_. The
 * lock is recursive because the locked public calls use one another.
 */
#include "app/board/board.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/board/ble.hpp"
#include "app/layouts.hpp"
#include "app/texts.hpp"
#include "base/log.hpp"
#include "base/os.hpp"
#include "base/random.hpp"

namespace corvane::board {
namespace {

using protocol::COUNT_AT;
using protocol::EVENTS_AT;
using protocol::POLL;
using protocol::same;
using protocol::STATUS;
using protocol::StatusAnswer;

// The pointer refers into the constant PLATFORMS table, so platform_ can hold it for the life of a
// Board.
const PlatformInfo* find_platform(std::string_view name) {
  for (const PlatformInfo& p : PLATFORMS)
    if (p.name == name) return &p;
  return nullptr;
}

// An unlisted bit gives nothing, which lets decode() reject it before using it as a shift count.
std::optional<std::string_view> control_of_bit(int bit) {
  for (const layouts::Bit& b : layouts::BITS)
    if (b.bit == bit) return b.name;
  return std::nullopt;
}

std::string transport_name(int link) {
  if (link == 0) return "USB cable";
  if (link == 6) return "2.4G receiver";
  return "Bluetooth channel " + std::to_string(link);
}

// Closing a device that is being given up must not mask the failure that gave it up.
void close_quietly(HidDevice& device) {
  try {
    device.close();
  } catch (const std::exception&) {
  }
}

// Whether a failure of a device call means the link broke under it: the HID layer's and the
// Bluetooth port's kinds (ValidationError for its argument errors), and what the standard library
// throws from inside them. This file's own BoardError passes on as it is.
bool broken_link(const std::exception& e) {
  return dynamic_cast<const IoError*>(&e) || dynamic_cast<const TypeError*>(&e) ||
         dynamic_cast<const ValidationError*>(&e) ||
         dynamic_cast<const std::invalid_argument*>(&e) ||
         dynamic_cast<const std::system_error*>(&e);
}

}  // namespace

const PlatformInfo& platform_of(std::string_view name) {
  const PlatformInfo* p = find_platform(name);
  if (!p) throw BoardError(texts::kPlatformUnsupported);
  return *p;
}

// A modified code carries the plain key in its low byte, so 0x0104 passes and 0x0103 does not. The
// toggle is accepted for the dial alone and depends on the platform: 0x5260 + 3 = 0x5263 for
// win32, 0x5264 for darwin. Every accepted code fits 16 bits, on which the cast in save_entries()
// relies.
bool writable(std::string_view key, std::int64_t code, const PlatformInfo& platform) {
  if (code == 0) return true;
  if (code >= 0x0004 && code <= 0x00FF) return true;
  if (code >= 0x0100 && code <= 0x1FFF && (code & 0xFF) >= 0x04) return true;
  return key == "dial" && code == 0x5260 + platform.zoom;
}

// Throws BoardError if the given or detected platform is not in PLATFORMS. A null open_paired or
// clock is replaced here, so both can be used unchecked later; a null backend stays null until
// hid_connect() falls back to hidapi. No device is opened before connect().
Board::Board(std::optional<std::string> platform, std::shared_ptr<HidBackend> backend,
             OpenPaired open_paired, std::shared_ptr<clock::Clock> clock)
    : platform_(&platform_of(platform ? std::string_view(*platform) : os::platform())),
      backend_(std::move(backend)),
      open_paired_(open_paired ? std::move(open_paired) : OpenPaired([](double timeout) {
        return ble::open_paired(timeout);
      })),
      clock_(clock ? std::move(clock) : clock::steady()) {}

Board::~Board() { close(); }

std::optional<int> Board::link() const {
  std::lock_guard guard(lock_);
  return link_;
}

bool Board::bt() const {
  std::lock_guard guard(lock_);
  return bt_;
}

// The wired flag is derived from link_, so status() must store the link before calling this.
Status Board::record(int base, bool zoom) const {
  return {
      std::string(platform_->host), std::string(platform_->name), base, link_ == 0, zoom, live_};
}

// The answer must begin with prefix. When bytes is given it is the request to send, and prefix is
// only the part to be matched; otherwise prefix serves as both. A short answer is an error, so
// callers may index the returned report without checking its size.
Board::Report Board::exchange(HidDevice* device, std::span<const std::uint8_t> prefix,
                              std::span<const std::uint8_t> bytes, int timeout_ms, bool probe) {
  if (!device) throw BoardError(texts::kNotConnected);
  if (bytes.empty()) bytes = prefix;
  // out[0] stays 0 as the report number that hidapi expects in front of the data, and the request
  // starts at out[1], padded with zeros. That makes 1 + 32 = 33 bytes, the count write() has to
  // return.
  std::array<std::uint8_t, 33> out{};
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 32), out.begin() + 1);
  std::vector<std::uint8_t> answer;
  try {
    if (device->write(out) != 33) throw BoardError(texts::kPartlySent);
    // Only long waits are stretched over Bluetooth: the 900 ms of query() and the 2000 ms of a key
    // write become 4500, while the 600 ms of send_poll() stays.
    if (bt_ && timeout_ms >= 900) timeout_ms = 4500;
    answer = device->read(32, timeout_ms);
  } catch (const std::exception& e) {
    if (!broken_link(e)) throw;
    throw BoardError(texts::kLinkBroken);
  }
  if (answer.size() != 32) throw BoardError(texts::kMismatch);
  Report report;
  std::copy(answer.begin(), answer.end(), report.begin());
  // VIA's answer to a command it does not handle: 0xFF, then the rest of the request.
  if (probe && report[0] == protocol::VIA_UNHANDLED &&
      std::equal(report.begin() + 1, report.end(), out.begin() + 2))
    return report;
  if (!same(report, 0, prefix)) throw BoardError(texts::kMismatch);
  return report;
}

// Returns the answer with the link it reports. Nonzero system and target also ask the keypad to
// select that host; zeros only read the state. The echo check ties the answer to this very
// request, because each one is built with fresh random bytes.
std::pair<Board::Report, int> Board::query(HidDevice* device, std::uint8_t system,
                                           std::uint8_t target) {
  Report request = protocol::status_request(system, target, random_bytes);
  Report answer = exchange(device, STATUS, request, bt_ ? 900 : 380);
  StatusAnswer a(answer);
  if (!a.signed_()) throw BoardError(texts::kNotOurFirmware);
  if (a.extension() == 1) {
    if (!a.echoes(request)) throw BoardError(texts::kBadEcho);
    return {answer, a.link()};
  }
  // Wired-only firmware reports neither the challenge nor the link.
  bool wireless_recorded = link_ && *link_ != 0;
  // An answer without the extension is accepted only as a cable: not over Bluetooth, wired set,
  // and no wireless link recorded before.
  if (bt_ || a.wired() != 1 || a.extension() != 0 || wireless_recorded)
    throw BoardError(texts::kNeedsReceiver);
  return {answer, 0};
}

// link_ is stored only after the last check, so a failed call leaves the earlier value in place.
// The first query also guards the device_->mode() call below, since it throws when no device is
// open.
Status Board::status() {
  std::lock_guard guard(lock_);
  const PlatformInfo& p = *platform_;
  auto [answer, link] = query(device_.get(), 0, 0);
  if (link_ && *link_ != link) throw BoardError(texts::kLinkChanged);
  // Over Bluetooth, the channel in the answer must also equal the one the opened port stands for.
  bool fits = bt_ ? (link >= 1 && link <= 3 && device_->mode() == link) : (link == 0 || link == 6);
  if (!fits) throw BoardError(texts::kWrongPosition);
  if (link != 0) {
    StatusAnswer first(answer);
    if (first.wired() != 0 || first.wireless() != 2) throw BoardError(texts::kWaitingWireless);
    // The first status after connecting sends a selection even if host and base already match;
    // later ones do so only when either has changed.
    if (!link_ || first.host() != p.system || first.base() != p.base) {
      auto selected = query(device_.get(), p.system, static_cast<std::uint8_t>(link));
      StatusAnswer s(selected.first);
      if (selected.second == link && (s.host() != p.system || s.base() != p.base)) {
        // The keypad switches its host a moment after the selection.
        clock_->sleep(std::chrono::milliseconds(70));
        // This is read once more and not repeated: a keypad still on the old host fails the host
        // check at the end.
        selected = query(device_.get(), 0, 0);
      }
      StatusAnswer kept(selected.first);
      if (selected.second != link || kept.wired() != 0 || kept.wireless() != 2)
        throw BoardError(texts::kWirelessChanged);
      answer = selected.first;
    }
  } else if (StatusAnswer a(answer); a.wired() != 1 || a.usb_state() != 2) {
    throw BoardError(texts::kCheckUsb);
  }
  // Cable and wireless meet here. The zoom layer may be off or be this platform's own: for win32
  // the mask must be 0 or 1 << 3 = 8.
  StatusAnswer a(answer);
  int host = a.host(), base = a.base(), zoom = a.zoom_mask();
  if (host != p.system || base != p.base || (zoom != 0 && zoom != (1 << p.zoom)))
    throw BoardError(texts::kHostUnknown);
  link_ = link;
  return record(base, zoom != 0);
}

// Reads until the queue is empty, so that a report left from earlier is not taken for the answer
// to the first request. If 16 reads in a row all bring data, the interface is given up as busy.
std::unique_ptr<HidDevice> Board::open_hid(HidBackend& backend, const std::string& path) {
  std::unique_ptr<HidDevice> device = backend.device();
  device->open_path(path);
  try {
    for (int i = 0; i < 16; ++i)
      if (device->read(32, 5).empty()) return device;
  } catch (...) {
    close_quietly(*device);
    throw;
  }
  close_quietly(*device);
  throw BoardError(texts::kInterfaceBusy);
}

void Board::hid_connect() {
  std::shared_ptr<HidBackend> backend = backend_ ? backend_ : hidapi_backend();
  std::vector<HidInterface> found;
  for (HidInterface& i : backend->enumerate(VID, PID)) {
    // An interface that does not state its bus type is kept.
    bool bus_ok = !i.bus_type || (*i.bus_type != 2 && *i.bus_type != 3 && *i.bus_type != 4);
    if (i.vendor_id == VID && i.product_id == PID && i.usage_page == protocol::USAGE_PAGE &&
        i.usage == protocol::USAGE && i.product_string == PRODUCT && !i.path.empty() && bus_ok)
      found.push_back(std::move(i));
  }
  if (found.empty()) throw BoardError(texts::kNoKeypad);
  std::string path = found.front().path;
  if (found.size() > 1) {
    if (found.size() != 2 || found[0].path == found[1].path) throw BoardError(texts::kOneKeypad);
    // Cable and receiver both plugged in: only the one that reaches a live keypad is used, and
    // the other hears nothing but one read-only status query.
    std::vector<std::string> selected;
    for (const HidInterface& candidate : found) {
      try {
        std::unique_ptr<HidDevice> device = open_hid(*backend, candidate.path);
        try {
          auto [answer, link] = query(device.get(), 0, 0);
          StatusAnswer a(answer);
          // Each side must report itself active on its own link. A candidate that fails or cannot
          // be opened is passed over, and exactly one has to remain.
          if ((a.wired() == 1 && a.usb_state() == 2 && link == 0) ||
              (a.wired() == 0 && link == 6 && a.wireless() == 2))
            selected.push_back(candidate.path);
        } catch (const std::exception&) {
        }
        close_quietly(*device);
      } catch (const std::exception&) {
      }
    }
    if (selected.size() != 1) throw BoardError(texts::kManyInterfaces);
    path = selected.front();
  }
  device_ = open_hid(*backend, path);
}

// The lease mask travels low byte first in three bytes, so 0x012345 is sent as 45 23 01. The first
// eight bytes must come back; the ninth, the link, is sent but not compared, and it requires
// status() to have run.
Board::Report Board::send_poll(std::uint32_t mask, bool probe) {
  std::array<std::uint8_t, 9> request{POLL[0],
                                      POLL[1],
                                      POLL[2],
                                      static_cast<std::uint8_t>(mask),
                                      static_cast<std::uint8_t>(mask >> 8),
                                      static_cast<std::uint8_t>(mask >> 16),
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(link_.value_or(0))};
  random_bytes(std::span(request.data() + protocol::POLL_RANDOM_AT, 2));
  return exchange(device_.get(), std::span(request.data(), 8), request, bt_ ? 600 : 300, probe);
}

// Events are accepted for the mask being requested and for mask_, the previous lease, so poll()
// must update mask_ only after this returns. With mask_ 0b110 and mask 0b010, an event of bit 2
// still passes and one of bit 3 throws.
std::vector<Event> Board::decode(const Report& answer, std::uint32_t mask) {
  std::size_t count = answer[COUNT_AT];
  // The count is checked before the loop uses it to index the report.
  if (!same(answer, protocol::POLL_SIGNATURE_AT, SIGNATURE) || count > protocol::MAX_EVENTS)
    throw BoardError(texts::kFollowVersion);
  std::vector<Event> events;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t e = answer[EVENTS_AT + i];
    int bit = e & ~protocol::RELEASED;
    bool down = (e & protocol::RELEASED) == 0;
    std::optional<std::string_view> name = control_of_bit(bit);
    // Bits 21 and 22 are valid only as presses; a release of either is an error.
    if (!name || (!down && (bit == 21 || bit == 22))) throw BoardError(texts::kBadEvent);
    // Events of the lease just replaced may still be on their way.
    if (((mask | mask_) & (1u << bit)) == 0) throw BoardError(texts::kUnaskedEvent);
    events.emplace_back(std::string(*name), down);
  }
  return events;
}

// Any failure after the old connection is closed ends in close() and a rethrow, so the object is
// left either fully connected or without a device.
Status Board::connect(bool bluetooth) {
  std::lock_guard guard(lock_);
  close();
  // Set before any traffic, because exchange(), query() and status() choose their timeouts and
  // checks by it.
  bt_ = bluetooth;
  try {
    if (bluetooth) {
      device_ = open_paired_(8.0);
      if (!device_) throw BoardError(texts::kNotConnected);
    } else {
      hid_connect();
    }
    static constexpr std::array<std::uint8_t, 1> kVersion = {protocol::VIA_VERSION},
                                                 kLayers = {protocol::VIA_LAYERS};
    Report version = exchange(device_.get(), kVersion);
    if (((version[1] << 8) | version[2]) != 0x000C || exchange(device_.get(), kLayers)[1] != 5)
      throw BoardError(texts::kViaMismatch);
    Status result = status();

    // A poll with an empty mask tests for the event extension without taking a lease. It follows
    // status() because the request carries link_.
    Report answer = send_poll(0, true);
    // exchange() lets a 0xFF answer through only as VIA's exact unhandled answer; otherwise the
    // echo matched, and firmware without the extension leaves the rest of the report zero.
    bool unhandled = answer[0] == protocol::VIA_UNHANDLED;
    bool zeroed = std::all_of(answer.begin() + protocol::POLL_SIGNATURE_AT, answer.end(),
                              [](auto b) { return b == 0; });
    if (unhandled || zeroed) {
      live_ = false;
    } else {
      // Run for its checks alone: with both masks zero, any event in this answer throws.
      decode(answer, 0);
      mask_ = 0;
      live_ = true;
    }
    if (link_.value_or(0) != 0 && !live_) throw BoardError(texts::kWirelessVersion);
    // status() built the record before the probe, when live_ was still false.
    result.live = live_;
    // Set last, so that close() logs a detach only for a connection whose attach was reached.
    attached_ = true;
    log::write("keypad attached: " + transport_name(*link_) + ", VIA protocol " +
               std::to_string((version[1] << 8) | version[2]) + ", " +
               (live_ ? "event lease extension" : "no event lease extension (office keys only)"));
    return result;
  } catch (...) {
    close();
    throw;
  }
}

// Ordinary keys and the plain encoder turns lie on the base layer, the two zoom turns on the zoom
// layer. save_entries() calls this only for its exception on an unknown key.
Board::Address Board::address(std::string_view key, const PlatformInfo& p) const {
  for (const layouts::Position& pos : layouts::POSITIONS)
    if (pos.name == key)
      return {protocol::VIA_GET_KEY, p.base, static_cast<std::uint8_t>(pos.row),
              static_cast<std::uint8_t>(pos.column)};
  if (key == "ccw") return {protocol::VIA_GET_ENCODER, p.base, 0, 0};
  if (key == "cw") return {protocol::VIA_GET_ENCODER, p.base, 0, 1};
  if (key == "zoom_ccw") return {protocol::VIA_GET_ENCODER, p.zoom, 0, 0};
  if (key == "zoom_cw") return {protocol::VIA_GET_ENCODER, p.zoom, 0, 1};
  throw BoardError(texts::unknown_position(key));
}

// The four request bytes are echoed and the code follows, high byte first: 0x02 and 0x04 give
// 0x0204.
std::uint16_t Board::read_key(const Address& a) {
  std::array<std::uint8_t, 4> request{a.get, a.layer, a.a, a.b};
  Report answer = exchange(device_.get(), request);
  return static_cast<std::uint16_t>((answer[4] << 8) | answer[5]);
}

Keymap Board::read_layout(std::optional<std::string> platform) {
  std::lock_guard guard(lock_);
  const PlatformInfo& p = platform ? platform_of(*platform) : *platform_;
  status();
  Keymap out;
  for (std::string_view key : layouts::KEYS) out[std::string(key)] = read_key(address(key, p));
  return out;
}

// The whole list is checked before the first write, so one unknown key, missing code or refused
// code leaves the keypad untouched.
int Board::save_entries(std::span<const Entry> entries, std::optional<std::string> platform) {
  std::lock_guard guard(lock_);
  const PlatformInfo& p = platform ? platform_of(*platform) : *platform_;
  std::vector<std::pair<std::string, std::uint16_t>> plan;
  for (const auto& [key, code] : entries) {
    address(key, p);
    if (!code || !writable(key, *code, p)) throw BoardError(texts::unsupported_code(key));
    plan.emplace_back(key, static_cast<std::uint16_t>(*code));
  }
  return save_planned(plan, p);
}

// For example, x=4, y=5, x=6 becomes x=6, y=5. The lock is taken in save_entries().
int Board::save_layout(const Keymap& mapping, std::optional<std::string> platform) {
  // A key named twice counts once, in its first place with its last code, as in a JSON object.
  std::vector<Entry> entries;
  entries.reserve(mapping.size());
  for (const auto& given : mapping) {
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const Entry& entry) { return entry.key == given.first; });
    if (same == entries.end())
      entries.push_back({given.first, given.second});
    else
      same->code = given.second;
  }
  return save_entries(entries, std::move(platform));
}

// Reads all planned keys first and writes only those that differ, so saving an unchanged layout
// writes nothing and returns 0. A failure stops at that key; keys written before it keep their new
// codes.
int Board::save_planned(const std::vector<std::pair<std::string, std::uint16_t>>& plan,
                        const PlatformInfo& p) {
  status();
  struct Change {
    const std::string* key;
    Address address;
    std::uint16_t code;
  };
  // Each entry points at a key inside plan, which therefore must outlive this list.
  std::vector<Change> changes;
  for (const auto& [key, code] : plan) {
    Address a = address(key, p);
    if (read_key(a) != code) changes.push_back({&key, a, code});
  }
  for (const Change& c : changes) {
    // A wireless link is verified again before each write. This stands outside the try, so its
    // error is passed on without the text about an unconfirmed save.
    if (link_.value_or(0) != 0) status();
    try {
      const Address& a = c.address;
      // The write command is one above the matching read command: 0x04 becomes 0x05 for a key and
      // 0x14 becomes 0x15 for an encoder.
      std::array<std::uint8_t, 6> request{static_cast<std::uint8_t>(a.get + 1),
                                          a.layer,
                                          a.a,
                                          a.b,
                                          static_cast<std::uint8_t>(c.code >> 8),
                                          static_cast<std::uint8_t>(c.code)};
      exchange(device_.get(), request, {}, 2000);
      bool confirmed = read_key(a) == c.code;
      // Both reads must show the new code. read_key() stands left of && so that the second read
      // takes place even if the first one differed.
      confirmed = read_key(a) == c.code && confirmed;
      if (!confirmed) throw BoardError(texts::kReadBackDiffers);
    } catch (const BoardError& e) {
      log::write("keypad: writing " + *c.key + " failed: " + e.what());
      throw BoardError(texts::unconfirmed_save(*c.key, e.what()));
    }
  }
  return static_cast<int>(changes.size());
}

// A mask with bits outside ALL_BITS is refused before anything is sent. Without the event
// extension, zero is answered with an empty list and any other mask is an error.
std::vector<Event> Board::poll(std::int64_t mask) {
  std::lock_guard guard(lock_);
  if (mask < 0 || (mask & ~static_cast<std::int64_t>(layouts::ALL_BITS)) != 0)
    throw BoardError(texts::kBadFollowMask);
  if (!device_) throw BoardError(texts::kNotConnected);
  if (!live_) {
    if (mask != 0) throw BoardError(texts::kOfficeOnly);
    return {};
  }
  auto m = static_cast<std::uint32_t>(mask);
  std::vector<Event> events = decode(send_poll(m, false), m);
  // Reached only once the answer has been accepted; after a failure mask_ still names the earlier
  // lease, which close() then tries to release.
  mask_ = m;
  if (m == 0) return {};
  return events;
}

// Can be called repeatedly and without a device. The lease is released first, while device_ and
// live_ are still set, since poll() needs both.
void Board::close() {
  std::lock_guard guard(lock_);
  if (!device_) return;
  if (live_ && mask_ != 0) {
    try {
      poll(0);
    } catch (const std::exception&) {
      // The firmware drops an unrenewed lease by itself.
    }
  }
  // Taking the device out first means the members already describe a closed connection when the
  // device itself is closed. The log line needs link_, so it comes before the reset.
  std::unique_ptr<HidDevice> device = std::move(device_);
  if (std::exchange(attached_, false))
    log::write("keypad detached: " + transport_name(link_.value_or(0)));
  link_.reset();
  mask_ = 0;
  live_ = false;
  close_quietly(*device);
}

}  // namespace corvane::board
