// The resources of the built Corvane-Windows.exe as Windows reads them: the icon group with its
// seven PNG images and their colours, the version strings, and no application manifest.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/os_windows.hpp"

namespace corvane::launcher {
namespace {

// getenv returns null for an unset variable, so that case is turned into an empty path before
// widen sees it.
std::wstring launcherPath() {
  const char* path = std::getenv("CORVANE_LAUNCHER");
  return path ? os::widen(path) : L"";
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps the launcher as data: none of its code runs and its imports are not resolved, yet the
    // handle works with the resource functions.
    image_ = LoadLibraryExW(launcherPath().c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // A fatal failure here skips the test body, but TearDown still runs, hence its null check.
    ASSERT_NE(image_, nullptr) << "cannot load " << os::narrow(launcherPath());
  }
  void TearDown() override {
    if (image_) FreeLibrary(image_);
  }

  // The bytes of one resource, empty when it is missing.
  std::string resource(const wchar_t* type, const wchar_t* name) const {
    // FindResourceW takes the name before the type, the reverse of this helper's parameters.
    HRSRC found = FindResourceW(image_, name, type);
    HGLOBAL loaded = found ? LoadResource(image_, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return {};
    // Copies the bytes with an explicit length, so zero bytes inside a PNG survive and the string
    // stays valid after the image is freed.
    return {static_cast<const char*>(bytes), SizeofResource(image_, found)};
  }

  HMODULE image_ = nullptr;
};

// One image of an icon group as the group directory lists it.
#pragma pack(push, 2)
struct GroupEntry {
  // With 2-byte packing an entry is 4 + 2 + 2 + 4 + 2 = 14 bytes, as stored in the resource;
  // default alignment would pad it to 16 and shift every entry after the first.
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  // The RT_ICON resource that holds this image's data.
  WORD id;
};
#pragma pack(pop)

// Reads the directory's 6-byte header, whose last two bytes are the image count, then the entries
// behind it. A group too short for its header gives an empty list.
std::vector<GroupEntry> groupEntries(const std::string& group) {
  std::vector<GroupEntry> out;
  if (group.size() < 6) return out;
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, 2);
  // The count is not relied on alone: seven entries need 6 + 7 * 14 = 104 bytes, and a shorter
  // group yields only the entries that fit whole.
  for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(GroupEntry) <= group.size(); ++i) {
    GroupEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupEntry), sizeof entry);
    out.push_back(entry);
  }
  return out;
}

TEST_F(Resources, IconGroupOneHoldsSevenPngImages) {
  std::vector<GroupEntry> entries = groupEntries(resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1)));
  const int sizes[] = {256, 128, 64, 48, 32, 24, 16};
  // Fatal, because the loop indexes sizes by entry; the entries must also come in this order,
  // largest first.
  ASSERT_EQ(entries.size(), std::size(sizes));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const GroupEntry& e = entries[i];
    // A byte cannot hold 256, so the directory stores that size as 0.
    EXPECT_EQ(e.width == 0 ? 256 : e.width, sizes[i]);
    EXPECT_EQ(e.height == 0 ? 256 : e.height, sizes[i]);
    EXPECT_EQ(e.bits, 32);
    std::string image = resource(RT_ICON, MAKEINTRESOURCEW(e.id));
    EXPECT_EQ(image.size(), e.bytes);
    // For a missing image, substr gives an empty string and the check fails without throwing.
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << sizes[i];
  }
}

// Pixels of the 64-pixel image, as 0xAARRGGBB, rows from the top.
std::vector<std::uint32_t> pixels64(const std::string& png) {
  std::vector<std::uint32_t> out;
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                        static_cast<DWORD>(png.size()), TRUE, 0x00030000, 64, 64,
                                        LR_DEFAULTCOLOR);
  if (!icon) return out;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 64;
  // A negative height makes the bitmap top-down, so row 0 of the memory is the top row. At 32 bits
  // a pixel, rows need no padding.
  info.bmiHeader.biHeight = -64;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, canvas);
  if (bits) {
    // Drawing blends onto what is there, so the canvas starts from zero.
    std::memset(bits, 0, 64 * 64 * 4);
    if (DrawIconEx(memory, 0, 0, icon, 64, 64, 0, nullptr, DI_NORMAL)) {
      // GDI may batch drawing calls; the flush completes them before the bitmap's memory is read
      // directly.
      GdiFlush();
      const auto* p = static_cast<const std::uint32_t*>(bits);
      // The copy must precede DeleteObject, which frees the memory behind bits.
      out.assign(p, p + 64 * 64);
    }
  }
  // A bitmap still selected into a device context cannot be deleted, so the old one goes back
  // first.
  SelectObject(memory, old);
  DeleteObject(canvas);
  DeleteDC(memory);
  DestroyIcon(icon);
  return out;
}

