#include "app/service/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "app/service/guard.hpp"
#include "app/service/net.hpp"
#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/os.hpp"
#include "base/thread.hpp"

// What cpp-httplib does on its own, and how this file keeps it out of the service's replies:
// - it would add "Keep-Alive"/"Connection" (and "Accept-Ranges" for HEAD) to every reply; the
//   post-routing hook replaces our replies' headers with exactly the service's six, and strips
//   those from the library's own refusals (malformed request line or headers: 400, a target over
//   8 KiB: 414, a malformed Range: 416; these come before the guard and carry no body);
// - it would read a request head of any size, keeping every header line; the connection ends the
//   head's input at 8 KiB of request line, 64 KiB in all or 100 header lines, which the library
//   refuses (414 for the request line; the rest gets 431 instead of its 400);
// - it would answer a Range with 206 and compress for Accept-Encoding; both are removed from the
//   request before routing;
// - it would read every POST body before any handler sees the request, and keep connections
//   alive on a polling loop of its own; this file accepts and runs each connection itself
//   (below), so the guard sees the request when the head has arrived, reads the body only after
//   its checks, and the connection closes whenever a body was left unread;
// - its accept loop ends serving on any failure but EMFILE, read from errno (which Winsock never
//   sets); this file's loop pauses after a failure and goes on: only stop() ends serving;
// - its sends block for as long as the peer does not read; this file's sends wait in slices that
//   look at the stop flag, and give up after kPause without progress;
// - exceptions that leave its request parsing (std::bad_alloc, say) would end the process; each
//   connection's thread catches everything and closes that connection;
// - it percent-decodes the path and the header values; the guard reads the raw target and the
//   head as it arrived instead;
// - it refuses request methods it does not know (anything but GET, HEAD, POST, PUT, DELETE,
//   CONNECT, OPTIONS, TRACE, PATCH, PRI) with 400 before any hook runs; the connection renames
//   them (below), so that every method but GET and POST gets the service's 501;
// - it refuses versions other than HTTP/1.0 and 1.1 and request lines not ending in CR LF with
//   400, and skips header lines ending in a bare LF;
// - it answers "Expect: 100-continue" with an interim "100 Continue" before routing;
// - it would share a port with SO_REUSEPORT (SO_REUSEADDR on Windows); the listener sets no
//   socket options at all.

namespace corvane::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSliceMs = 200;                             // how often waits look at the stop flag
constexpr auto kPause = std::chrono::seconds(5);          // longest pause inside one request
constexpr auto kIdle = std::chrono::seconds(5);           // an idle connection is closed after this
constexpr auto kLinger = std::chrono::milliseconds(500);  // waiting for the peer's end at close
constexpr int kAcceptPauseMs = 50;  // after an accept failure that does not pass by itself
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kLineLimit = 8192;   // the library refuses longer request lines (414)
constexpr std::size_t kHeadLimit = 65536;  // a whole request head
constexpr int kHeaderLines = 100;

constexpr const char* kPolicy =
    "default-src 'self'; frame-ancestors 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

std::uintptr_t handle(socket_t socket) { return static_cast<std::uintptr_t>(socket); }

