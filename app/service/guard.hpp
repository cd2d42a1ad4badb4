#pragma once
// The request guard of the loopback service: one function for every GET and POST. It checks the
// Host header, serves the settings page's files, checks the Origin and the access token, and
// hands API requests to the engine. It knows nothing about sockets or the HTTP library; the
// server (http_server.hpp) feeds it the request as it arrived.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"

namespace corvane::service {

inline constexpr std::string_view kTokenHeader = "X-Corvane-Token";
inline constexpr std::size_t kMaxBody = 524288;
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";

// What the HTTP layer calls on the engine. Each may throw the service's error kinds.
struct Api {
  std::function<void(std::string_view op, const json::Value& body)> command;
  // The snapshot as serialized text, never older than the call (Engine::state_text).
  std::function<std::shared_ptr<const std::string>()> state;
  // The stored layout document's bytes, for GET /api/document; without it that path is 404.
  std::function<std::string()> document;
};

// One request as it arrived, nothing decoded.
struct Request {
  std::string_view method;
  std::string_view target;
  // The request line and the header lines, each ending in CR LF, up to the blank line.
  std::string_view head;
  // Reads up to n bytes of the body; fewer when the input ends or fails first.
  std::function<std::string(std::size_t n)> read_body;
};

struct Reply {
  int status = 200;
  std::string_view type;
  std::string body;
};

class Guard {
 public:
  // root: the static root; resolved here the way the running system resolves links.
  Guard(int port, std::string token, std::filesystem::path root, Api api);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // The reply, or nothing when a failure outside the guarded kinds happened: then the
  // connection is closed without a reply.
  std::optional<Reply> handle(const Request& request) const;

  const std::string& host() const { return host_; }

 private:
  std::optional<Reply> file(std::string_view path) const;
  std::optional<Reply> api(const Request& request, std::string_view path) const;

  std::string host_;
  std::string origin_;
  std::string token_;
  std::filesystem::path root_;
  Api api_;
};

// The first header of that name (compared without letter case) in a raw head, its value without
// the blanks around it. Lines that do not end in CR LF are not header lines.
std::optional<std::string_view> header(std::string_view head, std::string_view name);

// An integer written as text the way the service reads one everywhere: blanks around it, an
// optional sign, decimal digits with single underscores between them; nothing for any other
// text. Magnitudes beyond cap come back as cap.
std::optional<long long> integer_text(std::string_view text, long long cap);

// The path part of a request target, as a URL splitter finds it; nothing is percent-decoded.
std::string_view path_part(std::string_view target);

// The Content-Type of a static file by its extension (".html"), or "" when it is not served.
std::string_view file_type(std::string_view extension);

// True when a and b hold the same bytes; the time taken does not depend on where they differ.
bool same_bytes(std::string_view a, std::string_view b);

// A fresh access token: 32 bytes from the system's cryptographic source, 43 characters.
std::string make_token();

// Paths and UTF-8 text, the same on every system.
std::filesystem::path to_path(std::string_view utf8);
std::string from_path(const std::filesystem::path& path);

}  // namespace corvane::service
