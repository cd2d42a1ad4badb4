#include "app/board/ble.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "app/board/board.hpp"
#include "app/texts.hpp"
#include "base/os.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

namespace corvane::board::ble {
namespace {

using Clock = std::chrono::steady_clock;
using protocol::Report;
using protocol::same;

// The main task was cancelled, or the opening time ran out.
struct Cancelled {};

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The caller's request in flight, as the handle it waits on.
struct Pending {
  bool done = false;
  bool failed = false;
  Report answer{};
};

// The system's connected devices must hold exactly one paired keypad with a valid address.
Target target(Central& central, const Stop& stop) {
  std::vector<DeviceEntry> named;
  for (DeviceEntry& e : central.connected_devices(stop))
    if (e.name == PRODUCT) named.push_back(std::move(e));
  if (named.size() != 1 || !named.front().paired || !named.front().address)
    throw BleError(texts::kBleAmbiguous);
  std::optional<std::string> normalised = address(*named.front().address);
  if (!normalised) throw BleError(texts::kBleAmbiguous);
  return {std::move(named.front()), std::move(*normalised)};
}

// The state that the caller's thread and the port's thread share. Everything the loop touches
// runs on the port's thread; the caller only submits a request and waits for its handle. The
// central's callbacks reach it through weak references, and it does not own the central: a
// callback that happens to hold the last reference never ends the central on its own thread.
class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(double timeout, const Timing& timing) : timeout_(timeout), timing_(timing) {}

  // The thread's main task; the thread owns the central while it runs.
  void run(const std::shared_ptr<Central>& central) {
    os::name_thread("Corvane BLE");
    central_ = central.get();
    bool entered = false;
    try {
      central_->enter_thread();
      entered = true;
      Clock::time_point deadline = Clock::now() + seconds(timeout_);
      Stop opening = [this, deadline] { return cancelled_ || Clock::now() >= deadline; };
      int mode = attach(opening);
      if (closed_) throw BleError(texts::kBleDisconnected);
      mode_ = mode;
      fill_ready({});
      serve();
    } catch (const BleError& e) {
      fill_ready(e.what());
    } catch (...) {
      fill_ready(texts::kBleUnconfirmed);
    }
    closed_ = true;
    if (client_) {
      Clock::time_point until = Clock::now() + timing_.disconnect;
      try {
        client_->disconnect([until] { return Clock::now() >= until; });
      } catch (...) {
      }
      client_.reset();
    }
    {
      std::lock_guard guard(m_);
      stopped_ = true;
      events_.clear();
      if (request_) fail(*request_->pending);
      request_.reset();
    }
    if (entered) {
      try {
        central_->leave_thread();
      } catch (...) {
      }
    }
    central_ = nullptr;
    std::lock_guard guard(m_);
    finished_ = true;
    cv_.notify_all();
  }

