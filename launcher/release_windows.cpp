/*
 * Keeps a release folder that matches its manifest and replaces it whole when it does not. install
 * hashes the existing folder first; if that fails, it unpacks into a new sibling folder, verifies
 * that copy and renames it into place, moving a damaged release aside beforehand and trying to
 * move it back if the swap fails. Small owner types close handles and remove temporary folders on
 * every way out, exceptions included, so their scope and order of declaration matter.
 */
#include <windows.h>

#include <bcrypt.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/os.hpp"
#include "base/os_windows.hpp"
#include "launcher/release.hpp"
#include "launcher/texts.hpp"

namespace corvane::launcher {
namespace {

[[noreturn]] void systemFailure(DWORD code) { throw Error(os::error_text(code)); }

std::string windowsName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Sole owner of a Windows handle; it is not copyable, since two owners would close the same handle
// twice.
struct File {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit File(HANDLE handle) : h(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  bool close() {
    // The member is set to the invalid value before the close, so the destructor does nothing
    // after an explicit close. The result lets a writer notice a close that failed.
    return h == INVALID_HANDLE_VALUE || CloseHandle(std::exchange(h, INVALID_HANDLE_VALUE));
  }
};

// SHA-256 through the system's CNG provider.
class Sha256 {
 public:
  Sha256() {
    // If the provider could not be opened, algorithm() gives null and this call fails as well, so
    // both cases end in the same error.
    if (BCryptCreateHash(algorithm(), &hash_, nullptr, 0, nullptr, 0, 0) != 0)
      throw Error("SHA-256 is not available");
  }
  ~Sha256() { BCryptDestroyHash(hash_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
      // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5
      // GiB takes three calls.
      ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
      BCryptHashData(hash_, const_cast<PUCHAR>(p), chunk, 0);
      p += chunk;
      size -= chunk;
    }
  }
  // Call this once, after the last add: finishing ends the hash, and the object takes no more
  // data.
  std::string hexDigest() {
    unsigned char out[32];
    BCryptFinishHash(hash_, out, sizeof out, 0);
    return hex(out, sizeof out);
  }

