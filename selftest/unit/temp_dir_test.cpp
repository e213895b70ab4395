/*
 * Checks platform::TempDir, made through the make_temp_dir helper, and platform::remove_tree. A
 * default TempDir has an empty path, as a moved-from one does; a created one is an empty,
 * prefixed, uniquely named directory that goes with everything in it when its owner is destroyed.
 * Moves hand the directory over so that one object alone removes it, and move assignment removes
 * the directory the target held before. remove_tree accepts a path ending in a separator and
 * leaves things as they are for a missing one.
 */
#include "platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using selftest::make_temp_dir;
using selftest::write_text;

TEST(TempDir, DefaultConstructedIsEmpty) {
  platform::TempDir dir;
  EXPECT_TRUE(dir.path().empty());
}

TEST(TempDir, IsCreatedEmptyAndNamedByThePrefix) {
  auto dir = make_temp_dir("prefixed-");
  ASSERT_TRUE(fs::is_directory(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(dir.path().filename().string().rfind("prefixed-", 0), 0u);
}

TEST(TempDir, NamesAreUnique) {
  constexpr int count = 50;
  // Each starts empty and gets a directory by move assignment; all 50 exist at once, so the set
  // catches any repeated name.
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
  // Removed by target's destructor at the end of the block.
  EXPECT_FALSE(fs::exists(path));
  fs::create_directory(path);
  // Assigning over the moved-from source must leave the recreated directory alone.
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

TEST(RemoveTree, TakesAPathEndingInASeparator) {
  auto dir = make_temp_dir();
  fs::create_directories(dir.path() / "x/sub");
  write_text(dir.path() / "x/sub/f", "f");
  // Appending an empty path adds a trailing separator.
  platform::remove_tree(dir.path() / "x" / "");
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(RemoveTree, IgnoresAMissingPath) {
  auto dir = make_temp_dir();
  platform::remove_tree(dir.path() / "absent");
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

}  // namespace