  // The failure text, or nothing once the port is ready; no value at all when the wait ran out.
  std::optional<std::optional<std::string>> wait_ready(Clock::duration wait) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, wait, [this] { return ready_; })) return std::nullopt;
    return ready_error_;
  }

  bool wait_finished(Clock::duration wait) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, wait, [this] { return finished_; });
  }

  std::optional<int> mode() const {
    int m = mode_;
    return m ? std::optional(m) : std::nullopt;
  }

  int write(std::span<const std::uint8_t> report) {
    if (report.size() != 33 || report[0] != 0) throw ValidationError(texts::kBleBadReport);
    Report r;
    std::copy(report.begin() + 1, report.end(), r.begin());
    std::lock_guard guard(m_);
    if (closed_ || pending_) throw BleError(texts::kBleBusy);
    prefix(r, mode());
    if (stopped_) throw BleError(texts::kBleDisconnected);
    pending_ = std::make_shared<Pending>();
    request_ = Request{pending_, r};
    cv_.notify_all();
    return 33;
  }

  // The answer; nothing when the request timed out or failed (the caller then closes).
  std::optional<std::vector<std::uint8_t>> read(std::size_t size, int timeout_ms) {
    if (size != 32 || timeout_ms < 0) throw ValidationError(texts::kBleBadRead);
    std::unique_lock l(m_);
    if (closed_) throw BleError(texts::kBleDisconnected);
    if (!pending_) return std::vector<std::uint8_t>{};
    std::shared_ptr<Pending> p = std::exchange(pending_, nullptr);
    if (!cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return p->done; }) ||
        p->failed)
      return std::nullopt;
    return std::vector<std::uint8_t>(p->answer.begin(), p->answer.end());
  }

  // Closes the port for good: the main task ends and disconnects.
  void close() {
    if (!closed_.exchange(true)) cancel();
  }

 private:
  struct Request {
    std::shared_ptr<Pending> pending;
    Report report;
  };

  // The client's disconnection callback, on any thread.
  void lost() {
    if (!closed_.exchange(true)) cancel();
  }

  void cancel() {
    std::lock_guard guard(m_);
    cancelled_ = true;
    cv_.notify_all();
  }

  void fill_ready(std::optional<std::string> error) {
    std::lock_guard guard(m_);
    if (ready_) return;
    ready_ = true;
    ready_error_ = std::move(error);
    cv_.notify_all();
  }

  void fail(Pending& p) {
    p.done = true;
    p.failed = true;
    cv_.notify_all();
  }

  // Schedules work on the loop from any thread; dropped once the loop has stopped.
  void post(std::function<void()> task) {
    std::lock_guard guard(m_);
    if (stopped_) return;
    events_.push_back(std::move(task));
    cv_.notify_all();
  }

  // Runs the oldest waiting event, without the lock; false when none waits.
  bool run_event(std::unique_lock<std::mutex>& l) {
    if (events_.empty()) return false;
    std::function<void()> event = std::move(events_.front());
    events_.pop_front();
    l.unlock();
    event();
    l.lock();
    return true;
  }

  // Runs the loop's events until done() holds (or until `until`); throws Cancelled once stop
  // holds. done() is called with the lock held.
  void pump(const std::function<bool()>& done, const Stop& stop,
            std::optional<Clock::time_point> until = std::nullopt) {
    std::unique_lock l(m_);
    for (;;) {
      while (run_event(l)) {
      }
      if (done && done()) return;
      if (until && Clock::now() >= *until) return;
      if (stop()) throw Cancelled{};
      // The stop may be a deadline, which nothing signals: look again now and then.
      Clock::time_point wake = Clock::now() + std::chrono::milliseconds(10);
      if (until) wake = std::min(wake, *until);
      cv_.wait_until(l, wake);
    }
  }

  // After ready: every later request and notification runs here until the task is cancelled.
  void serve() {
    std::unique_lock l(m_);
    while (!cancelled_) {
      if (run_event(l)) {
        continue;
      } else if (request_) {
        Request r = std::move(*request_);
        request_.reset();
        l.unlock();
        std::optional<Report> answer;
        try {
          answer = exchange(r.report, [this] { return cancelled_.load(); });
        } catch (...) {
        }
        l.lock();
        r.pending->answer = answer.value_or(Report{});
        r.pending->done = true;
        r.pending->failed = !answer;
        cv_.notify_all();
      } else {
        cv_.wait(l);
      }
    }
  }

  int attach(const Stop& stop) {
    Target found = target(*central_, stop);
    if (closed_) throw BleError(texts::kBleDisconnected);
    std::weak_ptr<Link> self = weak_from_this();
    ClientSettings settings;
    settings.service = SERVICE;
    settings.connect_timeout = timeout_;
    settings.lost = [self] {
      if (std::shared_ptr<Link> l = self.lock()) l->lost();
    };
    client_ = central_->client(found, settings);
    client_->connect(stop);
    if (stop()) throw Cancelled{};
    if (!client_->is_connected() || client_->name() != PRODUCT ||
        address(client_->address()) != found.address)
      throw BleError(texts::kBleAmbiguous);
    characteristics(client_->services());
    client_->start_notify(
        notifier_,
        [self](const Characteristic& source, std::vector<std::uint8_t> data) {
          std::shared_ptr<Link> l = self.lock();
          if (!l) return;
          l->post([self, source, d = std::move(data)] {
            if (std::shared_ptr<Link> link = self.lock()) link->receive(source, d);
          });
        },
        stop);
    wait_mtu(stop);
    Target again = target(*central_, stop);
    if (again.entry.address != found.entry.address || again.address != found.address)
      throw BleError(texts::kBleAmbiguous);
    Report answer = exchange(protocol::status_request(0, 0, random_bytes), stop);
    return protocol::StatusAnswer(answer).link();
  }

  // The vendor service's two characteristics, each found exactly once and fit for its use.
  void characteristics(const std::vector<Service>& services) {
    const Service* service = nullptr;
    int found = 0;
    for (const Service& s : services)
      if (text::lower(s.uuid) == SERVICE) service = &s, ++found;
    if (found != 1) throw BleError(texts::kBleAmbiguous);
    auto only = [&](const char* uuid) -> const Characteristic& {
      const Characteristic* match = nullptr;
      int n = 0;
      for (const Characteristic& c : service->characteristics)
        if (text::lower(c.uuid) == uuid) match = &c, ++n;
      if (n != 1) throw BleError(texts::kBleAmbiguous);
      return *match;
    };
    const Characteristic& writer = only(WRITE);
    const Characteristic& notifier = only(NOTIFY);
    auto belongs = [&](const Characteristic& c) {
      return c.service_handle == service->handle && text::lower(c.service_uuid) == SERVICE &&
             c.handle > 0;
    };
    if (!writer.write || !notifier.notify || !belongs(writer) || !belongs(notifier))
      throw BleError(texts::kBleNoChannel);
    if (writer.handle == notifier.handle) throw BleError(texts::kBleSameHandle);
    writer_ = writer;
    notifier_ = notifier;
  }

  void wait_mtu(const Stop& stop) {
    for (int i = 0; i < timing_.mtu_checks; ++i) {
      if (client_->mtu() >= MIN_MTU) return;
      pump(nullptr, stop, Clock::now() + timing_.mtu_interval);
    }
    throw BleError(texts::kBleShortMtu);
  }

  // One request and its answer, on the loop.
  Report exchange(const Report& request, const Stop& stop) {
    if (closed_ || !client_->is_connected()) throw BleError(texts::kBleDisconnected);
    std::vector<std::uint8_t> expected = prefix(request, mode());
    {
      // The slot exists before the write: the answer can come before the acknowledgement.
      std::lock_guard guard(m_);
      expected_ = std::move(expected);
      answer_.reset();
      awaiting_ = true;
    }
    struct Clear {
      Link& link;
      ~Clear() {
        std::lock_guard guard(link.m_);
        link.awaiting_ = false;
        link.answer_.reset();
      }
    } clear{*this};
    std::array<std::uint8_t, 3 + 32> frame;
    std::copy(REQUEST_HEADER.begin(), REQUEST_HEADER.end(), frame.begin());
    std::copy(request.begin(), request.end(), frame.begin() + 3);
    client_->write(writer_, frame, stop);
    pump([this] { return answer_.has_value(); }, stop);
    if (closed_ || !client_->is_connected()) throw BleError(texts::kBleDisconnected);
    Report answer;
    {
      std::lock_guard guard(m_);
      answer = *answer_;
    }
    if (protocol::is_status(request) && !check_status(answer, request, mode()))
      throw BleError(texts::kBleUnmatched);
    return answer;
  }

  // One notification, on the loop: only a whole answer frame from the notify characteristic,
  // while an answer is awaited, with the awaited prefix.
  void receive(const Characteristic& source, const std::vector<std::uint8_t>& data) {
    std::lock_guard guard(m_);
    if (closed_ || !awaiting_ || answer_) return;
    if (source.handle != notifier_.handle || text::lower(source.uuid) != NOTIFY) return;
    if (data.size() != 2 + 32 || !same(data, 0, ANSWER_HEADER)) return;
    if (!same(data, 2, expected_)) return;
    Report answer;
    std::copy(data.begin() + 2, data.end(), answer.begin());
    answer_ = answer;
  }

  Central* central_ = nullptr;  // while run() runs
  const double timeout_;
  const Timing timing_;

  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> closed_ = false;
  std::atomic<bool> cancelled_ = false;
  std::atomic<int> mode_ = 0;  // 0 until the first status answer
  bool ready_ = false;
  std::optional<std::string> ready_error_;
  bool stopped_ = false;   // the loop runs nothing any more
  bool finished_ = false;  // the thread is about to end
  std::deque<std::function<void()>> events_;
  std::optional<Request> request_;    // submitted, not yet taken by the loop
  std::shared_ptr<Pending> pending_;  // the caller's side

  // The loop's own.
  std::unique_ptr<Client> client_;
  Characteristic writer_, notifier_;
  bool awaiting_ = false;
  std::optional<Report> answer_;
  std::vector<std::uint8_t> expected_;
};