 private:
  static BCRYPT_ALG_HANDLE algorithm() {
    // Opened on first use and shared by all later hashes for the life of the process; a failed
    // open is remembered too.
    static BCRYPT_ALG_HANDLE shared = [] {
      BCRYPT_ALG_HANDLE h = nullptr;
      return BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 ? h
                                                                                       : nullptr;
    }();
    return shared;
  }
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// The digest of the regular file at path, looked at without following a link: the path is
// opened once and its kind read from the handle. A folder, link or device fails with the
// file-type text; other failures with the system's text.
std::string fileDigest(const std::wstring& path, const std::string& name,
                       std::vector<char>& buffer) {
  // Backup semantics lets a folder be opened at all, so that it reaches the attribute check below
  // instead of failing here. Sharing for reading alone keeps new writers out while the file is
  // hashed.
  File file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  if (file.h == INVALID_HANDLE_VALUE) systemFailure(GetLastError());
  // The basic record is the cheap query here (the full file record also asks the volume).
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(file.h, FileBasicInfo, &info, sizeof info))
    systemFailure(GetLastError());
  if (info.FileAttributes &
      (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    throw Error(std::string(text::kFileType) + name);
  Sha256 sha;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
      systemFailure(GetLastError());
    // Zero bytes means end of file, so the caller's buffer must not be empty or every file would
    // hash as empty.
    if (n == 0) break;
    sha.add(buffer.data(), n);
  }
  return sha.hexDigest();
}

// The attributes of path itself (a link is not followed), or the system's failure code.
DWORD attributes(const std::wstring& path, DWORD& code) {
  DWORD a = GetFileAttributesW(path.c_str());
  code = a == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  return a;
}

void rename(const std::string& from, const std::string& to, DWORD& code) {
  // Without flags the move neither replaces an existing target nor copies to another volume.
  code = MoveFileExW(os::widen(from).c_str(), os::widen(to).c_str(), 0) ? 0 : GetLastError();
}

// Discards on close, as the archive is only read and there is nothing to write back.
struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive) zip_discard(archive);
  }
};

struct ZipEntry {
  zip_file_t* file = nullptr;
  ~ZipEntry() { close(); }
  int close() { return file ? zip_fclose(std::exchange(file, nullptr)) : 0; }
};

// Writes one entry to target, creating its parent folders. A failure may leave a partial file,
// which goes when install removes the setup folder.
void extractEntry(zip_t* archive, zip_uint64_t index, const std::string& target) {
  os::make_dirs(os::parent(target));
  ZipEntry entry{zip_fopen_index(archive, index, 0)};
  if (!entry.file) throw Error(zip_strerror(archive));
  // CREATE_NEW refuses an existing file, so two entries that lead to the same path fail instead of
  // one overwriting the other.
  File out(CreateFileW(os::widen(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (out.h == INVALID_HANDLE_VALUE) systemFailure(GetLastError());
  std::vector<char> buffer(1 << 16);
  std::string failure;
  for (;;) {
    // libzip checks the entry's CRC-32 and size when the read reaches its end.
    zip_int64_t n = zip_fread(entry.file, buffer.data(), buffer.size());
    if (n < 0) {
      // The text belongs to the open entry, so it is copied before the close below frees it.
      failure = zip_file_strerror(entry.file);
      break;
    }
    if (n == 0) break;
    DWORD written = 0;
    if (!WriteFile(out.h, buffer.data(), static_cast<DWORD>(n), &written, nullptr)) {
      failure = os::error_text(GetLastError());
      break;
    }
  }
  entry.close();
  bool closed = out.close();
  // The code is read straight after the close, before another system call can change it. A read or
  // write failure is reported ahead of it.
  DWORD close_code = closed ? 0 : GetLastError();
  if (!failure.empty()) throw Error(failure);
  if (!closed) systemFailure(close_code);
}

// Removes an empty folder at the end of a scope.
struct EmptyFolder {
  std::string path;
  // The call refuses a folder with content, so a previous release that could not be moved back
  // stays on disk.
  ~EmptyFolder() { RemoveDirectoryW(os::widen(path).c_str()); }
};

struct Tree {
  std::string path;
  // After a successful rename nothing is left at path, and the removal ends at once.
  ~Tree() { removeTree(path); }
};

}  // namespace

std::string makeUniqueDirectory(const std::string& parent, std::string_view prefix) {
  for (;;) {
    unsigned char random[6];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      throw Error("no random source");
    std::string path = os::join(parent, std::string(prefix) + hex(random, sizeof random));
    // Creating the folder is also the test that the name is free, so two processes cannot get the
    // same one. A taken name leads to a new draw of 12 hexadecimal digits.
    if (CreateDirectoryW(os::widen(path).c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) systemFailure(GetLastError());
  }
}

void removeTree(const std::string& path) {
  // A child that has just ended may hold its working folder or image for a moment longer, so a
  // failed removal is tried again for about a second.
  std::filesystem::path tree(os::widen(path));
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code failed;
    std::filesystem::remove_all(tree, failed);
    // An error with the tree gone all the same counts as done.
    if (!failed || !std::filesystem::exists(tree, failed)) return;
    Sleep(50);
  }
}

void verify(const std::string& directory, const Manifest& manifest) {
  // One 1 MiB buffer serves all the files; the first mismatch or unreadable file ends the check.
  std::vector<char> buffer(1 << 20);
  for (const auto& [name, digest] : manifest) {
    std::wstring path = os::widen(os::join(directory, windowsName(name)));
    if (fileDigest(path, name, buffer) != digest)
      throw Error(std::string(text::kFileDigest) + name);
  }
}

void extractPayload(std::string_view archive, std::string_view expected_digest,
                    const std::string& destination) {
  Sha256 sha;
  sha.add(archive.data(), archive.size());
  // Compared before libzip sees the bytes, so an archive with another digest is never parsed.
  if (sha.hexDigest() != expected_digest) throw Error(std::string(text::kPayloadDamaged));

  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes with the caller: libzip does not free them, and they must stay in place
  // until zip is closed.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  ZipArchive zip;
  if (source) {
    zip.archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // The archive takes over the source only when the open succeeds; otherwise it is still ours to
    // free.
    if (!zip.archive) zip_source_free(source);
  }
  if (!zip.archive) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error(message);
  }
  zip_int64_t count = zip_get_num_entries(zip.archive, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(zip.archive, i, ZIP_FL_ENC_GUESS);
    zip_uint8_t made_on = 0;
    zip_uint32_t attrs = 0;
    if (!raw || zip_file_get_external_attributes(zip.archive, i, 0, &made_on, &attrs) != 0)
      throw Error(zip_strerror(zip.archive));
    std::string name = raw;
    std::string local = windowsName(name);
    // The name is checked in both its archive and its Windows form before its file is created, so
    // "a/../b" stops the extraction.
    if (!validEntryName(name) || !localWindowsPath(local) || !regularEntry(made_on, attrs, name))
      throw Error(std::string(text::kBadEntryName));
    extractEntry(zip.archive, i, os::join(destination, local));
  }
}

std::string install(const std::string& base, const Payload& payload) {
  Manifest manifest = readManifest(payload.manifest);
  std::string root = os::join(os::join(base, "Corvane"), "Releases");
  std::string release = os::join(root, releaseName(payload.digest));
  std::string service = os::join(release, windowsName(kServiceMember));

  try {
    verify(release, manifest);
    return service;
  } catch (const Error&) {
    // Missing or damaged: build a fresh copy.
  }
  os::make_dirs(root);
  // Placed beside the release so that the later rename stays on one volume.
  Tree setup{makeUniqueDirectory(root, ".setup-")};
  extractPayload(payload.archive, payload.digest, setup.path);
  verify(setup.path, manifest);

  DWORD code = 0;
  // Only the code matters here: not found means a first install, 0 means something is there to
  // replace, and another failure is reported.
  attributes(os::widen(release), code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    rename(setup.path, release, code);
    if (code != 0) systemFailure(code);
    log::write("installed release " + releaseName(payload.digest));
    return service;
  }
  if (code != 0) systemFailure(code);

  EmptyFolder holder{makeUniqueDirectory(root, ".previous-")};
  std::string previous = os::join(holder.path, "app");
  rename(release, previous, code);
  // The old release is still in its place at this point, so a failed move leaves it as it was.
  if (code != 0) throw Error(std::string(text::kInUse) + os::error_text(code));
  rename(setup.path, release, code);
  if (code != 0) {
    DWORD ignored = 0;
    rename(previous, release, ignored);
    log::write("repair of release " + releaseName(payload.digest) +
               " rolled back: " + os::error_text(code));
    systemFailure(code);
  }
  // Must come before holder goes out of scope, because holder can remove its folder only once it
  // is empty.
  removeTree(previous);
  log::write("repaired release " + releaseName(payload.digest));
  return service;
}

}  // namespace corvane::launcher
