#include "base/log.hpp"

#include <exception>
#include <utility>

#include "base/os.hpp"

namespace corvane::log {
namespace {

constexpr std::size_t kLongestText = 2000;

std::string clean(std::string_view text) {
  std::string out(text.substr(0, kLongestText));
  if (out.size() < text.size()) {
    // Cut before a partial UTF-8 sequence.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += " ...";
  }
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string numbered(const std::string& path, int n) {
  return n == 0 ? path : path + "." + std::to_string(n);
}

std::mutex process_lock;
std::unique_ptr<Log> process_log;

}  // namespace

Log::Log(std::string path, std::string process, Limits limits)
    : path_(std::move(path)),
      process_(std::move(process) + "[" + std::to_string(os::process_id()) + "]"),
      limits_(limits) {}

Log::~Log() { flush(); }

void Log::write(std::string_view text) {
  std::string line = clean(text);
  std::lock_guard guard(lock_);
  auto back = [&](std::size_t n) -> const std::string& { return recent_[recent_.size() - n]; };
  if (period_ > 0 && back(period_) != line) release();
  for (std::size_t n = 1; period_ == 0 && n <= kLongestCycle && n <= recent_.size(); ++n)
    if (back(n) == line) period_ = n;
  if (period_ > 0)
    ++held_;
  else
    append(line);
  recent_.push_back(std::move(line));
  if (recent_.size() > 2 * kLongestCycle) recent_.pop_front();
}

void Log::flush() {
  std::lock_guard guard(lock_);
  if (period_ > 0) release();
  recent_.clear();
}

// Writes the count of the whole cycles held back, then the lines of one begun but not ended.
void Log::release() {
  const unsigned long long times = held_ / period_;
  const std::size_t begun = static_cast<std::size_t>(held_ % period_);
  if (times > 0)
    append("the same " + (period_ == 1 ? std::string("line") : std::to_string(period_) + " lines") +
           " " + std::to_string(times) + " more times");
  for (std::size_t i = recent_.size() - begun; i < recent_.size(); ++i) append(recent_[i]);
  period_ = 0;
  held_ = 0;
}

void Log::append(const std::string& text) {
  std::string line = os::local_time() + " " + process_ + ": " + text + "\n";
  try {
    std::optional<unsigned long long> size = os::file_size(path_);
    if (size && *size > 0 && *size + line.size() > limits_.file_bytes) rotate();
    os::append(path_, line);
  } catch (const std::exception&) {
    // A full disk or a folder that cannot be written loses the line, nothing else.
  }
}

// Two processes may rotate at once; then one older file is dropped early, and every line that
// is kept is still whole.
void Log::rotate() {
  for (int n = limits_.files - 1; n >= 1; --n) {
    try {
      os::rename(numbered(path_, n - 1), numbered(path_, n));
    } catch (const std::exception&) {
      // Not there yet, or held: the next one is still tried.
    }
  }
}

void start(const std::string& path, std::string_view process) {
  if (path.empty()) return;
  auto log = std::make_unique<Log>(path, std::string(process));
  log->write("start: Corvane " + std::string(version()) + " on " + std::string(os::platform()));
  std::lock_guard guard(process_lock);
  process_log = std::move(log);
}

void stop() {
  std::unique_ptr<Log> log;
  {
    std::lock_guard guard(process_lock);
    log = std::move(process_log);
  }
  if (!log) return;
  log->write("stop");
  log->flush();
}

void write(std::string_view text) {
  std::lock_guard guard(process_lock);
  if (process_log) process_log->write(text);
}

std::string_view version() { return CORVANE_VERSION; }

Shown& Shown::operator=(std::string text) {
  if (!text.empty() && text != text_) write(what_ + ": " + text);
  text_ = std::move(text);
  return *this;
}

}  // namespace corvane::log
