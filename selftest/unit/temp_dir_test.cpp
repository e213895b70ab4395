#include "platform/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

platform::TempDir make_temp_dir(const char* prefix = "temp-dir-test-") {
  platform::TempDir dir;
  auto error = platform::TempDir::create(prefix, dir);
  EXPECT_FALSE(error) << error.message();
  return dir;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points TMPDIR at `dir` for one test and restores the earlier value after it.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const fs::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) {
      old_ = old;
    }
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(TempDir, DefaultConstructedIsEmpty) {
  platform::TempDir dir;
  EXPECT_TRUE(dir.path().empty());
}

TEST(TempDir, IsCreatedEmptyAndPrivate) {
  auto dir = make_temp_dir("private-");
  ASSERT_TRUE(fs::is_directory(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(dir.path().filename().string().rfind("private-", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(TempDir, IsCreatedInsideTmpdirWhenSet) {
  auto outer = make_temp_dir();
  ScopedTmpdir tmpdir(outer.path());
  auto inner = make_temp_dir();
  EXPECT_EQ(inner.path().parent_path(), outer.path());
}

TEST(TempDir, FallsBackToTmpWhenTmpdirIsEmpty) {
  ScopedTmpdir tmpdir("");
  auto dir = make_temp_dir();
  EXPECT_EQ(dir.path().parent_path(), fs::path("/tmp"));
}

TEST(TempDir, CreationInAMissingTmpdirIsAnError) {
  auto outer = make_temp_dir();
  ScopedTmpdir tmpdir(outer.path() / "absent");
  platform::TempDir dir;
  auto error = platform::TempDir::create("missing-", dir);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  EXPECT_TRUE(dir.path().empty());
}

TEST(TempDir, NamesAreUnique) {
  constexpr int count = 50;
  std::vector<platform::TempDir> dirs(count);
  std::set<fs::path> paths;
  for (auto& dir : dirs) {
    dir = make_temp_dir("same-prefix-");
    paths.insert(dir.path());
  }
  EXPECT_EQ(paths.size(), std::size_t{count});
}

TEST(TempDir, DestructionRemovesNestedContents) {
  fs::path path;
  {
    auto dir = make_temp_dir();
    path = dir.path();
    fs::create_directories(path / "a/b/c");
    write_text(path / "top.txt", "top");
    write_text(path / "a/b/c/deep.txt", "deep");
    fs::create_directory(path / "empty");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

// Once the target has removed the tree, a directory made again at the same path must
// survive the moved-from source: removal belongs to one owner only.
TEST(TempDir, MoveHandsOverTheDirectoryAndRemovesItOnce) {
  auto source = make_temp_dir();
  auto path = source.path();
  {
    platform::TempDir target(std::move(source));
    EXPECT_TRUE(source.path().empty());
    EXPECT_EQ(target.path(), path);
    EXPECT_TRUE(fs::is_directory(path));
  }
  EXPECT_FALSE(fs::exists(path));
  fs::create_directory(path);
  source = platform::TempDir();
  EXPECT_TRUE(fs::is_directory(path));
  fs::remove(path);
}

TEST(TempDir, MoveAssignmentRemovesTheDirectoryItOwnedBefore) {
  auto first = make_temp_dir();
  auto second = make_temp_dir();
  auto first_path = first.path();
  auto second_path = second.path();
  first = std::move(second);
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::is_directory(second_path));
  EXPECT_EQ(first.path(), second_path);
  EXPECT_TRUE(second.path().empty());
}

TEST(TempDir, RemovalDoesNotFollowPlantedLinks) {
  auto outside = make_temp_dir("outside-");
  write_text(outside.path() / "keep.txt", "keep");
  fs::path inside_path;
  {
    auto inside = make_temp_dir("inside-");
    inside_path = inside.path();
    fs::create_directory_symlink(outside.path(), inside_path / "dir-link");
    fs::create_symlink(outside.path() / "keep.txt", inside_path / "file-link");
    fs::create_directory(inside_path / "sub");
    fs::create_directory_symlink(outside.path(), inside_path / "sub/nested-link");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside_path)));
  EXPECT_EQ(read_text(outside.path() / "keep.txt"), "keep");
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
      fs::permissions(path / "locked/inner", mode);
      fs::permissions(path / "locked", mode);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << static_cast<int>(mode);
  }
}

TEST(RemoveTree, TakesAPathEndingInASeparator) {
  auto dir = make_temp_dir();
  fs::create_directories(dir.path() / "x/sub");
  std::ofstream(dir.path() / "x/sub/f") << "f";
  platform::remove_tree(dir.path().string() + "/x/");
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(RemoveTree, IgnoresAMissingPath) {
  auto dir = make_temp_dir();
  platform::remove_tree(dir.path() / "absent");
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

}  // namespace