class Port final : public HidDevice {
 public:
  Port(std::shared_ptr<Central> central, double timeout, const Timing& timing)
      : link_(std::make_shared<Link>(timeout, timing)), timing_(timing) {
    try {
      thread_ = std::thread([link = link_, central = std::move(central)] { link->run(central); });
    } catch (const std::system_error&) {
      throw BleError(texts::kBleUnconfirmed);
    }
    std::optional<std::optional<std::string>> ready =
        link_->wait_ready(seconds(timeout) + timing.ready_grace);
    if (!ready || *ready) {
      close();
      throw BleError(ready ? **ready : std::string(texts::kBleOpenTimeout));
    }
  }
  ~Port() override { close(); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  void open_path(const std::string&) override {}  // opened by open_paired

  int write(std::span<const std::uint8_t> report) override { return link_->write(report); }

  std::vector<std::uint8_t> read(std::size_t size, int timeout_ms) override {
    std::optional<std::vector<std::uint8_t>> answer = link_->read(size, timeout_ms);
    if (!answer) {
      // No retry: a late answer must never satisfy a later request.
      close();
      throw BleError(texts::kBleRequestFailed);
    }
    return std::move(*answer);
  }

  void close() override {
    link_->close();
    if (!thread_.joinable()) return;
    // The thread disconnects within its own bound; one stuck in the system is left behind.
    threads::release(thread_, link_->wait_finished(timing_.close_wait));
  }

  std::optional<int> mode() const override { return link_->mode(); }

 private:
  std::shared_ptr<Link> link_;
  Timing timing_;
  std::thread thread_;
};

}  // namespace

