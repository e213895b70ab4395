#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/temp_dir.hpp"
#include "test_support.hpp"
#include "windows/win32.hpp"
#include "windows_support.hpp"

namespace {

namespace fs = std::filesystem;
using selftest::make_temp_dir;
using selftest::present;
using selftest::touch;

fs::path system_temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  return fs::path(std::wstring(buffer, length)).parent_path();
}

bool is_read_only(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

TEST(TempDirWindows, IsCreatedInTheSystemsTempDirectory) {
  auto dir = make_temp_dir();
  EXPECT_EQ(dir.path().parent_path(), system_temp_dir());
}

TEST(TempDirWindows, RemovalDeletesPlantedDirectoryLinksButNeverTheirTargets) {
  auto outside = make_temp_dir();
  touch(outside.path() / "keep.txt");
  fs::create_directory(outside.path() / "sub");
  touch(outside.path() / "sub" / "keep too.txt");
  auto inside = make_temp_dir();
  auto inside_path = inside.path();
  fs::create_directory(inside_path / "nested");
  touch(inside_path / "nested" / "own.txt");
  ASSERT_TRUE(selftest::plant_directory_link(inside_path / "link", outside.path()));
  ASSERT_TRUE(
      selftest::plant_directory_link(inside_path / "nested" / "link", outside.path() / "sub"));
  auto removal = inside.remove();
  EXPECT_TRUE(present(outside.path() / "keep.txt"));
  EXPECT_TRUE(present(outside.path() / "sub" / "keep too.txt"));
  EXPECT_FALSE(present(inside_path / "nested" / "own.txt"));
  if (selftest::under_wine()) {
    // Wine cannot delete a Unix symbolic link to a directory: the links and their parents stay,
    // and the removal says so.
    EXPECT_FALSE(removal);
    EXPECT_EQ(removal.left, inside_path);
    EXPECT_TRUE(present(inside_path / "link"));
    selftest::remove_with_unix_tools(inside_path);
  } else {
    EXPECT_TRUE(removal) << removal.error.message();
    EXPECT_FALSE(present(inside_path));
  }
}

// Wine lists a Unix symbolic link to a file as the file itself: its target must stay whole.
TEST(TempDirWindows, RemovalNeverReachesTheTargetOfAUnixFileLink) {
  if (!selftest::under_wine()) {
    GTEST_SKIP() << "Unix symbolic links exist only under Wine";
  }
  auto outside = make_temp_dir();
  touch(outside.path() / "keep.txt");
  touch(outside.path() / "locked.txt");
  ::SetFileAttributesW((outside.path() / "locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  auto holder = make_temp_dir();
  auto inside = holder.path() / "home";
  fs::create_directories(inside / "nested");
  ASSERT_TRUE(selftest::plant_unix_file_link(inside / "link.txt", outside.path() / "keep.txt"));
  ASSERT_TRUE(selftest::plant_unix_file_link(inside / "nested" / "locked.txt",
                                             outside.path() / "locked.txt"));
  auto removal = platform::remove_tree(inside);
  EXPECT_TRUE(present(outside.path() / "keep.txt"));
  EXPECT_TRUE(present(outside.path() / "locked.txt"));
  EXPECT_TRUE(is_read_only(outside.path() / "locked.txt"));
  // The links stay, so the home does too, and the removal says so.
  EXPECT_FALSE(removal);
  EXPECT_EQ(removal.left, inside);
  ::SetFileAttributesW((outside.path() / "locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  selftest::remove_with_unix_tools(inside);
}

TEST(TempDirWindows, RemovalDeletesReadOnlyFilesAndDirectories) {
  fs::path path;
  {
    auto dir = make_temp_dir();
    path = dir.path();
    fs::create_directory(path / "locked");
    const fs::path read_only[] = {path / "read-only.txt", path / "locked" / "inner.txt"};
    for (const auto& file : read_only) {
      touch(file);
    }
    for (const auto& file : read_only) {
      ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
      ASSERT_TRUE(is_read_only(file)) << file;
    }
    // Wine keeps no read-only attribute on directories, Windows does.
    ::SetFileAttributesW((path / "locked").c_str(), FILE_ATTRIBUTE_READONLY);
  }
  EXPECT_FALSE(present(path));
}

// With a trailing separator, the path still names the link, not the directory it points to.
TEST(RemoveTreeWindows, RemovesALinkGivenAsTheRootButNotItsTarget) {
  auto outside = make_temp_dir();
  touch(outside.path() / "keep.txt");
  auto holder = make_temp_dir();
  for (bool trailing_separator : {false, true}) {
    auto link = holder.path() / (trailing_separator ? "link-with-separator" : "link");
    ASSERT_TRUE(selftest::plant_directory_link(link, outside.path()));
    auto removal = platform::remove_tree(trailing_separator ? link / "" : link);
    EXPECT_TRUE(present(outside.path() / "keep.txt")) << link;
    if (selftest::under_wine()) {
      // Wine cannot delete a Unix symbolic link to a directory, and the removal says so.
      EXPECT_FALSE(removal) << link;
      EXPECT_EQ(removal.left, link);
      selftest::remove_with_unix_tools(link);
    } else {
      EXPECT_TRUE(removal) << link << ": " << removal.error.message();
      EXPECT_FALSE(present(link)) << link;
    }
  }
}

}  // namespace
