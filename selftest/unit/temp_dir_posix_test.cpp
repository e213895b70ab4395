// Temporary directories where POSIX systems differ: their mode, TMPDIR, links and permissions
// planted in the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "platform/temp_dir.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using selftest::make_temp_dir;
using selftest::read_text;
using selftest::write_text;

// Masking with 07777 keeps the set-id and sticky bits, so the mode must be exactly owner read,
// write and search and nothing else.
TEST(TempDir, IsCreatedPrivate) {
  auto dir = make_temp_dir("private-");
  struct stat info {};
  ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(TempDir, IsCreatedInsideTmpdirWhenSet) {
  auto outer = make_temp_dir();
  selftest::ScopedEnv tmpdir("TMPDIR", outer.path().c_str());
  // Made while TMPDIR names outer; locals go in reverse order, so inner is removed before outer.
  auto inner = make_temp_dir();
  EXPECT_EQ(inner.path().parent_path(), outer.path());
}

TEST(TempDir, FallsBackToTmpWhenTmpdirIsEmpty) {
  // An empty TMPDIR counts as unset.
  selftest::ScopedEnv tmpdir("TMPDIR", "");
  auto dir = make_temp_dir();
  EXPECT_EQ(dir.path().parent_path(), fs::path("/tmp"));
}

TEST(TempDir, CreationInAMissingTmpdirIsAnError) {
  auto outer = make_temp_dir();
  selftest::ScopedEnv tmpdir("TMPDIR", (outer.path() / "absent").c_str());
  platform::TempDir dir;
  // The failure comes back as the code for a missing directory, and dir is left without a path.
  auto error = platform::TempDir::create("missing-", dir);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  EXPECT_TRUE(dir.path().empty());
}

TEST(TempDir, RemovalDoesNotFollowPlantedLinks) {
  auto outside = make_temp_dir("outside-");
  write_text(outside.path() / "keep.txt", "keep");
  fs::path inside_path;
  {
    auto inside = make_temp_dir("inside-");
    inside_path = inside.path();
    // Links at the top, to a file, and one level down, each pointing into outside.
    fs::create_directory_symlink(outside.path(), inside_path / "dir-link");
    fs::create_symlink(outside.path() / "keep.txt", inside_path / "file-link");
    fs::create_directory(inside_path / "sub");
    fs::create_directory_symlink(outside.path(), inside_path / "sub/nested-link");
  }
  // symlink_status looks at the path itself, so even a leftover dangling link would count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside_path)));
  EXPECT_EQ(read_text(outside.path() / "keep.txt"), "keep");
  // keep.txt must be the only entry left in outside: removal went through no link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

// Modes the tool might leave on directories of its home; each still goes with the tree.
TEST(TempDir, RemovesDirectoriesWithoutWritePermission) {
  for (auto mode : {fs::perms::owner_read | fs::perms::owner_exec, fs::perms::none,
                    fs::perms::owner_exec, fs::perms::owner_read}) {
    fs::path path;
    {
      auto dir = make_temp_dir();
      path = dir.path();
      fs::create_directories(path / "locked/inner");
      write_text(path / "locked/file.txt", "x");
      write_text(path / "locked/inner/file.txt", "y");
      // inner is changed first, since once locked loses search permission inner can no longer be
      // reached.
      fs::permissions(path / "locked/inner", mode);
      fs::permissions(path / "locked", mode);
    }
    // The mode is printed as a number so a failure says which one it was.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << static_cast<int>(mode);
  }
}

}  // namespace
