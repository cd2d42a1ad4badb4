#pragma once
// The launcher's decisions that need no system: the launch mode, the payload's entry rules, the
// manifest, the release's name and the service's URL. Texts are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::launcher {

enum class Mode { normal, background, self_test, uninstall };

// Only the first argument after the program name counts, and only as an exact match. Removing
// Corvane (--uninstall) reads the arguments after it as well (uninstallOptions).
Mode launchMode(const std::vector<std::string>& arguments);

// The single-instance mutex of a mode; a self-test has its own. Removing Corvane takes the
// session's, so that no copy starts while it works.
std::wstring mutexName(Mode mode);

// A payload entry name: a relative path with '/' separators, no empty, "." or ".." element, no
// '\' or ':', and no element that Windows reads as a device (NUL, COM1.txt, ...).
bool validEntryName(std::string_view name);

// The same name as a Windows path ('\' separators) stays inside the folder it is joined to.
bool localWindowsPath(std::string_view path);

// The host system that made a ZIP entry (the upper byte of "version made by"), as the format
// numbers them.
inline constexpr std::uint8_t kMadeOnFat = 0, kMadeOnUnix = 3, kMadeOnNtfs = 11, kMadeOnVfat = 14,
                              kMadeOnMacOs = 19;

// Whether an entry is a regular file, judged by its origin's external attributes and its name.
bool regularEntry(std::uint8_t made_on, std::uint32_t attributes, std::string_view name);

// The manifest: relative payload path to lowercase hexadecimal SHA-256, in the file's order.
using Manifest = std::vector<std::pair<std::string, std::string>>;

// Parses the manifest bytes; a JSON failure carries the parser's message. Fails with the
// incomplete-manifest text when it is empty or lacks a non-empty service member.
Manifest readManifest(std::string_view bytes);

// The service's path inside a release, with '/' separators.
inline constexpr std::string_view kServiceMember = "runtime/corvane-service.exe";

// The release folder's name: the first 16 characters of the payload digest.
std::string releaseName(std::string_view payload_digest);

// Lowercase hexadecimal text of bytes.
std::string hex(const unsigned char* bytes, std::size_t size);

// The service's first output line is acceptable as the settings page's address.
bool validURL(std::string_view text);

// The service's arguments for a normal run and for its self-test.
std::vector<std::string> serviceArguments(long launcher_pid);
std::vector<std::string> selfTestArguments();

}  // namespace corvane::launcher