std::vector<std::uint8_t> prefix(std::span<const std::uint8_t> report, std::optional<int> mode) {
  if (report.size() != 32) throw BleError(texts::kBleUnsupported);
  auto first = [&](std::size_t n) {
    return std::vector<std::uint8_t>(report.begin(),
                                     report.begin() + static_cast<std::ptrdiff_t>(n));
  };
  if (same(report, 0, protocol::STATUS)) {
    std::uint8_t system = report[protocol::SYSTEM_AT], link = report[protocol::TARGET_AT];
    bool on_mode = mode && link == *mode;
    bool fits = same(report, protocol::CHALLENGE_AT, protocol::CHALLENGE_TAG) &&
                (system == 0 || system == 2 || system == 3) &&
                (system == 0 ? link == 0 || on_mode : on_mode);
    if (!fits) throw BleError(texts::kBleWrongChannel);
    return first(3);
  }
  if (same(report, 0, protocol::POLL)) {
    if (!mode || *mode < 1 || *mode > 3 || report[protocol::POLL_LINK_AT] != *mode)
      throw BleError(texts::kBleWrongChannel);
    return first(8);
  }
  switch (report[0]) {
    case protocol::VIA_VERSION:
    case protocol::VIA_LAYERS:
      return first(1);
    case protocol::VIA_GET_KEY:
    case protocol::VIA_GET_ENCODER:
      return first(4);
    case protocol::VIA_SET_KEY:
    case protocol::VIA_SET_ENCODER:
      return first(6);
    default:
      throw BleError(texts::kBleUnsupported);
  }
}

bool check_status(std::span<const std::uint8_t> answer, const Report& request,
                  std::optional<int> mode) {
  if (answer.size() != 32) return false;
  Report r;
  std::copy(answer.begin(), answer.end(), r.begin());
  protocol::StatusAnswer a(r);
  int link = a.link();
  return a.echoed() && a.signed_() && a.wired() == 0 && a.echoes(request) && link >= 1 &&
         link <= 3 && (!mode || link == *mode) && a.wireless() == 2 && a.extension() == 1;
}

std::optional<std::string> address(std::string_view text) {
  std::string s;
  for (char c : text)
    s += c == '-' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.size() != 17) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool ok = i % 3 == 2 ? s[i] == ':' : std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
    if (!ok) return std::nullopt;
  }
  if (s == "00:00:00:00:00:00" || s == "FF:FF:FF:FF:FF:FF") return std::nullopt;
  return s;
}

std::unique_ptr<HidDevice> open_paired(double timeout) {
  return open_paired(timeout, system_central());
}

std::unique_ptr<HidDevice> open_paired(double timeout, std::shared_ptr<Central> central,
                                       const Timing& timing) {
  if (!(timeout > 0 && timeout <= 60)) throw ValidationError(texts::kBleBadTimeout);
  try {
    return std::make_unique<Port>(std::move(central), timeout, timing);
  } catch (const BleError& e) {
    throw BoardError(e.what());
  }
}

}  // namespace corvane::board::ble
