/*
 * Carries out the OS layer with POSIX calls. A failed file operation ends in fail(), which turns
 * an errno value into an IoError, and open descriptors sit in Fd so that a throw still closes
 * them. kind_of and store reach the system through two steps that can be swapped; one mutex guards
 * both, and each is copied under it and run after it is let go. store depends on its order: write,
 * flush, close, rename, then sync the folder.
 */
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/os_internal.hpp"

namespace corvane::os {
namespace {

// The code is an argument so that callers read errno right after the failing call, before cleanup
// such as ~Fd can overwrite it.
[[noreturn]] void fail(int code) { throw IoError(std::strerror(code)); }

// Closes the descriptor when it leaves scope, unless released.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so a caller can close the descriptor itself and check the result without the
  // destructor closing it a second time.
  int release() { return std::exchange(fd, -1); }
};

unsigned long rename_step(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : static_cast<unsigned long>(errno);
}

LookUp stat_step(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is gone ends as ENOENT, which kind_of reports as
  // missing.
  if (::stat(path.c_str(), &st) != 0) return {static_cast<unsigned long>(errno), Kind::missing};
  return {0, S_ISREG(st.st_mode) ? Kind::file : Kind::other};
}

std::mutex step_lock;
ReplaceStep replace_step;
LookUpStep look_up_step;

unsigned long replace(const std::string& from, const std::string& to) {
  // A copy is taken so that the step runs without the lock; a step that calls set_replace_step
  // would otherwise deadlock.
  ReplaceStep step;
  {
    std::lock_guard hold(step_lock);
    step = replace_step;
  }
  return step ? step(from, to) : rename_step(from, to);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // write may take only part of the bytes: if 4 of 10 are taken, the next round starts at the
    // fifth with 6 left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string_view platform() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string home() {
  // An empty HOME counts as unset and falls through to the user database.
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

char separator() { return '/'; }

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives itself, which is what ends the recursion in
// make_dirs.
std::string parent(std::string_view path) {
  std::size_t at = path.find_last_of('/');
  if (at == std::string_view::npos) return "";
  if (at == 0) return "/";
  return std::string(path.substr(0, at));
}

Kind kind_of(const std::string& path) {
  LookUpStep step;
  {
    std::lock_guard hold(step_lock);
    step = look_up_step;
  }
  LookUp found = step ? step(path) : stat_step(path);
  // ENOTDIR means that a name in the middle of the path is not a folder, as in "notes.txt/x", so
  // nothing can exist there.
  if (found.code == ENOENT || found.code == ENOTDIR) return Kind::missing;
  if (found.code != 0) fail(static_cast<int>(found.code));
  return found.kind;
}

std::string read_file(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) fail(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void make_dirs(const std::string& path) {
  if (path.empty()) return;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    fail(ENOTDIR);
  }
  std::string up = parent(path);
  if (!up.empty() && up != path) make_dirs(up);
  // EEXIST is accepted because another process may create the folder after the stat above. A path
  // ending in a slash also gets here: for "a/b/" the parent "a/b" has just been made.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) fail(errno);
}

void store(const std::string& path, std::string_view bytes, StoreOptions options) {
  std::string folder = parent(path);
  // A name of fixed length, so that a document whose name is near the limit can still be stored.
  std::string tmp = join(folder, ".corvane-XXXXXX.tmp");
  // mkstemps fills in the X's in tmp itself, so tmp then holds the real name; 4 is the length of
  // ".tmp". Being in the target's folder keeps the rename within one file system.
  Fd f{::mkstemps(tmp.data(), 4)};
  if (f.fd < 0) fail(errno);
  try {
    write_all(f.fd, bytes);
    // The data must reach the disk before the rename, or a crash could leave the final name on a
    // file with missing content.
    if (options.flush && ::fsync(f.fd) != 0) fail(errno);
    if (::close(f.release()) != 0) fail(errno);
    if (unsigned long code = replace(tmp, path)) fail(static_cast<int>(code));
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (options.flush) {
    // The rename is only durable once the folder entry is on the disk. It has already taken
    // effect, so a folder that cannot be synced (some file systems refuse) is not a failure.
    Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
  }
}

ReplaceStep set_replace_step(ReplaceStep step) {
  std::lock_guard hold(step_lock);
  return std::exchange(replace_step, std::move(step));
}

LookUpStep set_look_up_step(LookUpStep step) {
  std::lock_guard hold(step_lock);
  return std::exchange(look_up_step, std::move(step));
}

void append(const std::string& path, std::string_view bytes) {
  Fd f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
  if (f.fd < 0) fail(errno);
  ssize_t n;
  do {
    n = ::write(f.fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) fail(errno);
  // A short write is not continued, because another process's line could land between the two
  // parts; it is reported as a full disk instead.
  if (static_cast<std::size_t>(n) != bytes.size()) fail(ENOSPC);
  if (::close(f.release()) != 0) fail(errno);
}

std::optional<unsigned long long> file_size(const std::string& path) {
  struct stat st;
  // Unlike kind_of, a failed look-up of whatever cause gives nothing here and does not throw.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned long long>(st.st_size);
}

void rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail(errno);
}

std::string local_time() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  tm local{};
  ::localtime_r(&tv.tv_sec, &local);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &local);
  // Continues at n, where strftime stopped, and pads the milliseconds: 7000 microseconds become
  // ".007".
  std::snprintf(text + n, sizeof text - n, ".%03d %s", static_cast<int>(tv.tv_usec / 1000), zone);
  return text;
}

long process_id() { return static_cast<long>(::getpid()); }

std::string executable_path() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) throw IoError(std::strerror(errno));
    // A result that fills the buffer exactly may have been cut, so only a shorter one is accepted.
    // readlink adds no terminator; the length comes from n alone.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);  // readlink cuts a longer target short without saying so
  }
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void name_thread(std::string_view name) {
  // Linux keeps at most 15 bytes of a thread's name.
  std::string n(name.substr(0, 15));
#ifdef __APPLE__
  pthread_setname_np(n.c_str());
#else
  pthread_setname_np(pthread_self(), n.c_str());
#endif
}

}  // namespace corvane::os
