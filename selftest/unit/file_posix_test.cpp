// Files where POSIX systems say more than others: links, and the error for a directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary directory as the fixture is built; path names an entry in it.
class FilePosix : public testing::Test {
 protected:
  fs::path path(const char* name) const { return dir_.path() / name; }

 private:
  platform::TempDir dir_ = selftest::make_temp_dir("file-test-");
};

TEST_F(FilePosix, ReadOfADirectoryIsADirectory) {
  fs::create_directory(path("sub"));
  platform::ByteBuffer bytes;
  // POSIX gives EISDIR exactly, where the portable test only asks for some error.
  EXPECT_EQ(platform::read_file(path("sub"), bytes), std::errc::is_a_directory);
}

TEST_F(FilePosix, ExistsFollowsLinks) {
  ASSERT_FALSE(platform::write_file(path("target"), "x"));
  fs::create_symlink(path("target"), path("good-link"));
  // A link to nothing: exists follows links, so this one reports false, unlike a check that stops
  // at the link itself.
  fs::create_symlink(path("absent"), path("dangling-link"));
  EXPECT_TRUE(platform::exists(path("target")));
  EXPECT_TRUE(platform::exists(path("good-link")));
  EXPECT_FALSE(platform::exists(path("dangling-link")));
  EXPECT_FALSE(platform::exists(path("absent")));
}

}  // namespace
