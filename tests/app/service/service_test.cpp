// The loopback service's request handling, over a real socket with raw requests: status, body
// and every header of each reply.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/engine.hpp"
#include "app/service/guard.hpp"
#include "app/service/http_server.hpp"
#include "app/service/service.hpp"
#include "base/json.hpp"
#include "tests/support/raw_socket.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::service {
namespace {

namespace fs = std::filesystem;
using test_support::raw_exchange;

// LiveServer writes this text to ui/index.html and the rows for "/" and "/index.html" expect it
// back byte for byte, closing newline included.
const std::string kIndex = "<!doctype html><title>Corvane</title>\n";
// Expected with 403 when an /api/ request has the right Host but a missing or wrong token, or a
// foreign Origin. A wrong Host gets a bare "{}" instead, even on an /api/ path.
const std::string kRenew = R"({"error":"请重新打开 Corvane"})";
// The same text answers a length of 0, a missing length, a negative one and one over the limit, so
// it speaks of a size out of range, not just of one too large.
const std::string kTooLarge = R"({"error":"请求大小超出限制"})";
// own_headers expects this on JSON replies and images as well as on the page, so a change of
// policy in the service has to be repeated here word for word.
constexpr const char* kPolicy =
    "default-src 'self'; frame-ancestors 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";
// Stand for "a snapshot of the engine" and "an error body with the JSON reader's message".
const std::string kSnapshot = "<snapshot>";
// EveryRequestOfTheTable compares Row::body with these two markers before it compares bytes. A
// marked row has its JSON checked for shape, because the exact text is not fixed by the table.
const std::string kReaderError = "<reader error>";

// The headers are a multimap so that a header sent twice stays visible to the tests. Names are
// kept as received, so lookups are case-sensitive.
struct Response {
  int status = 0;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// Every response in a byte stream; bodies are framed by Content-Length.
std::vector<Response> parse(std::string_view bytes) {
  std::vector<Response> out;
  // Each pass takes one response off the front. Zero bytes give an empty vector, which is how a
  // connection closed without a reply shows up in the tests.
  while (!bytes.empty()) {
    std::size_t end = bytes.find("\r\n\r\n");
    // Bytes left over from a body longer than its Content-Length also end up here and throw, since
    // they do not begin with a status line.
    if (end == std::string_view::npos || !bytes.starts_with("HTTP/1.1 ")) {
      throw std::runtime_error("not a response: " + std::string(bytes.substr(0, 80)));
    }
    Response r;
    // Keeping one CRLF of the blank line means every header line, the last included, ends in CRLF,
    // so the loop below finds an end for each line.
    std::string_view head = bytes.substr(0, end + 2);
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    r.status = std::stoi(std::string(head.substr(9, 3)));
    head.remove_prefix(head.find("\r\n") + 2);
    while (!head.empty()) {
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      std::size_t colon = line.find(": ");
      r.headers.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
      head.remove_prefix(eol + 2);
    }
    bytes.remove_prefix(end + 4);
    auto length = r.headers.find("Content-Length");
    // Without a Content-Length the body counts as empty, and whatever follows is read as the next
    // response.
    std::size_t n = length == r.headers.end() ? 0 : std::stoul(length->second);
    r.body = std::string(bytes.substr(0, n));
    // A reply to HEAD announces 2 bytes and sends none. The min keeps remove_prefix within the
    // view, which would otherwise be undefined behaviour.
    bytes.remove_prefix(std::min(n, bytes.size()));
    out.push_back(std::move(r));
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty: an empty one matches at every position
// and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A served guard on a fresh port, over a static root in a temporary folder.
class LiveServer {
 public:
  // The steps depend on each other: the folder must exist before fs::canonical can resolve it, the
  // guard needs the bound port and the token, and the thread dereferences guard_, so it starts
  // last.
  explicit LiveServer(Api api) : folder_("corvane-service-test-") {
    fs::path ui = folder_.path() / "ui";
    fs::create_directories(ui / "clients");
    write(ui / "index.html", kIndex);
    write(ui / "editor.css", "body{}");
    write(ui / "editor.js", "let a;");
    write(ui / "clients" / "logo.png", "\x89PNG");
    write(ui / "clients" / "logo.svg", "<svg/>");
    // This file and upper.HTML really exist, so the 404 their rows expect comes from the extension
    // and not from a missing file.
    write(ui / "notes.txt", "notes");
    write(ui / "upper.HTML", "upper");
    // Placed one level above the served folder, with an extension that is served. The rows that
    // try to leave the root therefore aim at a file that exists, and their 404 shows that the path
    // was refused.
    write(folder_.path() / "secret.html", "secret");
    port_ = server_.bind();
    token_ = make_token();
    guard_ = std::make_unique<Guard>(port_, token_, fs::canonical(ui), std::move(api));
    serving_ = std::thread([this] { server_.serve(*guard_); });
  }
  ~LiveServer() {
    // The stop comes first because join waits for serve to return. The join is also required by
    // the language: destroying a std::thread that is still joinable ends the program.
    server_.stop();
    serving_.join();
    server_.close();
  }

  const fs::path& folder() const { return folder_.path(); }
  // Writes into the served folder while the server is already running. A name with a subfolder
  // works only if that subfolder exists, as nothing is created here.
  void add_file(const std::string& name, const std::string& bytes) const {
    write(folder_.path() / "ui" / name, bytes);
  }
  int port() const { return port_; }

  // The request with {host} and {token} filled in, sent raw; all responses.
  std::vector<Response> send(std::string request) const {
    // The request is a copy, so the table keeps its placeholders. The port and the token are new
    // for each LiveServer, which is why rows cannot contain them directly.
    replace_all(request, "{host}", "127.0.0.1:" + std::to_string(port_));
    replace_all(request, "{port}", std::to_string(port_));
    // The token without its last character, a correct prefix: a comparison that stopped at the
    // shorter length would accept it.
    replace_all(request, "{short}", token_.substr(0, token_.size() - 1));
    // Same length as the token and different in the last character alone: a final 'A' becomes 'B',
    // and any other ending becomes 'A', so the result can never equal the token.
    replace_all(request, "{other}",
                token_.substr(0, token_.size() - 1) + (token_.back() == 'A' ? "B" : "A"));
    replace_all(request, "{token}", token_);
    // With forward slashes on every platform. After the slash in the row's request this gives
    // "//tmp/..." style targets on POSIX and "/C:/..." style ones on Windows.
    replace_all(request, "{secret}", (folder_.path() / "secret.html").generic_string());
    return parse(raw_exchange(port_, request));
  }

 private:
  static void write(const fs::path& path, const std::string& bytes) {
    // Binary mode stops Windows from turning "\n" into "\r\n", which would make the served
    // index.html longer than kIndex.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Declared first, so destroyed last: the files outlive the guard and the server that read them.
  test_support::TempFolder folder_;
  std::unique_ptr<Guard> guard_;  // used by the server's connections: destroyed after it
  HttpServer server_;
  int port_ = 0;
  std::string token_;
  std::thread serving_;
};

// Stands in for the engine's state where a test does not care about its content. A successful POST
// is answered with the state text, so such a test sees "{}".
std::shared_ptr<const std::string> empty_state() {
  return std::make_shared<const std::string>("{}");
}

// The complete set of headers, compared for equality, so an extra header such as Date or Server
// fails a row just as a missing one does. The length is a parameter because a HEAD reply has no
// body to measure.
std::map<std::string, std::string> own_headers(std::string_view type, std::size_t length) {
  return {
      {"Cache-Control", "no-store"},        {"Content-Length", std::to_string(length)},
      {"Content-Security-Policy", kPolicy}, {"Content-Type", std::string(type)},
      {"Referrer-Policy", "no-referrer"},   {"X-Content-Type-Options", "nosniff"},
  };
}

// One request with the exact reply it must get. The request may hold the placeholders that
// LiveServer::send fills in, and the body may be one of the two markers above.
struct Row {
  const char* name;
  std::string request;
  int status;
  std::string body;
  // The reply's Content-Type; empty for the HTTP library's own refusal, which carries nothing
  // but "Content-Length: 0".
  std::string type;
};

// Ends its own line but not the head, so each request adds the blank line itself. Like the other
// strings that kRows copies, it must be defined above the table, because objects in one file are
// initialised from top to bottom.
const std::string H = "Host: {host}\r\n";

// Builds the oversized heads. "X-P: " plus 1017 letters plus CRLF is 1024 bytes, so 60 copies
// (61440 bytes) leave room below 64 KiB for the other lines, while 64 copies fill 65536 bytes
// before the request line and Host are counted. Likewise 99 copies of "X-N: 1" plus Host make 100
// lines.
std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}
const std::string T = "X-Corvane-Token: {token}\r\n";
const std::string kJson(kJsonType);
const std::string kHtml = "text/html; charset=utf-8";

// A complete POST with valid Host and token. The length is taken before send fills in
// placeholders, so the body must not contain any, or the count would be wrong. The extra text must
// be whole header lines, each ending in CRLF.
std::string post(const std::string& op, const std::string& body, const std::string& extra = "") {
  return "POST /api/" + op + " HTTP/1.1\r\n" + H + T + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The rows run in order against one engine. Those expecting the default document must stay above
// the "repeated member" row, whose bind succeeds and changes the document. Paths go out exactly as
// written, since no client library tidies "..", backslashes or escapes. For the request line
// limit, "GET /?" (6), " HTTP/1.1" (9) and CRLF (2) make 17 bytes, so 8192 - 17 letters fill
// exactly 8 KiB and one more letter gives 414.
const std::vector<Row> kRows = {
    // The page and its files.
    {"page", "GET / HTTP/1.1\r\n" + H + "\r\n", 200, kIndex, kHtml},
    {"page with query", "GET /?a=1&b HTTP/1.1\r\n" + H + "\r\n", 200, kIndex, kHtml},
    {"page by name", "GET /index.html HTTP/1.1\r\n" + H + "\r\n", 200, kIndex, kHtml},
    {"style sheet", "GET /editor.css HTTP/1.1\r\n" + H + "\r\n", 200, "body{}", "text/css"},
    {"script", "GET /editor.js HTTP/1.1\r\n" + H + "\r\n", 200, "let a;", "text/javascript"},
    {"png", "GET /clients/logo.png HTTP/1.1\r\n" + H + "\r\n", 200, "\x89PNG", "image/png"},
    {"svg", "GET /clients/logo.svg HTTP/1.1\r\n" + H + "\r\n", 200, "<svg/>", "image/svg+xml"},
    {"dot-dot inside the root", "GET /clients/../index.html HTTP/1.1\r\n" + H + "\r\n", 200, kIndex,
     kHtml},
    {"HTTP/1.0", "GET / HTTP/1.0\r\n" + H + "\r\n", 200, kIndex, kHtml},
    {"Range is ignored", "GET / HTTP/1.1\r\n" + H + "Range: bytes=0-3\r\n\r\n", 200, kIndex, kHtml},
    {"unlisted extension", "GET /notes.txt HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"extension in other letter case", "GET /upper.HTML HTTP/1.1\r\n" + H + "\r\n", 404, "{}",
     kJson},
    {"folder", "GET /clients/ HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"missing file", "GET /none.html HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"dot-dot outside the root", "GET /../secret.html HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"no percent-decoding", "GET /index%2ehtml HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"POST to the page", "POST / HTTP/1.1\r\n" + H + "Content-Length: 2\r\n\r\n{}", 405, "{}",
     kJson},
    // Paths that Windows reads in its own ways.
    {"bytes that are not UTF-8", "GET /\xff\xfe.html HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"absolute path of a file outside (a drive letter on Windows)",
     "GET /{secret} HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"drive-relative path", "GET /C:index.html HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"server and share", "GET //server/share/index.html HTTP/1.1\r\n" + H + "\r\n", 404, "{}",
     kJson},
    {"server and share, backslashes",
     "GET /\\\\server\\share\\index.html HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"backslash dot-dot outside the root",
     "GET /clients\\..\\..\\secret.html HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"data stream", "GET /index.html::$DATA HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"device name", "GET /CON.html HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    {"device name in a folder", "GET /clients/nul.png HTTP/1.1\r\n" + H + "\r\n", 404, "{}", kJson},
    // Host.
    {"no Host", "GET / HTTP/1.1\r\n\r\n", 403, "{}", kJson},
    {"localhost", "GET / HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n", 403, "{}", kJson},
    {"address without port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "{}", kJson},
    {"another form of the address", "GET / HTTP/1.1\r\nHost: 127.1:{port}\r\n\r\n", 403, "{}",
     kJson},
    {"percent-encoded Host", "GET / HTTP/1.1\r\nHost: 127.0.0.1%3A{port}\r\n\r\n", 403, "{}",
     kJson},
    {"API with localhost", "GET /api/state HTTP/1.1\r\nHost: localhost\r\n" + T + "\r\n", 403, "{}",
     kJson},
    // Origin and token.
    {"state", "GET /api/state HTTP/1.1\r\n" + H + T + "\r\n", 200, kSnapshot, kJson},
    {"state, query ignored", "GET /api/state?x=1 HTTP/1.1\r\n" + H + T + "\r\n", 200, kSnapshot,
     kJson},
    {"state, own origin", "GET /api/state HTTP/1.1\r\n" + H + T + "Origin: http://{host}\r\n\r\n",
     200, kSnapshot, kJson},
    {"state, header names in any case",
     "GET /api/state HTTP/1.1\r\nhost: {host}\r\nx-corvane-token: {token}\r\n\r\n", 200, kSnapshot,
     kJson},
    {"state, compression asked",
     "GET /api/state HTTP/1.1\r\n" + H + T + "Accept-Encoding: gzip, br\r\n\r\n", 200, kSnapshot,
     kJson},
    {"state, leading slashes", "GET //api/state HTTP/1.1\r\n" + H + T + "\r\n", 200, kSnapshot,
     kJson},
    {"page, leading slashes", "GET //index.html HTTP/1.1\r\n" + H + "\r\n", 200, kIndex, kHtml},
    {"state, absolute target", "GET http://{host}/api/state HTTP/1.1\r\n" + H + T + "\r\n", 200,
     kSnapshot, kJson},
    {"foreign origin",
     "GET /api/state HTTP/1.1\r\n" + H + T + "Origin: http://localhost:{port}\r\n\r\n", 403, kRenew,
     kJson},
    {"origin null", "GET /api/state HTTP/1.1\r\n" + H + T + "Origin: null\r\n\r\n", 403, kRenew,
     kJson},
    {"empty origin", "GET /api/state HTTP/1.1\r\n" + H + T + "Origin:\r\n\r\n", 403, kRenew, kJson},
    {"no token", "GET /api/state HTTP/1.1\r\n" + H + "\r\n", 403, kRenew, kJson},
    {"token cut short", "GET /api/state HTTP/1.1\r\n" + H + "X-Corvane-Token: {short}\r\n\r\n", 403,
     kRenew, kJson},
    {"token differing at the end",
     "GET /api/state HTTP/1.1\r\n" + H + "X-Corvane-Token: {other}\r\n\r\n", 403, kRenew, kJson},
    {"token with more", "GET /api/state HTTP/1.1\r\n" + H + "X-Corvane-Token: {token}x\r\n\r\n",
     403, kRenew, kJson},
    {"unknown API path, no token", "GET /api/nothing HTTP/1.1\r\n" + H + "\r\n", 403, kRenew,
     kJson},
    // The stored document, guarded like the state; before the first change it is the defaults
    // as the first store would write them.
    {"document", "GET /api/document HTTP/1.1\r\n" + H + T + "\r\n", 200,
     document::serialize(document::defaults()), kJson},
    {"document, query ignored", "GET /api/document?download HTTP/1.1\r\n" + H + T + "\r\n", 200,
     document::serialize(document::defaults()), kJson},
    {"document, no token", "GET /api/document HTTP/1.1\r\n" + H + "\r\n", 403, kRenew, kJson},
    {"document, foreign origin",
     "GET /api/document HTTP/1.1\r\n" + H + T + "Origin: http://localhost:{port}\r\n\r\n", 403,
     kRenew, kJson},
    {"document with localhost", "GET /api/document HTTP/1.1\r\nHost: localhost\r\n" + T + "\r\n",
     403, "{}", kJson},
    {"document below its path", "GET /api/document/x HTTP/1.1\r\n" + H + T + "\r\n", 404, "{}",
     kJson},
    {"import without a document", post("import", "{}"), 400, R"({"error":"'document'"})", kJson},
    {"import of what loading refuses", post("import", R"({"document":{"version":1}})"), 400,
     R"({"error":"不是 Corvane 的配置文件"})", kJson},
    {"unknown API path", "GET /api/nothing HTTP/1.1\r\n" + H + T + "\r\n", 404, "{}", kJson},
    // Body size.
    {"length 0", post("bind", ""), 413, kTooLarge, kJson},
    {"no length", "POST /api/bind HTTP/1.1\r\n" + H + T + "\r\n", 413, kTooLarge, kJson},
    {"negative length", "POST /api/bind HTTP/1.1\r\n" + H + T + "Content-Length: -5\r\n\r\n", 413,
     kTooLarge, kJson},
    {"length over the limit",
     "POST /api/bind HTTP/1.1\r\n" + H + T + "Content-Length: 524289\r\n\r\n", 413, kTooLarge,
     kJson},
    {"length not a number", "POST /api/bind HTTP/1.1\r\n" + H + T + "Content-Length: 2x\r\n\r\n{}",
     400, R"({"error":"请求大小无效"})", kJson},
    {"length with a sign", "POST /api/focus HTTP/1.1\r\n" + H + T + "Content-Length: +2\r\n\r\n{}",
     200, kSnapshot, kJson},
    // Body and command.
    {"malformed JSON", post("bind", "{"), 400, kReaderError, kJson},
    {"invalid UTF-8", post("bind", "\"\xff\""), 400, kReaderError, kJson},
    {"byte-order mark", post("bind", "\xEF\xBB\xBF{}"), 400,
     R"({"error":"unexpected UTF-8 byte-order mark"})", kJson},
    {"too deep", post("bind", std::string(600, '[') + std::string(600, ']')), 400,
     R"({"error":"JSON nesting is too deep"})", kJson},
    {"body not an object", post("bind", "[]"), 400, R"({"error":"参数错误"})", kJson},
    {"POST state", post("state", "{}"), 400, R"({"error":"暂不支持此操作"})", kJson},
    {"empty operation", post("", "{}"), 400, R"({"error":"暂不支持此操作"})", kJson},
    {"missing member", post("enable", "{}"), 400, R"({"error":"'enabled'"})", kJson},
    {"repeated member: the last counts",
     post("bind",
          R"({"profile":"nobody","profile":"office","key":"top2","action":"key:Primary+B"})"),
     200, kSnapshot, kJson},
    // Methods.
    {"PUT", "PUT / HTTP/1.1\r\n" + H + "\r\n", 501, "{}", kJson},
    {"DELETE", "DELETE /api/state HTTP/1.1\r\n" + H + T + "\r\n", 501, "{}", kJson},
    {"OPTIONS", "OPTIONS * HTTP/1.1\r\n" + H + "\r\n", 501, "{}", kJson},
    {"HEAD", "HEAD / HTTP/1.1\r\n" + H + "\r\n", 501, "", kJson},
    {"a method nobody knows", "BREW / HTTP/1.1\r\n" + H + "\r\n", 501, "{}", kJson},
    {"a method in small letters", "get / HTTP/1.1\r\n" + H + "\r\n", 501, "{}", kJson},
    // Refused by the HTTP library before the guard.
    {"HTTP/2.0", "GET / HTTP/2.0\r\n" + H + "\r\n", 400, "", ""},
    {"request line without version", "GET /\r\n" + H + "\r\n", 400, "", ""},
    // The head's limits: 8 KiB of request line, 100 header lines, 64 KiB in all.
    {"request line of 8 KiB", "GET /?" + std::string(8192 - 17, 'q') + " HTTP/1.1\r\n" + H + "\r\n",
     200, kIndex, kHtml},
    {"request line over 8 KiB",
     "GET /?" + std::string(8192 - 16, 'q') + " HTTP/1.1\r\n" + H + "\r\n", 414, "", ""},
    {"request line over 64 KiB", "GET /?" + std::string(70000, 'q') + " HTTP/1.1\r\n" + H + "\r\n",
     414, "", ""},
    {"100 header lines", "GET / HTTP/1.1\r\n" + H + repeat("X-N: 1\r\n", 99) + "\r\n", 200, kIndex,
     kHtml},
    {"101 header lines", "GET / HTTP/1.1\r\n" + H + repeat("X-N: 1\r\n", 100) + "\r\n", 431, "",
     ""},
    {"head of 60 KiB",
     "GET / HTTP/1.1\r\n" + H + repeat("X-P: " + std::string(1017, 'p') + "\r\n", 60) + "\r\n", 200,
     kIndex, kHtml},
    {"head over 64 KiB",
     "GET / HTTP/1.1\r\n" + H + repeat("X-P: " + std::string(1017, 'p') + "\r\n", 64) + "\r\n", 431,
     "", ""},
};

TEST(ServiceGuard, EveryRequestOfTheTable) {
  // Folder, engine and server are declared in this order so that they are destroyed in reverse:
  // the server stops before the engine its callbacks refer to goes away, and the folder with the
  // document goes last.
  test_support::TempFolder documents("corvane-service-doc-");
  engine::Engine engine(true, "win32", from_path(documents.path() / "layouts.json"));
  LiveServer live(
      Api{[&](std::string_view op, const json::Value& body) { engine.command(op, body); },
          [&] { return engine.state_text(); }, [&] { return engine.stored_document(); }});
  for (const Row& row : kRows) {
    // All rows share the same assertions, so a failure message needs the row's name to be of use.
    SCOPED_TRACE(row.name);
    std::string request = row.request;
    auto replies = live.send(request);
    // Stops the whole test and not just this row, because the next line reads replies[0].
    ASSERT_EQ(replies.size(), 1u);
    const Response& reply = replies[0];
    EXPECT_EQ(reply.status, row.status);
    // Copying into a map merges repeated names, so a smaller size than the multimap's reveals a
    // duplicate header.
    std::map<std::string, std::string> headers(reply.headers.begin(), reply.headers.end());
    EXPECT_EQ(headers.size(), reply.headers.size()) << "a header appears twice";
    if (row.type.empty()) {
      EXPECT_EQ(headers, (std::map<std::string, std::string>{{"Content-Length", "0"}}));
    } else {
      // A reply to HEAD announces the body it leaves out.
      std::size_t length = row.request.starts_with("HEAD ") ? 2 : reply.body.size();
      EXPECT_EQ(headers, own_headers(row.type, length));
    }
    if (row.body == kSnapshot) {
      // Checks the leading member and the presence of the revision, and leaves the values open.
      json::Value snapshot = json::parse(reply.body);
      ASSERT_TRUE(snapshot.is_object());
      EXPECT_EQ(snapshot.begin().key(), "active");
      EXPECT_TRUE(snapshot.contains("revision"));
    } else if (row.body == kReaderError) {
      json::Value error = json::parse(reply.body);
      // The wording belongs to the JSON reader and may differ, so the row asks for an object with
      // a single non-empty "error" string.
      ASSERT_TRUE(error.is_object() && error.size() == 1 && error["error"].is_string());
      EXPECT_FALSE(error["error"].get<std::string>().empty());
    } else {
      EXPECT_EQ(reply.body, row.body);
    }
  }
}

// A kept connection answers both requests of one send with two replies, and a closed one stops
// after the first. The document callback is null because no request here asks for the document.
TEST(ServiceGuard, ConnectionCarriesRequestsUntilABodyIsLeftUnread) {
  LiveServer live(Api{[](std::string_view, const json::Value&) {}, empty_state, nullptr});
  const std::string page = "GET / HTTP/1.1\r\n" + H + "\r\n";
  EXPECT_EQ(live.send(page + page).size(), 2u);
  // The second reply also shows that the 2-byte body was consumed exactly, as the next request is
  // parsed from the byte after it.
  EXPECT_EQ(live.send(post("focus", "{}") + page).size(), 2u);
  // The 413 is decided on the length alone: the bytes after the head are never read as a body,
  // nor as the next request.
  auto replies =
      live.send("POST /api/bind HTTP/1.1\r\n" + H + T + "Content-Length: 600000\r\n\r\n" + page);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 413);
  // The 405 is given without reading the body. Had the connection gone on, "{}" would have become
  // the start of the next request line and drawn a second reply.
  replies = live.send("POST /index.html HTTP/1.1\r\n" + H + "Content-Length: 2\r\n\r\n{}" + page);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 405);
  // A GET that carries a body is still served its page, yet the five unread bytes end the
  // connection in the same way.
  replies = live.send("GET / HTTP/1.1\r\n" + H + "Content-Length: 5\r\n\r\nhello" + page);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 200);
}

TEST(ServiceServer, DestroyedWhileSendingToAPeerThatDoesNotRead) {
  // 32 MiB, or 33554432 bytes, chosen to exceed what the socket buffers on both sides take in, so
  // that the server is still sending when it is destroyed.
  const std::size_t size = std::size_t{32} << 20;
  // Held by pointer so that the test can choose the moment of destruction while the peer stays
  // connected.
  auto live = std::make_unique<LiveServer>(
      Api{[](std::string_view, const json::Value&) {}, empty_state, nullptr});
  live->add_file("large.html", std::string(size, 'x'));
  test_support::RawPeer peer(live->port(), 16384);
  // This goes through RawPeer and not LiveServer::send, so no placeholder is filled in and the
  // Host has to be spelled out.
  peer.send("GET /large.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(live->port()) +
            "\r\n\r\n");
  // Time to read the file and fill every buffer between the two: the send then waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto before = std::chrono::steady_clock::now();
  // Runs the destructor, whose join waits for serve to return. If the blocked send were not broken
  // off, the test would hang here; the time taken is printed but not asserted.
  live.reset();
  auto took = std::chrono::steady_clock::now() - before;
  std::string received = peer.receive(3000);
  std::printf(
      "destroyed in %lld ms; the peer then received %zu bytes of a %zu-byte file\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
      received.size(), size);
  // The stop ended the send: the connection was closed before the peer read anything, so the
  // rest of the reply never came, and nothing is left waiting for the peer.
  EXPECT_LT(received.size(), size);
  EXPECT_TRUE(peer.ended());
}

TEST(ServiceGuard, FailureKindsOfTheEngine) {
  // Set between requests; the lock tells the server's threads so (the socket does, too, but no
  // race detector sees that).
  std::mutex lock;
  std::string failure;
  // Returns a copy made under the lock, so the callbacks compare a string that the test can no
  // longer change.
  auto current = [&] {
    std::lock_guard hold(lock);
    return failure;
  };
  LiveServer live(Api{[&](std::string_view, const json::Value&) {
                        std::string kind = current();
                        // The one exception here of a type the service does not turn into an error
                        // body: the case expects the connection to end without a reply.
                        if (kind == "logic") throw std::logic_error("not ours");
                        // An error without a message: the reply is expected to carry the fallback
                        // text "无法保存" in place of an empty string.
                        if (kind == "empty") throw ValidationError("");
                        if (kind == "type") throw TypeError("类型不对");
                      },
                      [&] {
                        // For "io" the command itself succeeds and the failure comes when the
                        // state for the reply is fetched, which must give a 400 just the same.
                        if (current() == "io") throw IoError("disk full");
                        return empty_state();
                      },
                      nullptr});
  struct Case {
    const char* failure;
    int status;  // 0: no reply
    std::string body;
  };
  // "logic" comes first, so the later cases also show that the server goes on answering after a
  // request it dropped. The last case throws nothing and gets the plain state.
  for (const Case& c : std::vector<Case>{{"logic", 0, ""},
                                         {"empty", 400, R"({"error":"无法保存"})"},
                                         {"type", 400, R"({"error":"类型不对"})"},
                                         {"io", 400, R"({"error":"disk full"})"},
                                         {"", 200, "{}"}}) {
    SCOPED_TRACE(c.failure);
    {
      // The lock is released before the request is sent. Holding it during send would deadlock:
      // the callback would wait for the lock while the test waits for the reply.
      std::lock_guard hold(lock);
      failure = c.failure;
    }
    auto replies = live.send(post("x", "{}"));
    if (c.status == 0) {
      EXPECT_TRUE(replies.empty());
      continue;
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, c.status);
    EXPECT_EQ(replies[0].body, c.body);
  }
}

// What GET /api/document answers, posted as it is to another service's import, leaves that
// service with the same file.
TEST(ServiceDocument, AnExportImportsIntoAnotherService) {
  test_support::TempFolder documents("corvane-service-doc-");
  // Stores the new engine in the caller's pointer and returns a server over it. The callbacks keep
  // the raw pointer, so the engine must outlive the server and must not be replaced while it runs.
  auto served = [&](const char* name, std::unique_ptr<engine::Engine>& engine) {
    engine = std::make_unique<engine::Engine>(true, "win32", from_path(documents.path() / name));
    engine::Engine* e = engine.get();
    return std::make_unique<LiveServer>(
        Api{[e](std::string_view op, const json::Value& body) { e->command(op, body); },
            [e] { return e->state_text(); }, [e] { return e->stored_document(); }});
  };
  // Declared before the two servers, so destroyed after them, as the callbacks require.
  std::unique_ptr<engine::Engine> first, second;
  auto source = served("source.json", first);
  auto target = served("target.json", second);
  const std::string get = "GET /api/document HTTP/1.1\r\n" + H + T + "\r\n";
  for (const char* body : {R"({"profile":"chatgpt","key":"top1","action":"think_deep"})",
                           R"({"profile":"office","key":"top1","action":"stop"})"})
    ASSERT_EQ(source->send(post("bind", body))[0].status, 200);
  ASSERT_EQ(source->send(post("alias", R"({"profile":"kimi","name":"微信"})"))[0].status, 200);
  const std::string exported = source->send(get)[0].body;
  // The reply must be the stored file byte for byte, not merely equivalent JSON.
  EXPECT_EQ(exported, test_support::slurp(documents.path() / "source.json"));

  // The export is spliced in as a JSON value, without quotes, so the import receives an object and
  // not a string holding JSON.
  auto replies = target->send(post("import", R"({"document":)" + exported + "}"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 200);
  const json::Value snapshot = json::parse(replies[0].body);
  EXPECT_EQ(snapshot["last"], "已导入键位");
  // The import counts as a single change on the fresh target, although the source needed three
  // commands to reach the same document.
  EXPECT_EQ(snapshot["revision"], 1);
  // The import leaves the whole office layer to be written into the keypad; once it is, both
  // services hold the same file.
  second->attach();
  second->flush();
  // The source goes through the same two steps, so that the files are compared in the same
  // condition.
  first->attach();
  first->flush();
  EXPECT_EQ(target->send(get)[0].body, source->send(get)[0].body);
  EXPECT_EQ(test_support::slurp(documents.path() / "target.json"),
            test_support::slurp(documents.path() / "source.json"));
}

TEST(ServiceOptions, CommandLine) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::int64_t> parent;  // nothing: a usage error
    bool self_test = false;
  };
  // Unique prefixes count as the full option, so "--par" and "--sh" work while "--s" fits both
  // --shell and --self-test and is refused. A number may have spaces around it, a sign and
  // underscores: " +1_000 " gives 1000. "-3" is taken as a value, but "--shell" after "--parent"
  // is not. Without --parent the result is 0.
  const std::vector<Case> cases = {
      {{}, 0},
      {{"--shell"}, 0},
      {{"--shell", "--parent", "4242"}, 4242},
      {{"--parent=17"}, 17},
      {{"--parent", " +1_000 "}, 1000},
      {{"--par", "5", "--sh"}, 5},
      {{"--self-test", "--parent", "9"}, 9, true},
      {{"--self"}, 0, true},
      {{"--parent", "-3"}, -3},
      {{"--parent", "abc"}, std::nullopt},
      {{"--parent", "1.5"}, std::nullopt},
      {{"--parent", ""}, std::nullopt},
      {{"--parent"}, std::nullopt},
      {{"--parent", "--shell"}, std::nullopt},
      {{"--s"}, std::nullopt},
      {{"--shell=1"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"-p", "1"}, std::nullopt},
      {{"extra"}, std::nullopt},
      {{"--", "--shell"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    auto options = parse_options(c.args, error);
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Must stop the test on a mismatch: further down both optionals are dereferenced, which is
    // only valid when both hold a value.
    ASSERT_EQ(options.has_value(), c.parent.has_value()) << error;
    if (!options) {
      // A refusal has to come with a message, though the wording is left open.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options->parent, *c.parent);
    EXPECT_EQ(options->self_test, c.self_test);
  }
}

// The 64 permitted characters need no escaping in a URL or a header, so the token can be sent as
// it is. Two calls within one process must already give different tokens.
TEST(ServiceToken, FortyThreeUrlSafeCharactersEachStart) {
  std::string a = make_token();
  std::string b = make_token();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane::service