bool digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One connection: a socket, or for the fuzzer a fixed input. Reads are buffered (the library
// reads the head a byte at a time) and the head is kept as it arrived, for the guard, up to its
// limits; what the library writes is gathered and sent in one piece, before the next read and
// after each request.
class Connection final : public httplib::Stream {
 public:
  Connection(socket_t socket, const Guard& guard, const std::atomic<bool>& stopping)
      : socket_(socket), guard_(guard), stopping_(stopping) {}
  Connection(std::string_view input, const Guard& guard, const std::atomic<bool>& stopping)
      : memory_(true), input_(input), guard_(guard), stopping_(stopping) {}

  const Guard& guard() const { return guard_; }
  std::string_view head() const { return head_; }
  std::string& written() { return written_; }

  // Waits for the next request's first byte: false at the end of input, after the idle time,
  // on a failure or when the server stops.
  bool wait_request() {
    if (pos_ < in_.size()) return true;
    if (memory_) return !input_.empty();
    auto until = Clock::now() + kIdle;
    while (!stopping_) {
      int ready = net::wait_readable(handle(socket_), kSliceMs);
      if (ready != 0) return ready > 0;
      if (Clock::now() > until) return false;
    }
    return false;
  }

  void begin() {
    rename_unknown_method();
    head_.clear();
    head_lines_ = 0;
    overflow_ = false;
    recording_ = true;
    handled_ = false;
    dropped_ = false;
    consumed_ = 0;
  }

  // The library refuses a request method it does not know with 400 before any hook runs. A
  // request line it would otherwise accept ("<method> <target> HTTP/1.x") reaches it under the
  // name of one it knows, PATCH, and so gets the service's 501 like every method but GET and POST.
  void rename_unknown_method() {
    if (!line_buffered()) return;
    std::string_view line(in_.data() + pos_, in_.find('\n', pos_) - pos_);
    std::size_t first = line.find(' ');
    std::size_t last = line.rfind(' ');
    if (first == 0 || first == std::string_view::npos || last == first ||
        line.substr(first + 1, last - first - 1).find(' ') != std::string_view::npos) {
      return;
    }
    std::string_view version = line.substr(last + 1);
    if (version != "HTTP/1.1\r" && version != "HTTP/1.0\r") return;
    static constexpr std::array<std::string_view, 10> kKnown = {
        "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    std::string_view method = line.substr(0, first);
    if (std::find(kKnown.begin(), kKnown.end(), method) != kKnown.end()) return;
    in_.replace(pos_, first, "PATCH");
  }

  // The body's bytes, at most n: fewer when the input ends first. When reading fails (or pauses
  // too long) the request goes unanswered.
  std::string body(std::size_t n) {
    recording_ = false;
    std::string out;
    while (out.size() < n) {
      if (pos_ == in_.size()) {
        auto got = fill();
        if (got < 0) drop();
        if (got <= 0) break;
      }
      std::size_t take = std::min(n - out.size(), in_.size() - pos_);
      out.append(in_, pos_, take);
      pos_ += take;
    }
    consumed_ += out.size();
    return out;
  }

  void mark_handled() { handled_ = true; }
  bool handled() const { return handled_; }

  // The head's header lines went past a limit (a request line that did gets the library's 414).
  bool headers_too_large() const { return overflow_ && head_lines_ > 0; }

  // Nothing more is written for this request, and the connection closes after it.
  void drop() {
    dropped_ = true;
    out_.clear();
  }

  // The connection can carry another request: this one was ours, answered, and its body was read
  // exactly as framed.
  bool keep() const {
    if (!handled_ || dropped_ || broken_ || header(head_, "Transfer-Encoding")) return false;
    auto length = header(head_, "Content-Length");
    if (!length) return consumed_ == 0;
    return digits(*length) && length->size() < 12 && std::stoull(std::string(*length)) == consumed_;
  }

  // Sends what was written. A peer that takes nothing for kPause, or a stop, breaks the
  // connection: no send outlasts the server.
  void flush() {
    if (out_.empty()) return;
    if (memory_) {
      written_ += out_;
    } else {
      std::string_view rest = out_;
      auto until = Clock::now() + kPause;
      while (!rest.empty() && !broken_) {
        long n = net::send_some(handle(socket_), rest.data(), rest.size());
        if (n > 0) {
          rest.remove_prefix(static_cast<std::size_t>(n));
          until = Clock::now() + kPause;
          continue;
        }
        if (n < 0 || stopping_ || Clock::now() > until ||
            net::wait_writable(handle(socket_), kSliceMs) < 0) {
          broken_ = true;
        }
      }
    }
    out_.clear();
  }

  // Sends what is left, then ends the connection. A peer whose request was not read to its end
  // gets our end of the stream and a moment to finish sending, so that closing with its bytes
  // unread does not reset the connection before it has read the reply.
  void finish() {
    flush();
    if (memory_) return;
    net::shutdown_send(handle(socket_));
    auto until = Clock::now() + kLinger;
    char sink[kChunk];
    while (!stopping_ && Clock::now() < until &&
           net::wait_readable(handle(socket_), kSliceMs) > 0) {
      if (httplib::detail::read_socket(socket_, sink, sizeof sink, 0) <= 0) break;
    }
    httplib::detail::close_socket(socket_);
  }

  bool is_readable() const override {
    return pos_ < in_.size() ||
           (memory_ ? !input_.empty() : net::wait_readable(handle(socket_), 0) > 0);
  }
  bool is_writable() const override { return !broken_ && !dropped_; }

  // When the head would go past a limit its input ends here, so that the library stops reading.
  ssize_t read(char* ptr, size_t size) override {
    if (recording_ && (overflow_ || (overflow_ = past_limit()))) return 0;
    if (pos_ == in_.size()) {
      auto n = fill();
      if (n <= 0) return n;
    }
    std::size_t take = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, take);
    pos_ += take;
    if (recording_) record(ptr, take);
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (dropped_ || broken_) return -1;
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return socket_; }

 private:
  // Refills the read buffer: the byte count, 0 at the end of input, -1 on failure, after a pause
  // longer than kPause or when the server stops.
  ssize_t fill() {
    flush();
    in_.erase(0, pos_);
    pos_ = 0;
    std::size_t had = in_.size();
    if (memory_) {
      std::size_t take = std::min(kChunk, input_.size());
      in_.append(input_.substr(0, take));
      input_.remove_prefix(take);
      return static_cast<ssize_t>(take);
    }
    auto until = Clock::now() + kPause;
    while (!stopping_) {
      int ready = net::wait_readable(handle(socket_), kSliceMs);
      if (ready < 0) return -1;
      if (ready == 0) {
        if (Clock::now() > until) return -1;
        continue;
      }
      in_.resize(had + kChunk);
      auto n = httplib::detail::read_socket(socket_, in_.data() + had, kChunk, 0);
      in_.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
      return n;
    }
    return -1;
  }

  void record(const char* ptr, std::size_t size) {
    head_.append(ptr, size);
    head_lines_ += static_cast<int>(std::count(ptr, ptr + size, '\n'));
  }

  // More input would go past a limit: a request line one byte over the library's (so that it
  // answers 414), the whole head, or the header lines (the request line's end counts too).
  bool past_limit() const {
    return (head_lines_ == 0 && head_.size() > kLineLimit) || head_.size() >= kHeadLimit ||
           head_lines_ > kHeaderLines + 1;
  }

  // The next request line is in the buffer (or as much of it as the library would read).
  bool line_buffered() {
    while (in_.find('\n', pos_) == std::string::npos) {
      if (in_.size() - pos_ > kLineLimit || fill() <= 0) return false;
    }
    return true;
  }

  socket_t socket_ = INVALID_SOCKET;
  bool memory_ = false;
  std::string_view input_;
  const Guard& guard_;
  const std::atomic<bool>& stopping_;

  std::string in_;
  std::size_t pos_ = 0;
  std::string head_;
  int head_lines_ = 0;  // line ends in head_: the request line's, then one per header line
  bool overflow_ = false;
  bool recording_ = false;
  std::string out_;
  std::string written_;
  bool broken_ = false;
  bool dropped_ = false;
  bool handled_ = false;
  std::size_t consumed_ = 0;
};

// The connection being served on this thread; the library's hooks do not pass the stream.
thread_local Connection* current = nullptr;

// The connections still being served. The server waits for them when it is destroyed, since
// each one uses the server's guard and stop flag; every wait inside a connection looks at that
// flag at least every kSliceMs, so none outlasts the stop for long.
struct Active {
  std::mutex lock;
  std::condition_variable idle;
  int count = 0;

  void enter() {
    std::lock_guard hold(lock);
    ++count;
  }
  void leave() {
    // Notified under the lock: the waiter may destroy this as soon as it can take the lock.
    std::lock_guard hold(lock);
    if (--count == 0) idle.notify_all();
  }
  void wait() {
    std::unique_lock hold(lock);
    idle.wait(hold, [this] { return count == 0; });
  }
};

void answer(const httplib::Request& req, httplib::Response& res) {
  Connection& conn = *current;
  conn.mark_handled();
  std::optional<Reply> reply;
  if (req.method != "GET" && req.method != "POST") {
    reply = Reply{501, kJsonType, "{}"};
  } else {
    try {
      reply = conn.guard().handle(
          {req.method, req.target, conn.head(), [&conn](std::size_t n) { return conn.body(n); }});
    } catch (...) {
      log::write("http server: a request failed outside the guard; its connection was closed");
      reply.reset();
    }
  }
  if (!reply) {
    conn.drop();
    return;
  }
  res.status = reply->status;
  res.body = std::move(reply->body);
  res.set_header("Content-Type", std::string(reply->type));
}

// The last word on a reply's headers, just before the library writes them.
void tidy(httplib::Response& res) {
  if (current == nullptr || !current->handled()) {
    if (current != nullptr && current->headers_too_large()) res.status = 431;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    return;
  }
  std::string type = res.get_header_value("Content-Type");
  res.headers.clear();
  res.set_header("Content-Type", type);
  res.set_header("Content-Length", std::to_string(res.body.size()));
  res.set_header("Content-Security-Policy", kPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

class Listener final : public httplib::Server {
 public:
  Listener() {
    // No address reuse: the port is the system's own pick, and nobody else may share it.
    set_socket_options([](socket_t) {});
    set_tcp_nodelay(true);
    set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      answer(req, res);
      return HandlerResponse::Handled;
    });
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { tidy(res); });
  }

  ~Listener() override {
    stopping_ = true;
    active_.wait();
  }

  int bind() {
    int port = bind_to_any_port("127.0.0.1");
    if (port <= 0) throw IoError("cannot listen on 127.0.0.1");
    held_ = svr_sock_;
    return port;
  }

  // Accepts until stop(). A failed accept (descriptors used up, say) is no reason to end: the
  // loop pauses and tries again.
  void serve(const Guard& guard) {
    guard_ = &guard;
    while (!stopping_) {
      int ready = net::wait_readable(handle(held_), kSliceMs);
      if (ready < 0) os::sleep_ms(kSliceMs);
      if (ready <= 0) continue;
      net::AcceptFailure failure = net::AcceptFailure::retry;
      auto socket = net::accept(handle(held_), failure);
      if (!socket) {
        if (failure == net::AcceptFailure::pause) os::sleep_ms(kAcceptPauseMs);
        continue;
      }
      start(static_cast<socket_t>(*socket));
    }
  }

  void stop() { stopping_ = true; }

  void close() {
    if (held_ != INVALID_SOCKET) httplib::detail::close_socket(held_);
    held_ = INVALID_SOCKET;
  }

  // Serves one connection's requests until it ends, fails, idles out or must close, then closes
  // it. Nothing leaves: a failure of any kind (std::bad_alloc included) ends this connection only.
  void run(Connection& conn) noexcept {
    current = &conn;
    try {
      while (conn.wait_request()) {
        conn.begin();
        bool closed = false;
        bool ok = process_request(conn, false, closed, [](httplib::Request& req) {
          req.ranges.clear();
          req.headers.erase("Accept-Encoding");
        });
        conn.flush();
        if (!ok || closed || !conn.keep()) break;
      }
    } catch (...) {
      conn.drop();
    }
    current = nullptr;
    conn.finish();
  }

  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  // Each connection on a thread of its own, counted before the thread exists, so that a server
  // destroyed right after accepting still waits for it.
  void start(socket_t socket) {
    active_.enter();
    auto task = [this, socket]() noexcept {
      Connection conn(socket, *guard_, stopping_);
      run(conn);
      active_.leave();
    };
    if (!threads::start_detached(task)) task();  // no thread to be had: serve it here
  }

  const Guard* guard_ = nullptr;
  std::atomic<bool> stopping_{false};
  Active active_;
  socket_t held_ = INVALID_SOCKET;
};

}  // namespace

struct HttpServer::Impl {
  Listener listener;
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}
HttpServer::~HttpServer() = default;

int HttpServer::bind() { return impl_->listener.bind(); }
void HttpServer::serve(const Guard& guard) { impl_->listener.serve(guard); }
void HttpServer::stop() { impl_->listener.stop(); }
void HttpServer::close() { impl_->listener.close(); }

std::string exchange(const Guard& guard, std::string_view input) {
  static Listener listener;
  Connection conn(input, guard, listener.stopping());
  listener.run(conn);
  return std::move(conn.written());
}

}  // namespace corvane::service
