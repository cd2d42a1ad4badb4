#pragma once
// Raw TCP with a local server, for requests no HTTP client would send and for peers that stop
// reading (raw_socket_posix.cpp, raw_socket_windows.cpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::test_support {

// A connection to 127.0.0.1:port that reads only when asked.
class RawPeer {
 public:
  // receive_buffer: the socket's receive buffer in bytes, set before connecting; 0 leaves the
  // system's.
  explicit RawPeer(int port, int receive_buffer = 0);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Sends as much of bytes as the server takes before it closes; the byte count sent.
  std::size_t send(std::string_view bytes);
  // Ends the sending direction.
  void end_sending();
  // Everything the server sends until it closes (or resets), or until timeout_ms pass without
  // data.
  std::string receive(int timeout_ms);
  // The last receive() saw the connection's end, not a pause.
  bool ended() const { return ended_; }

 private:
  std::uintptr_t socket_;
  bool ended_ = false;
};

// Connects to 127.0.0.1:port, sends bytes, ends the sending direction and returns everything
// the server sends until it closes (or until timeout_ms pass without data).
std::string raw_exchange(int port, std::string_view bytes, int timeout_ms = 5000);

}  // namespace corvane::test_support
