/*
 * Plays the system's side of a Bluetooth LE link inside the test process. A client made by the
 * central sends each request frame straight to the keypad emulator on the writing thread, and the
 * answer comes back as a notification, normally from the central's radio thread. The client holds
 * no state of its own: link, subscriptions and written frames live in the central under one mutex,
 * with one condition variable for its waits. Notification and link-lost callbacks run with that
 * mutex released, so they may call back into the central. Making a client resets the link, so
 * connecting and subscribing come after it.
 */
#include "tests/keypad_emulator/fake_central.hpp"

#include <algorithm>
#include <chrono>

#include "base/errors.hpp"

namespace corvane::keypad_emulator {

using board::ble::Characteristic;
using board::ble::ClientSettings;
using board::ble::DeviceEntry;
using board::ble::Service;
using board::ble::Stop;
using Steady = std::chrono::steady_clock;

// Keeps only a reference, so the central must outlive its clients.
class FakeClient final : public board::ble::Client {
 public:
  explicit FakeClient(FakeCentral& central) : c_(central) {}

  void connect(const Stop& stop) override {
    std::unique_lock l(c_.m_);
    if (c_.connect_stuck_ms > 0) {
      // Only the central's destruction cuts this wait short; the stop is not looked at.
      c_.cv_.wait_for(l, std::chrono::milliseconds(c_.connect_stuck_ms), [&] { return c_.quit_; });
      throw IoError("the connect never completed");
    }
    // The stop is a plain callable that cannot signal cv_, so it is polled every millisecond, with
    // m_ held: it must not call a central method that locks. With a delay of 0 the loop is skipped
    // and the stop is never asked.
    Steady::time_point until = Steady::now() + std::chrono::milliseconds(c_.connect_delay_ms);
    while (Steady::now() < until) {
      if (stop()) throw IoError("connect cancelled");
      c_.cv_.wait_for(l, std::chrono::milliseconds(1));
    }
    c_.connected_ = true;
  }

  bool is_connected() override {
    std::lock_guard guard(c_.m_);
    return c_.connected_;
  }
  std::string name() override { return c_.name; }
  std::string address() override { return c_.address; }
  std::vector<Service> services() override { return c_.services; }

  void start_notify(const Characteristic& c, board::ble::Notify notify, const Stop&) override {
    std::lock_guard guard(c_.m_);
    bool offered = false;
    for (const Service& s : c_.services)
      for (const Characteristic& x : s.characteristics) offered |= x == c && x.notify;
    // As the system refuses to write the client configuration of any other characteristic.
    if (!offered) throw IoError("notifications were refused");
    c_.subscriptions_.emplace_back(c, std::move(notify));
  }

  void write(const Characteristic& target, std::span<const std::uint8_t> value,
             const Stop&) override {
    std::optional<Report> request;
    {
      // Held only while the frame is logged and checked. A notification with a negative delay
      // locks m_ again on this same thread further down, which would deadlock if the lock were
      // still held.
      std::lock_guard guard(c_.m_);
      if (!c_.connected_) throw IoError("not connected");
      c_.written_.emplace_back(value.begin(), value.end());
      const auto& header = board::ble::REQUEST_HEADER;
      if (target == c_.writer() && value.size() == header.size() + 32 &&
          std::equal(header.begin(), header.end(), value.begin())) {
        request.emplace();
        std::copy(value.begin() + header.size(), value.end(), request->begin());
      }
    }
    if (!request) return;  // the firmware drops what is not a request frame
    std::optional<std::vector<std::uint8_t>> frame;
    Keypad& k = *c_.keypad;
    if (k.link == c_.channel && k.wireless_connected) {
      if (std::optional<Report> a = k.answer(*request, c_.channel)) {
        frame.emplace(2 + a->size());
        std::copy(board::ble::ANSWER_HEADER.begin(), board::ble::ANSWER_HEADER.end(),
                  frame->begin());
        std::copy(a->begin(), a->end(), frame->begin() + 2);
      }
    }
    std::vector<FakeCentral::Notification> out;
    if (c_.radio) {
      // Called even when the keypad gave no answer, so a test can invent notifications; an empty
      // result drops the answer.
      out = c_.radio(*request, frame);
    } else if (frame) {
      out.push_back({c_.notifier(), *frame, 0});
    }
    for (FakeCentral::Notification& n : out) {
      // Source and data are copied because the radio thread may run this after the write has
      // returned and the list is gone.
      auto arrive = [&central = c_, source = n.source, data = n.data,
                     to = n.to ? n.to : n.source.handle] {
        board::ble::Notify notify;
        {
          std::lock_guard guard(central.m_);
          // The link is checked on arrival, not when queued, so a notification still waiting when
          // the link drops is lost.
          if (!central.connected_) return;
          // No break: if a handle was subscribed twice, the later subscription wins.
          for (const auto& [c, f] : central.subscriptions_)
            if (c.handle == to) notify = f;
        }
        if (notify) notify(source, data);
      };
      if (n.delay_ms < 0)
        arrive();  // before the acknowledgement, on the writing thread
      else
        c_.deliver(arrive, n.delay_ms);
    }
    std::unique_lock l(c_.m_);
    // A release is never taken back, so after release_acks() later writes pass straight through. A
    // wait that runs into the 5 s limit still counts as an acknowledgement.
    if (c_.hold_acks)
      c_.cv_.wait_for(l, std::chrono::seconds(5), [&] { return c_.acks_released_ || c_.quit_; });
    ++c_.acks;
  }

