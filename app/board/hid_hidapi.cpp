// The hidapi back end: hidraw on Linux, hidapi's own Windows back end in the cross build.

#include <hidapi.h>
#if defined(__APPLE__)
#include <hidapi_darwin.h>
#endif

#include <mutex>

#include "app/board/board.hpp"
#include "app/board/hid.hpp"
#include "app/texts.hpp"

namespace corvane::board {
namespace {

// hidapi's wide strings are UTF-32 on Linux and macOS, UTF-16 on Windows.
std::string utf8(const wchar_t* text) {
  // Null gives an empty string, as for a device that has no product string.
  std::string out;
  if (!text) return out;
  // Appends one code point as one to four bytes. U+20AC takes the three-byte branch: 0xE0 | 2,
  // 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC. Surrogates and values above 0x10FFFF must be
  // replaced before the call; nothing here checks for them.
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (const wchar_t* p = text; *p; ++p) {
    auto c = static_cast<char32_t>(*p);
    if constexpr (sizeof(wchar_t) == 2) {
      // Joins a UTF-16 pair and skips its second half: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600. Reading p[1] stays in bounds because *p is not the terminator.
      if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
        ++p;
      }
    }
    // A surrogate left without its partner has no valid UTF-8 form, so it becomes the replacement
    // character.
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
    put(c);
  }
  return out;
}

// An empty text or a plain "Success" would explain nothing about a call that has just failed, so
// the fallback takes its place. A null device asks hidapi for its global error.
std::string error_of(hid_device* device, const char* fallback) {
  std::string text = utf8(hid_error(device));
  return text.empty() || text == "Success" ? fallback : text;
}

class HidapiDevice final : public HidDevice {
 public:
  ~HidapiDevice() override { close(); }

  void open_path(const std::string& path) override {
    // Lets one object be opened again without leaking the earlier handle.
    close();
    device_ = hid_open_path(path.c_str());
    if (!device_) throw IoError(error_of(nullptr, texts::kCannotOpenInterface));
  }

  int write(std::span<const std::uint8_t> report) override {
    int n = hid_write(opened(), report.data(), report.size());
    if (n < 0) throw IoError(error_of(device_, texts::kInterfaceWriteFailed));
    return n;
  }

  std::vector<std::uint8_t> read(std::size_t size, int timeout_ms) override {
    std::vector<std::uint8_t> buffer(size);
    // A timeout returns 0, so the resize below empties the buffer; only a negative count is an
    // error.
    int n = hid_read_timeout(opened(), buffer.data(), buffer.size(), timeout_ms);
    if (n < 0) throw IoError(error_of(device_, texts::kInterfaceReadFailed));
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

  void close() override {
    if (device_) hid_close(device_);
    // Makes a second close do nothing, as when the destructor follows an explicit close.
    device_ = nullptr;
  }

 private:
  // Turns a read or write without an open handle into an IoError before hidapi sees a null
  // pointer.
  hid_device* opened() {
    if (!device_) throw IoError(texts::kInterfaceClosed);
    return device_;
  }
  hid_device* device_ = nullptr;
};

class HidapiBackend final : public HidBackend {
 public:
  std::vector<HidInterface> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override {
    std::vector<HidInterface> out;
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    for (hid_device_info* i = list; i; i = i->next) {
      HidInterface record;
      record.vendor_id = i->vendor_id;
      record.product_id = i->product_id;
      record.usage_page = i->usage_page;
      record.usage = i->usage;
      record.product_string = utf8(i->product_string);
      record.path = i->path ? i->path : "";
      record.bus_type = static_cast<int>(i->bus_type);
      out.push_back(std::move(record));
    }
    // The records hold their own copies of the strings, so they outlive the list.
    hid_free_enumeration(list);
    return out;
  }

  std::unique_ptr<HidDevice> device() override { return std::make_unique<HidapiDevice>(); }
};

}  // namespace

std::shared_ptr<HidBackend> hidapi_backend() {
  static std::mutex lock;
  static std::shared_ptr<HidBackend> backend;
  std::lock_guard guard(lock);
  if (!backend) {
    // A throw here leaves backend null, so the next call tries again.
    if (hid_init() != 0) throw BoardError(texts::kNoHidapi);
#if defined(__APPLE__)
#if HID_API_VERSION < HID_API_MAKE_VERSION(0, 12, 0)
    throw BoardError(texts::kNoSharedAccess);
#else
    hid_darwin_set_open_exclusive(0);
#endif
#endif
    backend = std::make_shared<HidapiBackend>();
  }
  return backend;
}

}  // namespace corvane::board
