// Build-time tool, run on the build machine:
//   corvane-pack zip OUT LIST   writes the payload archive: every line of LIST is
//                               "<entry name><TAB><file>"; entries are deflated regular files
//                               with mode 0600 and no file-type bits, and no folder entries.
//   corvane-pack icon OUT PNG…  writes an icon file whose images are the PNG files as they are.

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
  std::cerr << "corvane-pack: " << message << "\n";
  return 1;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

int writeZip(const std::string& out, const std::string& list) {
  std::remove(out.c_str());
  int error = 0;
  zip_t* archive = zip_open(out.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!archive) return fail("cannot create " + out);
  std::istringstream lines(readAll(list));
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string name = line.substr(0, tab), file = line.substr(tab + 1);
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      return fail(name + ": " + zip_strerror(archive));
    }
    auto i = static_cast<zip_uint64_t>(index);
    // A fixed time keeps the archive, and so its digest, the same for the same files.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, 0600u << 16) != 0 ||
        zip_file_set_mtime(archive, i, 315532800 + 86400, 0) != 0)
      return fail(name + ": " + zip_strerror(archive));
  }
  if (zip_close(archive) != 0) return fail(out + ": " + zip_strerror(archive));
  return 0;
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

int writeIcon(const std::string& out, const std::vector<std::string>& pngs) {
  std::string head, images;
  put16(head, 0);
  put16(head, 1);  // icon
  put16(head, static_cast<unsigned>(pngs.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * pngs.size());
  for (const std::string& path : pngs) {
    std::string png = readAll(path);
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return fail(path + ": not a PNG file");
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
    // The size sits in the header chunk; 256 is written as 0.
    unsigned width = byte(18) << 8 | byte(19), height = byte(22) << 8 | byte(23);
    head += static_cast<char>(width & 0xff);
    head += static_cast<char>(height & 0xff);
    head += '\0';  // no palette
    head += '\0';
    put16(head, 1);   // planes
    put16(head, 32);  // bits per pixel
    put32(head, static_cast<std::uint32_t>(png.size()));
    put32(head, offset);
    offset += static_cast<std::uint32_t>(png.size());
    images += png;
  }
  std::ofstream file(out, std::ios::binary);
  file << head << images;
  return file ? 0 : fail("cannot write " + out);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "zip") return writeZip(args[1], args[2]);
    if (args.size() >= 3 && args[0] == "icon")
      return writeIcon(args[1], {args.begin() + 2, args.end()});
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return fail("usage: corvane-pack zip OUT LIST | icon OUT PNG...");
}
