#pragma once
// The release: the payload unpacked into a per-user folder named after its digest, checked
// against the manifest before every start and replaced whole when it is damaged. Failures are
// Error with the launcher's sentence or the system's own text.

#include <string>
#include <string_view>

#include "launcher/rules.hpp"

namespace corvane::launcher {

// The blobs that the build places in the launcher's image.
struct Payload {
  std::string_view archive;   // the ZIP archive
  std::string_view manifest;  // JSON: path -> SHA-256
  std::string_view digest;    // SHA-256 of archive, lowercase hexadecimal
};

// Verifies or installs the release under base\Corvane\Releases; returns the service's path.
std::string install(const std::string& base, const Payload& payload);

// Unpacks archive into the empty folder destination after checking its digest.
void extractPayload(std::string_view archive, std::string_view expected_digest,
                    const std::string& destination);

// Every manifest member names a regular file under directory with the member's digest.
void verify(const std::string& directory, const Manifest& manifest);

// A new folder in parent whose name starts with prefix; returns its path.
std::string makeUniqueDirectory(const std::string& parent, std::string_view prefix);

// Removes path with all its content, trying again for a moment; failures are ignored.
void removeTree(const std::string& path);

}  // namespace corvane::launcher
