#pragma once
// The loopback HTTP server: cpp-httplib's request parser behind an accept loop of its own, one
// thread per connection, and every GET and POST answered by the guard with exactly the service's
// reply headers.

#include <memory>
#include <string>
#include <string_view>

namespace corvane::service {

class Guard;  // app/service/guard.hpp

// Connection threads are detached and use the server and the guard while they run. Destroying
// the server stops them and waits until the last has ended (each notices the stop within about
// 0.2 s, also while sending to a peer that does not read); the guard must outlive the server.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on a port the system chooses and returns that port. Throws IoError.
  int bind();

  // Serves until stop(), each connection on a thread of its own. Failures of accepting or of a
  // connection never end it.
  void serve(const Guard& guard);

  // Makes serve() return within 0.2 s, and every connection end soon after. The listening socket
  // stays open until close().
  void stop();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One connection's input handled as the server handles it, without a socket; returns every byte
// the server would have written. For the fuzzer.
std::string exchange(const Guard& guard, std::string_view input);

}  // namespace corvane::service