  int mtu() override {
    int i = c_.mtu_checks++;
    // With answers {23, 247} the calls give 23, 247, 247 and so on. The list must not be empty, or
    // at() throws.
    return c_.mtus.at(std::min<std::size_t>(static_cast<std::size_t>(i), c_.mtus.size() - 1));
  }

  void disconnect(const Stop& stop) override {
    ++c_.disconnects;
    // Counts in its destructor, so a cancelled disconnect that throws is counted as well. It is
    // declared before the lock and therefore runs after m_ is released.
    struct Count {
      std::atomic<int>& n;
      ~Count() { ++n; }
    } returned{c_.disconnected};
    std::unique_lock l(c_.m_);
    Steady::time_point until = Steady::now() + std::chrono::milliseconds(c_.disconnect_stuck_ms);
    while (Steady::now() < until && !c_.disconnect_released_ && !c_.quit_) {
      // Giving up here leaves connected_ true; only a completed disconnect ends the link.
      if (!c_.disconnect_ignores_stop && stop()) throw IoError("disconnect cancelled");
      c_.cv_.wait_for(l, std::chrono::milliseconds(2));
    }
    c_.connected_ = false;
  }

 private:
  FakeCentral& c_;
};

FakeCentral::FakeCentral(std::shared_ptr<Keypad> k, std::uint8_t ch)
    : keypad(std::move(k)), channel(ch) {
  devices.push_back(
      {"BluetoothLE#BluetoothLEc0:ff:ee:00:00:01", board::PRODUCT, true, "c0-ff-ee-00-00-01"});
  Service vendor{board::ble::SERVICE, 10, {}};
  // writer() and notifier() find the two characteristics by position, so this one has to come
  // first.
  vendor.characteristics.push_back({board::ble::WRITE, true, false, 12, 10, board::ble::SERVICE});
  vendor.characteristics.push_back({board::ble::NOTIFY, false, true, 14, 10, board::ble::SERVICE});
  services.push_back(vendor);
  // Started last, once the default tables are filled in.
  radio_thread_ = std::thread([this] { radio_loop(); });
}

FakeCentral::~FakeCentral() {
  {
    std::lock_guard guard(m_);
    // The radio loop tests quit_ before it takes more work, so notifications still pending are
    // discarded, while one already running finishes before the join returns.
    quit_ = true;
    cv_.notify_all();
  }
  radio_thread_.join();
}

void FakeCentral::deliver(std::function<void()> f, int delay_ms) {
  // Callers must not hold m_. The wake-up matters when the new entry is due before the one the
  // radio thread is sleeping for.
  std::lock_guard guard(m_);
  due_.push_back({Steady::now() + std::chrono::milliseconds(delay_ms), std::move(f)});
  cv_.notify_all();
}

void FakeCentral::radio_loop() {
  std::unique_lock l(m_);
  while (!quit_) {
    // Earliest due time first, whatever the insertion order: of entries due in 30 ms and 10 ms,
    // the second runs first. Equal times keep their insertion order.
    auto next = std::min_element(due_.begin(), due_.end(),
                                 [](const Due& a, const Due& b) { return a.at < b.at; });
    if (next == due_.end()) {
      cv_.wait(l);
    } else if (next->at > Steady::now()) {
      cv_.wait_until(l, next->at);
    } else {
      // Moved out and erased before unlocking, because the callback may lock m_ itself and
      // deliver() may reallocate the list meanwhile.
      std::function<void()> f = std::move(next->f);
      due_.erase(next);
      l.unlock();
      f();
      l.lock();
    }
  }
}

void FakeCentral::release_acks() {
  std::lock_guard guard(m_);
  acks_released_ = true;
  cv_.notify_all();
}

void FakeCentral::release_disconnect() {
  std::lock_guard guard(m_);
  disconnect_released_ = true;
  cv_.notify_all();
}

void FakeCentral::drop_link(int delay_ms) {
  deliver(
      [this] {
        std::function<void()> lost;
        {
          std::lock_guard guard(m_);
          connected_ = false;
          // Read when the drop happens, so the loss is reported to the client made last by then.
          lost = settings_.lost;
        }
        if (lost) lost();
      },
      delay_ms);
}

std::vector<std::vector<std::uint8_t>> FakeCentral::written() const {
  std::lock_guard guard(m_);
  return written_;
}

std::vector<Report> FakeCentral::requests() const {
  std::vector<Report> out;
  for (const std::vector<std::uint8_t>& w : written()) {
    // A request frame is a 3-byte header plus a 32-byte report, 35 bytes in all; frames of other
    // lengths are skipped.
    if (w.size() != 35) continue;
    Report r;
    std::copy(w.begin() + 3, w.end(), r.begin());
    out.push_back(r);
  }
  return out;
}

ClientSettings FakeCentral::settings() const {
  std::lock_guard guard(m_);
  return settings_;
}

std::vector<Characteristic> FakeCentral::subscribed() const {
  std::lock_guard guard(m_);
  std::vector<Characteristic> out;
  for (const auto& [c, f] : subscriptions_) out.push_back(c);
  return out;
}

std::vector<DeviceEntry> FakeCentral::connected_devices(const Stop&) {
  int n = ++lookups;
  // Runs before the list is copied, so a test can change what this very lookup returns.
  if (on_lookup) on_lookup(n);
  return devices;
}

std::unique_ptr<board::ble::Client> FakeCentral::client(const board::ble::Target&,
                                                        const ClientSettings& s) {
  ++clients;
  std::lock_guard guard(m_);
  // Clears what the previous client left, so subscribed() speaks of the new client only. The log
  // of written frames is kept.
  settings_ = s;
  connected_ = false;
  subscriptions_.clear();
  return std::make_unique<FakeClient>(*this);
}

}  // namespace corvane::keypad_emulator
