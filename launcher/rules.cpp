/*
 * Answers the launcher's questions from the arguments alone: its mode and mutex name, which
 * archive entries may be unpacked, what a manifest must hold and which URL is accepted. Entry
 * names go through plainElements and deviceName twice, once split at slashes and once at
 * backslashes. The checks return false for bad input, while readManifest throws. No state is
 * shared, so the calls need no order.
 */
#include "launcher/rules.hpp"

#include <array>
#include <string>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "launcher/texts.hpp"

namespace corvane::launcher {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens these as devices in any folder, whatever follows the first dot, and it drops
// trailing blanks before it looks.
bool deviceName(std::string_view element) {
  // "nul .txt" gives the stem "nul ", then "NUL", and is refused; "null.txt" passes.
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string name;
  for (char c : stem) name += upper(c);
  static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN",    "AUX",
                                                          "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view plain : kPlain)
    if (name == plain) return true;
  std::string_view prefix = std::string_view(name).substr(0, 3);
  if (prefix != "COM" && prefix != "LPT") return false;
  // Exactly one digit must follow: "COM1.log" is a device name, while "COM" and "COM10" are not.
  std::string_view number = std::string_view(name).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // The superscript digits one, two and three count as well.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Every element between separators is a plain name.
bool plainElements(std::string_view path, char separator) {
  if (path.empty()) return false;
  for (;;) {
    std::size_t end = path.find(separator);
    std::string_view element = path.substr(0, end);
    // The test for an empty element also refuses leading, trailing and doubled separators, as in
    // "/a", "a/" and "a//b".
    if (element.empty() || element == "." || element == ".." || deviceName(element)) return false;
    if (end == std::string_view::npos) return true;
    path.remove_prefix(end + 1);
  }
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Only the first argument counts, and an unknown one means a normal start.
Mode launchMode(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Mode::normal;
  if (arguments[0] == "--background") return Mode::background;
  if (arguments[0] == "--self-test") return Mode::self_test;
  if (arguments[0] == "--uninstall") return Mode::uninstall;
  return Mode::normal;
}

std::wstring mutexName(Mode mode) {
  std::wstring name = L"Local\\CorvaneDesktopAssistant1";
  // Self-test gets its own name and so does not contend with the other modes, which share one.
  if (mode == Mode::self_test) name += L"Test";
  return name;
}

bool validEntryName(std::string_view name) {
  // A backslash would turn into a separator on Windows, and a colon could name a drive or a
  // stream.
  if (name.find_first_of("\\:") != std::string_view::npos) return false;
  return plainElements(name, '/');
}

bool localWindowsPath(std::string_view path) {
  if (path.find_first_of("/:") != std::string_view::npos) return false;
  return plainElements(path, '\\');
}

bool regularEntry(std::uint8_t made_on, std::uint32_t attributes, std::string_view name) {
  if (!name.empty() && name.back() == '/') return false;
  switch (made_on) {
    case kMadeOnUnix:
    case kMadeOnMacOs: {
      // The upper 16 bits hold the Unix mode. 0100644 gives 0100000, a regular file; 0120777 gives
      // 0120000, a link, and is refused. A mode of plain 0600 has type 0 and passes.
      std::uint32_t type = (attributes >> 16) & 0170000;
      return type == 0 || type == 0100000;
    }
    case kMadeOnFat:
    case kMadeOnNtfs:
    case kMadeOnVfat:
      // 0x10 is the DOS directory attribute.
      return (attributes & 0x10) == 0;
    default:
      return true;
  }
}

Manifest readManifest(std::string_view bytes) {
  json::Value value = json::parse(bytes);
  Manifest manifest;
  // Any other JSON value leaves the manifest empty, which the service check below then refuses.
  if (value.is_object()) {
    for (auto& [name, digest] : value.items()) {
      std::optional<std::string> text = json::string(digest);
      if (!text) throw Error(std::string(text::kManifestIncomplete));
      manifest.emplace_back(name, *text);
    }
  }
  bool service = false;
  for (const auto& [name, digest] : manifest)
    if (name == kServiceMember && !digest.empty()) service = true;
  if (!service) throw Error(std::string(text::kManifestIncomplete));
  return manifest;
}

// The first 16 digits name the folder; a shorter digest is used whole.
std::string releaseName(std::string_view payload_digest) {
  return std::string(payload_digest.substr(0, 16));
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool validURL(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Beyond the characters that may never appear, control characters do not parse either.
    if (c == '\\' || c == '"' || c == ' ' || byte < 0x20 || byte == 0x7f) return false;
  }
  // A percent sign must start an escape anywhere in the text.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '%' &&
        (i + 2 >= text.size() || !hexDigit(text[i + 1]) || !hexDigit(text[i + 2])))
      return false;
  std::size_t colon = text.find("://");
  if (colon != 4) return false;
  std::string scheme;
  for (char c : text.substr(0, 4)) scheme += upper(c);
  if (scheme != "HTTP") return false;
  std::string_view rest = text.substr(7);
  // Without a path, query or fragment the authority is all of the rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  static constexpr std::string_view kHost = "127.0.0.1:";
  if (authority.substr(0, kHost.size()) != kHost) return false;  // also refuses user information
  std::string_view port = authority.substr(kHost.size());
  // Refuses an empty port, "0" and "080". Five digits at most keep stoul in range, and the last
  // test then refuses 65536.
  if (!digits(port) || port.size() > 5 || port[0] == '0') return false;
  return std::stoul(std::string(port)) <= 65535;
}

std::vector<std::string> serviceArguments(long launcher_pid) {
  return {"--shell", "--parent", std::to_string(launcher_pid)};
}

std::vector<std::string> selfTestArguments() { return {"--self-test"}; }

}  // namespace corvane::launcher
