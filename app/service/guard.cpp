/*
 * Turns one raw request into a reply in stages, each of which can end it: the exact Host first,
 * then a split by path into static files and API calls. Files are resolved on disk before the
 * containment check, so links are judged by where they lead. API calls must pass the Origin and
 * token checks before the body is read or the engine is called. An empty optional, unlike an error
 * reply, tells the server to close the connection without answering.
 */
#include "app/service/guard.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

#include "app/service/files.hpp"
#include "app/texts.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/os.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace corvane::service {
namespace fs = std::filesystem;

namespace {

Reply json_reply(int status, const json::Value& value) {
  return {status, kJsonType, json::dump_replacing(value)};
}

Reply empty(int status) { return {status, kJsonType, "{}"}; }

Reply error(int status, std::string_view message) {
  json::Value body = json::Value::object();
  body["error"] = message.empty() ? texts::kUnsaved : message;
  return json_reply(status, body);
}

// ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The cap is one above the limit, so an oversized length stays oversized without overflowing:
// "9999999" comes back as 524289, which api() refuses with 413.
long long content_length(std::string_view field) {
  auto value = integer_text(field, static_cast<long long>(kMaxBody) + 1);
  if (!value) throw ValidationError(std::string(texts::kBadLength));
  return *value;
}

// Compares whole path components, not characters: /srv/page2 is not inside /srv/page. Both paths
// must already be resolved, since ".." is not interpreted here.
bool inside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

}  // namespace

// origin_ is built from host_, so host_ must stay declared before it in the class: members are
// initialized in declaration order.
Guard::Guard(int port, std::string token, fs::path root, Api api)
    : host_("127.0.0.1:" + std::to_string(port)),
      origin_("http://" + host_),
      token_(std::move(token)),
      root_(files::resolve_folder(root)),
      api_(std::move(api)) {}

Guard::~Guard() = default;

std::optional<Reply> Guard::handle(const Request& request) const {
  auto host = header(request.head, "Host");
  if (!host || *host != host_) return empty(403);
  std::string_view path = path_part(request.target);
  if (!path.starts_with("/api/")) {
    if (request.method != "GET") return empty(405);
    return file(path);
  }
  return api(request, path);
}

std::optional<Reply> Guard::file(std::string_view path) const {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  // Bytes that are not UTF-8 name no file of the page (and no path at all on Windows).
  if (!text::valid_utf8(path)) return empty(404);
  fs::path relative = to_path(path);
  // Joining a rooted path to root_ could replace root_ instead of extending it.
  if (relative.has_root_path()) return empty(404);  // a drive or "\\server" on Windows
  auto full = files::resolve_file(root_, relative);
  // Catches ".." and links that lead out of the root.
  if (!full || !inside(*full, root_)) return empty(404);
  std::string_view type = file_type(from_path(full->extension()));
  if (type.empty()) return empty(404);
  try {
    return Reply{200, type, os::read_file(from_path(*full))};
  } catch (const IoError&) {
    return std::nullopt;  // a file that exists but cannot be read is no guarded failure: no reply
  }
}

std::optional<Reply> Guard::api(const Request& request, std::string_view path) const {
  auto origin = header(request.head, "Origin");
  auto token = header(request.head, kTokenHeader);
  // A missing Origin is accepted, a different one is not; the token is required either way.
  if ((origin && *origin != origin_) || !token || !same_bytes(*token, token_)) {
    return error(403, texts::kRenew);
  }
  try {
    if (request.method == "POST") {
      auto length = header(request.head, "Content-Length");
      // A missing length counts as 0 and is refused below like an empty or negative one.
      long long size = length ? content_length(*length) : 0;
      if (size < 1 || size > static_cast<long long>(kMaxBody)) return error(413, texts::kTooLarge);
      json::Value body = json::parse(request.read_body(static_cast<std::size_t>(size)));
      // Drops "/api/", so the path "/api/move" runs the operation "move".
      api_.command(path.substr(5), body);
      // The state is fetched after the command returns, so the snapshot is not older than the
      // command's effect.
      return Reply{200, kJsonType, *api_.state()};
    }
    // Without a document function this path falls through to the 404 below.
    if (path == "/api/document" && api_.document) return Reply{200, kJsonType, api_.document()};
    if (path != "/api/state") return empty(404);
    return Reply{200, kJsonType, *api_.state()};
  } catch (const Error& e) {
    return error(400, e.what());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<long long> integer_text(std::string_view text, long long cap) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // With a digit at both ends, an underscore in the loop always has a neighbour on each side, so
  // text[i - 1] and text[i + 1] stay in range. "1_000" gives 1000; "1__0" gives nothing.
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return std::nullopt;
  long long value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_' && is_digit(text[i - 1]) && is_digit(text[i + 1])) continue;
    if (!is_digit(c)) return std::nullopt;
    // Tests before multiplying, so the value cannot overflow. With cap 524289, 52428 followed by 9
    // still fits exactly, while 52429 followed by any digit becomes the cap and stays there.
    value = value > (cap - (c - '0')) / 10 ? cap : value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The result is a view into head and is valid only as long as head's bytes are.
std::optional<std::string_view> header(std::string_view head, std::string_view name) {
  std::size_t start = head.find('\n');  // past the request line
  while (start != std::string_view::npos) {
    ++start;
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) break;
    std::string_view line = head.substr(start, end - start);
    // Set before any continue, so that a skipped line still moves the search on; start rests on
    // this line's LF and the loop steps past it.
    start = end;
    if (line.empty() || line.back() != '\r') continue;  // skipped, as the server skips it
    line.remove_suffix(1);
    if (line.empty()) break;  // the blank line ends the head
    std::size_t colon = line.find(':');
    // The name must touch the colon: "Host : x" does not match "Host".
    if (colon == std::string_view::npos || !same_name(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return value;
  }
  return std::nullopt;
}

std::string_view path_part(std::string_view target) {
  if (target.starts_with("//")) {
    // Several leading slashes count as one, as the HTTP servers of the standard libraries read
    // them: no authority hides in an origin-form target.
    target.remove_prefix(target.find_first_not_of('/') == std::string_view::npos
                             ? target.size() - 1
                             : target.find_first_not_of('/') - 1);
  } else {
    // An absolute-form target: a scheme (a letter, then letters, digits, "+", "-" or ".") and a
    // colon, then the authority after "//".
    std::size_t colon = target.find(':');
    auto scheme_char = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    };
    if (colon != std::string_view::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(target[0])) &&
        std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon),
                    scheme_char)) {
      target.remove_prefix(colon + 1);
      if (target.starts_with("//")) {
        // An authority with no path after it leaves an empty path, which file() serves as
        // index.html.
        std::size_t end = target.find_first_of("/?#", 2);
        target.remove_prefix(end == std::string_view::npos ? target.size() : end);
      }
    }
  }
  return target.substr(0, target.find_first_of("?#"));
}

// The comparison is case-sensitive, so ".HTML" has no type and file() answers 404.
std::string_view file_type(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return {};
}

bool same_bytes(std::string_view a, std::string_view b) {
  // Unequal lengths fail from the start, yet the loop still runs over the shorter length and
  // gathers differences without an early exit.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  }
  return diff == 0;
}

std::string make_token() { return random_text(32); }

fs::path to_path(std::string_view utf8) {
  // char8_t marks the bytes as UTF-8; a plain char string would be read in the system's code page
  // on Windows.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace corvane::service
