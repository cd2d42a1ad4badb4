/*
 * Emulates the keypad's firmware and the HID paths that lead to it. A device write goes through
 * its interface, which logs the request, applies scripted faults and asks the keypad if it is on
 * that link; the answer waits in the device's queue until it is read. Presses are either typed
 * from the keymap or, for controls the host has leased, queued for its next poll. The keypad has
 * no timers: leases and host selections take effect when a later call compares them with the
 * clock. Its public methods take the lock, and its private helpers expect it to be held.
 */
#include "tests/keypad_emulator/keypad_emulator.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/layouts.hpp"
#include "base/errors.hpp"

namespace corvane::keypad_emulator {
namespace {

namespace protocol = board::protocol;
using protocol::same;

constexpr std::uint16_t kTransparent = 0x0001;
constexpr std::uint16_t kLayerToggle = 0x5260;  // QMK's TG(layer)
// Leased events beyond this are dropped, not typed instead.
constexpr std::size_t kQueueLimit = 64;
// What this firmware build keeps in the status bytes that the host does not read.
constexpr std::array<std::uint8_t, 6> kBuild = {0x01, 0x07, 0x24, 0x12, 0x20, 0x5A};

// Null for the dial's turns, which have no place in the key matrix and are found by direction().
const layouts::Position* position(std::string_view control) {
  for (const layouts::Position& p : layouts::POSITIONS)
    if (p.name == control) return &p;
  return nullptr;
}

// The result indexes an encoder's pair of codes; -1 means the control is not a turn.
int direction(std::string_view control) {
  if (control == "ccw") return 0;
  if (control == "cw") return 1;
  return -1;
}

int bit_of(std::string_view control) {
  std::optional<int> bit = layouts::bit_of(control);
  if (!bit) throw std::invalid_argument("no such control: " + std::string(control));
  return *bit;
}

// The same numbering as the keypad's link and the keys of hosts_, so a plain comparison tells
// whether the keypad is on this path.
std::uint8_t via_link(const Interface& i) {
  switch (i.via) {
    case Via::cable:
      return 0;
    case Via::receiver:
      return 6;
    case Via::bluetooth:
      return i.channel;
  }
  return 0;
}

std::int64_t now_ms(Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
      .count();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The firmware

Keypad::Keypad(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
  // A plausible factory keymap: Ctrl (Windows) or Cmd (macOS) plus a letter on every key, the
  // dial toggling the zoom layer, volume on the turns and zoom out/in on the zoom turns.
  for (int os = 0; os < 2; ++os) {
    // Windows gets base layer 1 and zoom layer 3, macOS 2 and 4. The first key is 0x0104 on
    // Windows and 0x0804 on macOS, the next 0x0105 and 0x0805.
    int base = 1 + os;
    std::uint16_t modifier = os == 0 ? 0x0100 : 0x0800;
    int letter = 0;
    for (const layouts::Position& p : layouts::POSITIONS)
      keys_[base][p.row][p.column] = static_cast<std::uint16_t>(modifier | (0x04 + letter++));
    // Set after the letters so that none of them replaces it: 0x5263 on layer 1, 0x5264 on layer
    // 2. output() compares with the same sum to recognise the zoom toggle.
    keys_[base][0][6] = static_cast<std::uint16_t>(kLayerToggle + base + 2);
    encoders_[base] = {0x00AA, 0x00A9};
    for (auto& row : keys_[base + 2]) row.fill(kTransparent);
    encoders_[base + 2] = {static_cast<std::uint16_t>(modifier | 0x2D),
                           static_cast<std::uint16_t>(modifier | 0x2E)};
  }
}

std::uint16_t Keypad::code(std::string_view control, int layer) const {
  // A bad layer makes at() throw std::out_of_range, while an unknown control throws
  // std::invalid_argument.
  std::lock_guard guard(lock_);
  if (const layouts::Position* p = position(control)) return keys_.at(layer)[p->row][p->column];
  if (int d = direction(control); d >= 0) return encoders_.at(layer)[d];
  throw std::invalid_argument("no such control: " + std::string(control));
}

void Keypad::set_code(std::string_view control, int layer, std::uint16_t code) {
  std::lock_guard guard(lock_);
  if (const layouts::Position* p = position(control)) {
    keys_.at(layer)[p->row][p->column] = code;
  } else if (int d = direction(control); d >= 0) {
    encoders_.at(layer)[d] = code;
  } else {
    throw std::invalid_argument("no such control: " + std::string(control));
  }
}

std::uint8_t Keypad::host(std::uint8_t wireless) const {
  // Gives 0 for a link without a known host. A selection that has come due but has not been
  // applied by host_now() yet does not show here.
  std::lock_guard guard(lock_);
  auto it = hosts_.find(wireless);
  return it == hosts_.end() ? 0 : it->second;
}

void Keypad::set_host(std::uint8_t wireless, std::uint8_t system) {
  std::lock_guard guard(lock_);
  hosts_[wireless] = system;
}

bool Keypad::zoom() const {
  std::lock_guard guard(lock_);
  return zoom_;
}

void Keypad::set_zoom(bool on) {
  std::lock_guard guard(lock_);
  zoom_ = on;
}

std::uint8_t Keypad::host_now(std::uint8_t via) {
  // Applies a due selection to the link it was made on, even if the question comes over another.
  // Each reader of the current host has to come through here, or it would miss the change.
  if (selection_ && now_ms(*clock_) >= selection_->due) {
    hosts_[selection_->link] = selection_->system;
    selection_.reset();
  }
  // The cable's host is a field of its own, not an entry in hosts_. host() locks again while the
  // caller already holds lock_, so the mutex has to be a recursive one.
  return via == 0 ? cable_host : host(via);
}

std::uint8_t Keypad::base_layer(std::uint8_t host) const {
  // An unknown host gets layer 0, which has no zoom layer; callers test for 0 before they add 2.
  return host == kWindows ? 1 : host == kMacos ? 2 : 0;
}

void Keypad::expire() {
  // The lease survives the exact limit: with a timeout of 1000 ms it still holds at 1000 and is
  // gone at 1001. Its unread events go with it.
  if (lease_ != 0 && now_ms(*clock_) - renewed_ > firmware.lease_timeout_ms) {
    lease_ = 0;
    queue_.clear();
  }
}

bool Keypad::leased(int bit) {
  expire();
  return (lease_ & (1u << bit)) != 0;
}

// Types what the keymap holds for a control the host has not leased. The name must already have
// been checked with bit_of(), as press() does.
void Keypad::output(std::string_view control) {
  int base = base_layer(host_now(link));
  int d = direction(control);
  if (d >= 0) {
    // While zoomed, a turn on Windows reads layer 3 instead of 1. Without a known host layer 0 is
    // used whatever zoom_ says.
    typed_.push_back(encoders_[zoom_ && base ? base + 2 : base][d]);
    return;
  }
  const layouts::Position* p = position(control);
  // Keys are read from the base layer even while zoomed, which is what the transparent entries of
  // the zoom layer amount to.
  std::uint16_t code = keys_[base][p->row][p->column];
  if (base != 0 && code == kLayerToggle + base + 2)
    zoom_ = !zoom_;
  else
    typed_.push_back(code);
}

void Keypad::press(std::string_view control) {
  std::lock_guard guard(lock_);
  int bit = bit_of(control);
  if (!leased(bit)) {
    output(control);
  } else if (queue_.size() < kQueueLimit) {
    queue_.push_back(static_cast<std::uint8_t>(bit));
  }
}

void Keypad::release(std::string_view control) {
  std::lock_guard guard(lock_);
  int bit = bit_of(control);
  if (direction(control) >= 0) return;  // a detent has no release
  // The lease is judged afresh here, so a key leased between press and release reports only its
  // release. Without a lease nothing happens, as the code was typed on the press.
  if (leased(bit) && queue_.size() < kQueueLimit)
    queue_.push_back(static_cast<std::uint8_t>(protocol::RELEASED | bit));
}

void Keypad::tap(std::string_view control) {
  press(control);
  release(control);
}

std::vector<std::uint16_t> Keypad::typed() const {
  std::lock_guard guard(lock_);
  return typed_;
}

std::uint32_t Keypad::lease() {
  std::lock_guard guard(lock_);
  expire();
  return lease_;
}

std::size_t Keypad::queued() const {
  std::lock_guard guard(lock_);
  // Does not expire the lease first, so events of a lease that has run out are counted until
  // another call drops them.
  return queue_.size();
}

int Keypad::writes() const {
  std::lock_guard guard(lock_);
  return writes_;
}

void Keypad::fail_write(int nth, WriteFault fault) {
  std::lock_guard guard(lock_);
  // Counted from now: after 5 writes, nth 1 hits the sixth. A value of 0 or less names a write
  // already past and never fires.
  write_faults_[writes_ + nth] = fault;
}

// Finds the keymap entry a VIA request addresses, or null when it is out of range. a and b are row
// and column for the key commands, encoder and direction for the rest; they come from request
// bytes, so only their upper bounds need a check.
std::uint16_t* Keypad::slot(int command, int layer, int a, int b) {
  if (layer < 0 || layer >= kLayers) return nullptr;
  if (command == protocol::VIA_GET_KEY || command == protocol::VIA_SET_KEY) {
    if (a >= kRows || b >= kColumns) return nullptr;
    return &keys_[layer][a][b];
  }
  if (a != 0 || b > 1) return nullptr;  // one encoder, two directions
  return &encoders_[layer][b];
}

// Turns the request in a into the status answer in place, so the tag and the selection must be
// read before the fields are overwritten.
void Keypad::status(Report& a, std::uint8_t via) {
  // Only a challenge with its tag selects a host; anything else is a plain read.
  bool tagged = same(a, protocol::CHALLENGE_AT, protocol::CHALLENGE_TAG);
  std::uint8_t system = a[protocol::SYSTEM_AT];
  if (firmware.status_extension && tagged && system != 0 && via != 0 &&
      a[protocol::TARGET_AT] == via && (system == kWindows || system == kMacos) &&
      firmware.select_delay_ms >= 0) {
    // Replaces a selection still pending. With a delay of 0 the host_now() below applies it and
    // this answer already names the new host; with 200 this answer names the old one and a call
    // 200 ms later the new. A negative delay means the firmware ignores selections.
    selection_ = Selection{via, system, now_ms(*clock_) + firmware.select_delay_ms};
  }
  std::uint8_t host = host_now(via);
  int base = base_layer(host);
  std::copy(firmware.signature.begin(), firmware.signature.end(),
            a.begin() + protocol::STATUS_SIGNATURE_AT);
  a[protocol::HOST_AT] = host;
  a[protocol::BASE_AT] = static_cast<std::uint8_t>(base);
  // A bit mask of the active zoom layer: 1 << 3 = 8 for Windows, 1 << 4 = 16 for macOS, 0 when not
  // zoomed or without a known host.
  a[protocol::ZOOM_AT] = static_cast<std::uint8_t>(zoom_ && base ? 1 << (base + 2) : 0);
  a[protocol::WIRED_AT] = via == 0 ? 1 : 0;
  a[protocol::USB_AT] = via == 0 && usb_ready ? 2 : 0;
  std::copy(kBuild.begin(), kBuild.end(), a.begin() + protocol::USB_AT + 1);
  if (firmware.status_extension) {
    // The challenge stays as it came.
    a[protocol::LINK_AT] = via;
    a[protocol::WIRELESS_AT] = via != 0 && wireless_connected ? 2 : 0;
    a[protocol::EXTENSION_AT] = 1;
  } else {
    // Wired-only firmware knows neither the challenge nor the link.
    std::fill(a.begin() + protocol::CHALLENGE_AT, a.end(), 0);
  }
}

void Keypad::poll(Report& a) {
  // Must come first: a host that polls too late gets none of the events from its lapsed lease.
  expire();
  const std::size_t m = protocol::MASK_AT;
  // Three bytes, lowest first: 0x05, 0x01, 0x00 give 0x000105, that is bits 0, 2 and 8, less those
  // no control has. Taken before the answer is written over the same buffer.
  std::uint32_t mask = (a[m] | (a[m + 1] << 8) | (a[m + 2] << 16)) & layouts::ALL_BITS;
  std::copy(firmware.signature.begin(), firmware.signature.end(),
            a.begin() + protocol::POLL_SIGNATURE_AT);
  std::fill(a.begin() + protocol::COUNT_AT, a.end(), 0);
  // Events gathered under the previous lease are handed out before the new mask applies. What does
  // not fit waits for the next poll.
  std::size_t n = std::min(queue_.size(), protocol::MAX_EVENTS);
  a[protocol::COUNT_AT] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[protocol::EVENTS_AT + i] = queue_.front();
    queue_.pop_front();
  }
  lease_ = mask;
  renewed_ = now_ms(*clock_);
  // An empty mask gives the lease back, so events that did not fit in this answer are dropped.
  if (mask == 0) queue_.clear();
}

std::optional<Report> Keypad::answer(const Report& request, std::uint8_t via) {
  // Holds the lock for the whole request, so a press from another thread falls entirely before or
  // after it. Only a no_answer write fault yields nothing; unknown commands are answered as
  // unhandled.
  std::lock_guard guard(lock_);
  Report a = request;  // VIA answers in place
  switch (request[0]) {
    case protocol::VIA_VERSION:
      a[1] = static_cast<std::uint8_t>(firmware.via_version >> 8);
      a[2] = static_cast<std::uint8_t>(firmware.via_version);
      return a;
    case protocol::VIA_LAYERS:
      a[1] = firmware.layers;
      return a;
    case protocol::VIA_GET_KEY:
    case protocol::VIA_GET_ENCODER:
      // An address outside the keymap returns the request as it came, with no code filled in.
      // Codes go high byte first: 0x5263 becomes 0x52, 0x63.
      if (const std::uint16_t* s = slot(request[0], request[1], request[2], request[3])) {
        a[4] = static_cast<std::uint8_t>(*s >> 8);
        a[5] = static_cast<std::uint8_t>(*s);
      }
      return a;
    case protocol::VIA_SET_KEY:
    case protocol::VIA_SET_ENCODER: {
      ++writes_;
      std::optional<WriteFault> fault;
      if (auto it = write_faults_.find(writes_); it != write_faults_.end()) {
        fault = it->second;
        // A fault fires once; a repeat of the same write goes through.
        write_faults_.erase(it);
      }
      if (fault == WriteFault::no_answer) return std::nullopt;
      // The minus one turns a set command into its get counterpart, which addresses the same
      // entry.
      std::uint16_t* s = slot(request[0] - 1, request[1], request[2], request[3]);
      // The answer echoes the request even when nothing was stored, because of a fault or a bad
      // address, so only reading the entry back reveals the failure.
      if (s && !fault) *s = static_cast<std::uint16_t>((request[4] << 8) | request[5]);
      return a;
    }
    case protocol::VIA_CUSTOM:
      if (protocol::is_status(request)) {
        status(a, via);
        return a;
      }
      if (same(request, 0, protocol::POLL)) {
        if (firmware.events == Events::supported) {
          poll(a);
        } else if (firmware.events == Events::zeroed) {
          // Keeps the command bytes and blanks the rest, signature included, so the answer looks
          // like an echo without event support.
          std::fill(a.begin() + protocol::POLL_SIGNATURE_AT, a.end(), 0);
        } else {
          a[0] = protocol::VIA_UNHANDLED;
        }
        return a;
      }
      a[0] = protocol::VIA_UNHANDLED;
      return a;
    default:
      a[0] = protocol::VIA_UNHANDLED;
      return a;
  }
}

// ---------------------------------------------------------------------------------------------
// Interfaces and devices

void Interface::unplug_after(int count) {
  // With 3, two requests are served and the third is logged but gets no answer as the interface
  // goes away. With 0 or less it is gone at once.
  if (count <= 0) {
    unplugged_ = true;
  } else {
    unplug_countdown_ = count;
  }
}

void Interface::forget() {
  // Clears the logs only; plug state and scripted faults stay. Entries in stray hold indexes into
  // requests, so the two are cleared together.
  requests.clear();
  read_timeouts.clear();
  stray.clear();
}

namespace {

// How many leading bytes of a request carry something (0: a command this firmware does not
// know); besides them only a status request's challenge may be non-zero.
std::size_t used_bytes(const Report& r) {
  switch (r[0]) {
    case protocol::VIA_VERSION:
    case protocol::VIA_LAYERS:
      return 1;
    case protocol::VIA_GET_KEY:
    case protocol::VIA_GET_ENCODER:
      return 4;
    case protocol::VIA_SET_KEY:
    case protocol::VIA_SET_ENCODER:
      return 6;
    case protocol::VIA_CUSTOM:
      if (protocol::is_status(r)) return protocol::STATUS.size();
      if (same(r, 0, protocol::POLL)) return protocol::POLL_LINK_AT + 1;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void Interface::note_stray_bytes(const Report& request) {
  // Relies on handle() having logged the request already, since the entry takes the index of the
  // last one. For a key read, whose first 4 bytes count, a non-zero byte 7 is noted as position 7.
  const std::size_t used = used_bytes(request);
  if (used == 0) return;
  const bool status = protocol::is_status(request);
  const std::size_t challenge = protocol::CHALLENGE_AT;
  for (std::size_t at = used; at < request.size(); ++at) {
    if (status && at >= challenge && at < challenge + protocol::CHALLENGE_SIZE) continue;
    if (request[at] != 0) stray.push_back({requests.size() - 1, at, request[at]});
  }
}

std::optional<std::vector<std::uint8_t>> Interface::handle(const Report& request) {
  requests.push_back(request);
  note_stray_bytes(request);
  if (unplug_countdown_ > 0 && --unplug_countdown_ == 0) {
    unplugged_ = true;
    return std::nullopt;
  }
  std::optional<Report> answer;
  std::uint8_t link = via_link(*this);
  // The keypad is on one link at a time, so the other interfaces get nothing from it. A wireless
  // path also needs the radio connection; the cable, link 0, does not.
  bool reaches = keypad && keypad->link == link && (link == 0 || keypad->wireless_connected);
  if (reaches) {
    answer = keypad->answer(request, link);
  } else if (protocol::is_status(request)) {
    // Nothing on this path: the cable carries no data, or the receiver hears no keypad. The
    // receiver itself still answers the status request, as not connected.
    Report a = request;
    std::copy(protocol::SIGNATURE.begin(), protocol::SIGNATURE.end(),
              a.begin() + protocol::STATUS_SIGNATURE_AT);
    // Stops short of the challenge, which goes back as it came.
    std::fill(a.begin() + protocol::HOST_AT, a.begin() + protocol::CHALLENGE_AT, 0);
    a[protocol::LINK_AT] = link;
    a[protocol::WIRELESS_AT] = 0;
    a[protocol::EXTENSION_AT] = 1;
    answer = a;
  }
  std::optional<std::vector<std::uint8_t>> out;
  if (responder)
    out = responder(request, answer);
  else if (answer)
    out.emplace(answer->begin(), answer->end());
  // The keypad has already acted by now, so a silenced key write is still stored. Silence also
  // overrides the responder.
  if (silent) out.reset();
  // Flips one bit of the command byte, 0x04 to 0x44 for instance, so the answer no longer matches
  // its request.
  if (out && wrong_echo && !out->empty()) (*out)[0] ^= 0x40;
  return out;
}

// A host's handle on one interface. Faults and logs live in the shared interface and outlast the
// handle; unread reports belong to the handle.
class EmulatedDevice final : public board::HidDevice {
 public:
  EmulatedDevice(std::shared_ptr<Clock> clock, Emulator* emulator)
      : clock_(std::move(clock)), emulator_(emulator) {}

  void open_path(const std::string& path) override {
    std::shared_ptr<Interface> i = emulator_->find(path);
    if (!i || !i->plugged()) throw IoError("No such device");
    // Counts attempts that fail with open_error too, but not those on a missing or unplugged path.
    ++i->opens;
    if (i->open_error) throw IoError(*i->open_error);
    // Read before i is moved away. The filler reports go in after attach(), which empties the
    // queue, and are read ahead of any real answer.
    int stale = i->stale;
    attach(std::move(i));
    queue_.assign(static_cast<std::size_t>(stale), std::vector<std::uint8_t>(32, 0xEE));
  }

  void attach(std::shared_ptr<Interface> i) {
    interface_ = std::move(i);
    queue_.clear();
  }

  int write(std::span<const std::uint8_t> report) override {
    Interface& i = opened();
    if (report.size() != 33 || report[0] != 0)
      throw std::invalid_argument("expected report id 0 and 32 bytes");
    // A short write never reaches the interface: the request is neither logged nor answered.
    if (i.short_write) return 32;
    Report request;
    std::copy(report.begin() + 1, report.end(), request.begin());
    if (i.short_write_if && i.short_write_if(request)) return 32;
    std::optional<std::vector<std::uint8_t>> answer = i.handle(request);
    // The previous answer is queued again ahead of the new one, so the next read gets a reply to
    // an older request. This happens once per flag.
    if (i.late_ && i.last_) queue_.push_back(*i.last_);
    i.late_ = false;
    if (answer) {
      // Kept on the interface, so a late answer can come from before the device was reopened.
      i.last_ = *answer;
      queue_.push_back(std::move(*answer));
    }
    // Reported as written even if this request unplugged the interface; the next call on the
    // device then throws.
    return 33;
  }

  std::vector<std::uint8_t> read(std::size_t size, int timeout_ms) override {
    Interface& i = opened();
    i.read_timeouts.push_back(timeout_ms);
    // A busy interface returns filler at once on each read: it never runs dry, spends no clock
    // time and leaves queued answers where they are.
    if (i.busy) return std::vector<std::uint8_t>(std::min<std::size_t>(size, 32), 0xEE);
    if (queue_.empty()) {
      // The wait is charged to the injected clock, which lease and selection timing also read.
      clock_->elapse(std::chrono::milliseconds(timeout_ms));
      return {};
    }
    std::vector<std::uint8_t> answer = std::move(queue_.front());
    queue_.pop_front();
    // The cut-off tail is lost, as the report has already left the queue.
    if (answer.size() > size) answer.resize(size);
    return answer;
  }

  void close() override { interface_.reset(); }

  std::optional<int> mode() const override {
    if (interface_ && interface_->via == Via::bluetooth) return interface_->channel;
    return std::nullopt;
  }

 private:
  Interface& opened() {
    // Tells misuse from hardware loss: std::invalid_argument for a device that is not open,
    // IoError for one unplugged while open.
    if (!interface_) throw std::invalid_argument("device not open");
    if (!interface_->plugged()) throw IoError("No such device");
    return *interface_;
  }

  std::shared_ptr<Clock> clock_;
  Emulator* emulator_;
  std::shared_ptr<Interface> interface_;
  std::deque<std::vector<std::uint8_t>> queue_;
};

Emulator::Emulator(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

Interface& Emulator::add(Via via, std::shared_ptr<Keypad> keypad, std::string path) {
  auto i = std::make_shared<Interface>();
  i->via = via;
  i->keypad = std::move(keypad);
  i->info.vendor_id = board::VID;
  i->info.product_id = board::PID;
  i->info.usage_page = protocol::USAGE_PAGE;
  i->info.usage = protocol::USAGE;
  i->info.product_string = board::PRODUCT;
  // Interfaces of the same kind share a default path and find() returns the first match, so a
  // second one needs a path of its own.
  i->info.path = path.empty() ? (via == Via::cable ? "emulated/cable" : "emulated/receiver") : path;
  i->info.bus_type = 1;  // USB
  interfaces_.push_back(i);
  // Stays valid as more are added, because the list holds shared pointers.
  return *i;
}

std::unique_ptr<board::HidDevice> Emulator::open_bluetooth(std::shared_ptr<Keypad> keypad,
                                                           std::uint8_t channel) {
  // Kept out of interfaces_, so enumerate() does not list it and open_path() cannot find it. A
  // second call replaces it here, while an earlier device keeps its own.
  bluetooth_ = std::make_shared<Interface>();
  bluetooth_->via = Via::bluetooth;
  bluetooth_->channel = channel;
  bluetooth_->keypad = std::move(keypad);
  bluetooth_->info.path = "emulated/bluetooth";
  auto device = std::make_unique<EmulatedDevice>(clock_, this);
  device->attach(bluetooth_);
  ++bluetooth_->opens;
  return device;
}

std::shared_ptr<Interface> Emulator::find(const std::string& path) {
  for (const auto& i : interfaces_)
    if (i->info.path == path) return i;
  return nullptr;
}

std::vector<board::HidInterface> Emulator::enumerate(std::uint16_t vendor_id,
                                                     std::uint16_t product_id) {
  std::vector<board::HidInterface> out;
  // Unplugged interfaces are left out even with lists_everything, which lifts only the vendor and
  // product filter.
  for (const auto& i : interfaces_)
    if (i->plugged() &&
        (lists_everything || (i->info.vendor_id == vendor_id && i->info.product_id == product_id)))
      out.push_back(i->info);
  return out;
}

std::unique_ptr<board::HidDevice> Emulator::device() {
  // Not open yet: until open_path() succeeds, reads and writes throw. The device keeps a plain
  // pointer, so the emulator must outlive it.
  return std::make_unique<EmulatedDevice>(clock_, this);
}

}  // namespace corvane::keypad_emulator
