#pragma once
// The narrow operating-system layer. Portable code reaches the system only through here; the
// implementations live in os_posix.cpp and os_windows.cpp. Paths and texts are UTF-8. Failures
// of file operations are IoError with the system's own text.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::os {

// The running system as Python's sys.platform names it: "win32", "darwin" or "linux".
std::string_view platform();

// An environment variable, or nothing when it is not set.
std::optional<std::string> env(std::string_view name);

// The user's home directory.
std::string home();

// The system's path separator.
char separator();

// a and b joined by the separator (b alone when a is empty).
std::string join(std::string_view a, std::string_view b);

// The folder part of a path ("" for a bare file name).
std::string parent(std::string_view path);

// What a path names, links followed.
enum class Kind { missing, file, other };

// missing when the path or a folder on it does not exist, file for a regular file, other for
// anything else (a folder, a device). Any other failure of the look-up (no permission, an I/O
// error, a name too long) throws IoError: only "not found" means there is nothing.
Kind kind_of(const std::string& path);

// The whole content of a file.
std::string read_file(const std::string& path);

// Creates a folder and its missing parents; an existing folder is fine.
void make_dirs(const std::string& path);

struct StoreOptions {
  // Force the data (and on POSIX the folder entry) to the disk. Only benchmarks turn it off.
  bool flush = true;
};

// Replaces the file at path with bytes in one step: a uniquely named temporary file in the same
// folder is written, flushed and moved over path. A reader sees the old or the new content, never
// a mix; after a failure the old file is untouched and no temporary file remains. On Windows a
// replace that meets an access-denied or sharing-violation result is tried up to 7 times in all,
// sleeping 12 ms times the attempt number in between.
void store(const std::string& path, std::string_view bytes, StoreOptions options = {});

// Appends bytes to the file at path (created when missing) in one write at its end, so that
// lines appended by several processes at once never interleave.
void append(const std::string& path, std::string_view bytes);

// The size of the regular file at path; nothing when there is none (missing, a folder, a device).
std::optional<unsigned long long> file_size(const std::string& path);

// Renames from to to, replacing a file at to.
void rename(const std::string& from, const std::string& to);

// The local time, "2026-12-20 16:40:01.123 +0800".
std::string local_time();

// The running process's id.
long process_id();

// The running executable's absolute path, UTF-8; IoError when the system cannot tell.
std::string executable_path();

// Sleeps on the calling thread.
void sleep_ms(int ms);

// Names the calling thread for debuggers and system tools (best effort, never fails).
void name_thread(std::string_view name);

}  // namespace corvane::os
