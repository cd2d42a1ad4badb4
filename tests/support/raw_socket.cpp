/*
 * Sends everything and half-closes before reading, so the server sees the request's end.
 */
#include "tests/support/raw_socket.hpp"

namespace corvane::test_support {

std::string raw_exchange(int port, std::string_view bytes, int timeout_ms) {
  RawPeer peer(port);
  peer.send(bytes);
  peer.end_sending();
  return peer.receive(timeout_ms);
}

}  // namespace corvane::test_support