// A dark rounded square, three light key caps and an orange dial at the upper right.
TEST_F(Resources, TheIconIsDarkWithLightCapsAndAnOrangeDial) {
  std::vector<GroupEntry> entries = groupEntries(resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1)));
  std::string png;
  for (const GroupEntry& e : entries)
    if (e.width == 64) png = resource(RT_ICON, MAKEINTRESOURCEW(e.id));
  ASSERT_FALSE(png.empty());
  std::vector<std::uint32_t> image = pixels64(png);
  // pixels64 returns nothing when the icon cannot be decoded or drawn; stopping here keeps the
  // indexing below in range.
  ASSERT_EQ(image.size(), 64u * 64u);
  enum Colour { dark, light, orange };
  struct Point {
    const char* what;
    int x, y;
    Colour colour;
  };
  const Point points[] = {
      {"the square between the caps", 30, 32, dark}, {"the square's lower edge", 32, 57, dark},
      {"the upper left cap", 20, 21, light},         {"the lower left cap", 20, 43, light},
      {"the lower right cap", 42, 43, light},        {"the dial", 42, 21, orange},
  };
  for (const Point& p : points) {
    // Row-major index: the dial at (42, 21) is element 21 * 64 + 42 = 1386.
    std::uint32_t pixel = image[static_cast<std::size_t>(p.y) * 64 + p.x];
    int r = (pixel >> 16) & 255, g = (pixel >> 8) & 255, b = pixel & 255;
    bool matches = false;
    // The ranges leave gaps between the colours, so a blended edge pixel can match none; the alpha
    // byte is ignored.
    switch (p.colour) {
      case dark:
        matches = r < 80 && g < 80 && b < 80;
        break;
      case light:
        matches = r > 200 && g > 200 && b > 200;
        break;
      case orange:
        matches = r > 200 && g > 60 && g < 130 && b < 90;
        break;
    }
    EXPECT_TRUE(matches) << p.what << ": " << r << "," << g << "," << b;
  }
}

TEST_F(Resources, VersionStringsAndNoManifest) {
  std::wstring path = launcherPath();
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  const wchar_t* names[] = {L"FileDescription", L"ProductName", L"FileVersion", L"ProductVersion",
                            L"OriginalFilename"};
  const wchar_t* values[] = {L"Corvane", L"Corvane", L"1.0.0", L"1.0.0", L"Corvane-Windows.exe"};
  // The strings are found through the translation the block names.
  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes: one language and code page pair is two WORDs.
  ASSERT_GE(length, 4u);
  wchar_t prefix[64];
  // Language first, then code page, four hex digits each: 0x0409 and 0x04B0 give
  // \StringFileInfo\040904b0\.
  swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    std::wstring query = std::wstring(prefix) + names[i];
    // On success value points into block, which therefore has to outlive the comparison.
    ASSERT_TRUE(
        VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars))
        << os::narrow(names[i]);
    EXPECT_EQ(std::wstring(value), values[i]) << os::narrow(names[i]);
  }

  bool manifest = false;
  // The enumeration's result is not used, since it is FALSE both when there is no manifest and
  // when the callback stops it; the flag tells them apart.
  EnumResourceNamesW(
      image_, RT_MANIFEST,
      [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR found) -> BOOL {
        *reinterpret_cast<bool*>(found) = true;
        // One manifest settles the question, so the enumeration ends.
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&manifest));
  EXPECT_FALSE(manifest) << "the executable carries an application manifest";
}

}  // namespace
}  // namespace corvane::launcher
