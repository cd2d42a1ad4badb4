/*
 * Checks that temporary folders are distinct, empty and correctly named while they live, that
 * leaving scope removes them with nested contents, and that a bad temporary folder setting
 * surfaces as IoError.
 */
#include "base/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/errors.hpp"
#include "tests/support/test_support.hpp"

namespace corvane::os {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, FreshEachTimeAndGoneWithItsContents) {
  fs::path kept;
  {
    TempFolder a("corvane-temp-");
    TempFolder b("corvane-temp-");
    EXPECT_NE(a.path(), b.path());
    for (const TempFolder* f : {&a, &b}) {
      EXPECT_TRUE(fs::is_directory(f->path()));
      EXPECT_TRUE(fs::is_empty(f->path()));
      // Appending "x" and taking the parent drops a trailing separator, so "/tmp/" compares equal
      // to "/tmp".
      EXPECT_EQ(f->path().parent_path(), (fs::temp_directory_path() / "x").parent_path());
      EXPECT_TRUE(f->path().filename().string().starts_with("corvane-temp-"));
      // The prefix has 13 characters, and 16 more make the name unique.
      EXPECT_EQ(f->path().filename().string().size(), 13u + 16u);
    }
    fs::create_directories(a.path() / "inner");
    std::ofstream(a.path() / "inner" / "file") << "x";
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

// A temporary folder setting that names no folder fails with the service's own kind, not the
// standard library's.
TEST(TempFolder, NoTemporaryFolderIsAnIoError) {
  // Created first, while the settings still lead to a real folder; afterwards they point at a
  // plain file inside it.
  TempFolder scratch("corvane-temp-");
  const fs::path file = scratch.path() / "not-a-folder";
  std::ofstream(file) << "x";
  test_support::EnvGuard tmpdir("TMPDIR"), tmp("TMP"), temp("TEMP");
  for (const char* name : {"TMPDIR", "TMP", "TEMP"})
    test_support::set_env(name, file.string().c_str());
  EXPECT_NE(test_support::message_of<IoError>([] { TempFolder("corvane-temp-"); }), "ok");
}

}  // namespace
}  // namespace corvane::os
