/*
 * Tests the platform layer's file functions in a fresh temporary directory per test: missing files
 * and directories, byte-exact round trips, truncation, UTF-8 checks, directory creation and
 * existence. Results are checked through std::filesystem or shared helpers where possible, not
 * only through the functions under test. ByteBuffer is tested apart for keeping its bytes through
 * growth and moves.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

class FileTest : public testing::Test {
 protected:
  // Made in SetUp, so ASSERT can stop the test when no directory is made.
  void SetUp() override {
    auto error = platform::TempDir::create("file-test-", dir_);
    ASSERT_FALSE(error) << error.message();
  }

  fs::path path(const char* name) const { return dir_.path() / name; }
  const fs::path& dir() const { return dir_.path(); }

  // A failed read is recorded and still yields the buffer's contents, so the caller's comparison
  // fails too.
  std::string read_bytes(const fs::path& file) {
    platform::ByteBuffer bytes;
    auto error = platform::read_file(file, bytes);
    EXPECT_FALSE(error) << error.message();
    return std::string(bytes.view());
  }

 private:
  platform::TempDir dir_;
};

TEST_F(FileTest, ReadOfAMissingFileIsNotFound) {
  platform::ByteBuffer bytes;
  auto error = platform::read_file(path("absent"), bytes);
  EXPECT_TRUE(selftest::is_not_found(error)) << error.message();
  // A failed read leaves the buffer empty.
  EXPECT_EQ(bytes.size(), 0u);
  std::string text;
  error = platform::read_utf8_file(path("absent"), text);
  EXPECT_TRUE(selftest::is_not_found(error)) << error.message();
}

TEST_F(FileTest, ReadOfADirectoryIsAnError) {
  fs::create_directory(path("sub"));
  platform::ByteBuffer bytes;
  // Only some error is required, since systems differ on which.
  EXPECT_TRUE(platform::read_file(path("sub"), bytes));
  EXPECT_EQ(bytes.size(), 0u);
}

// Larger than one read chunk, with every byte value, so no text handling can hide in reading,
// under a name that is no ASCII.
TEST_F(FileTest, WriteThenReadRoundTripsAllBytes) {
  std::string bytes;
  // 300 KiB, running through all 256 byte values in turn.
  for (int i = 0; i < 300 * 1024; ++i) {
    bytes.push_back(static_cast<char>(i % 256));
  }
  auto file = selftest::path_from_utf8("d\xC3\xA4t\xE2\x82\xAC \xF0\x9F\x98\x80.bin");
  ASSERT_FALSE(platform::write_file(dir() / file, bytes));
  EXPECT_EQ(read_bytes(dir() / file), bytes);
}

TEST_F(FileTest, WriteTruncatesAnExistingFile) {
  ASSERT_FALSE(platform::write_file(path("f"), "a much longer first content"));
  ASSERT_FALSE(platform::write_file(path("f"), "short"));
  EXPECT_EQ(read_bytes(path("f")), "short");
  // An empty write truncates too, down to zero bytes.
  ASSERT_FALSE(platform::write_file(path("f"), ""));
  EXPECT_EQ(fs::file_size(path("f")), 0u);
}

TEST_F(FileTest, WriteIntoAMissingDirectoryIsAnError) {
  auto error = platform::write_file(path("absent/f"), "x");
  EXPECT_TRUE(selftest::is_not_found(error)) << error.message();
}

TEST_F(FileTest, ReadUtf8GivesValidTextUnchanged) {
  // A byte-order mark and CR LF come back as they are: valid text is not normalized.
  const std::string content =
      "\xEF\xBB\xBF"
      "caf\xC3\xA9\r\n";
  ASSERT_FALSE(platform::write_file(path("ok"), content));
  std::string text;
  EXPECT_FALSE(platform::read_utf8_file(path("ok"), text));
  EXPECT_EQ(text, content);
}

TEST_F(FileTest, ReadUtf8RefusesInvalidBytes) {
  ASSERT_FALSE(platform::write_file(path("bad"), "0\xFF\n"));
  // Preset so the test sees that a refused read leaves the output alone.
  std::string text = "untouched";
  auto error = platform::read_utf8_file(path("bad"), text);
  EXPECT_EQ(error, platform::text_error::invalid_utf8);
  EXPECT_EQ(error.message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(text, "untouched");
}

TEST_F(FileTest, CreateDirectoriesMakesParentsAndAcceptsExisting) {
  EXPECT_FALSE(platform::create_directories(path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  EXPECT_FALSE(platform::create_directories(path("a/b/c")));
  ASSERT_FALSE(platform::write_file(path("plain"), "x"));
  // A component that is a plain file makes creation fail.
  EXPECT_TRUE(platform::create_directories(path("plain/sub")));
}

TEST_F(FileTest, ExistsTellsWhetherAnythingIsThere) {
  ASSERT_FALSE(platform::write_file(path("target"), "x"));
  fs::create_directory(path("sub"));
  EXPECT_TRUE(platform::exists(path("target")));
  EXPECT_TRUE(platform::exists(path("sub")));
  EXPECT_FALSE(platform::exists(path("absent")));
}

}  // namespace

TEST(ByteBuffer, KeepsItsBytesAcrossGrowthAndMove) {
  platform::ByteBuffer buffer;
  std::string expected;
  for (int round = 0; round < 50; ++round) {
    std::string chunk(1000 + round, static_cast<char>('a' + round % 26));
    // reserve_tail gives room and commit makes the bytes count; 50 rounds of 1000 to 1049 bytes
    // force repeated growth.
    std::copy(chunk.begin(), chunk.end(), buffer.reserve_tail(chunk.size()));
    buffer.commit(chunk.size());
    expected += chunk;
  }
  platform::ByteBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.view(), expected);
  // A moved-from buffer reads as empty.
  EXPECT_EQ(buffer.view(), "");  // NOLINT(bugprone-use-after-move): the sentinel is the point
}

// Past a few MiB the buffer changes how it holds its bytes; nothing may be lost on the way.
TEST(ByteBuffer, KeepsItsBytesWhenItGrowsLarge) {
  platform::ByteBuffer buffer;
  constexpr std::size_t step = 64 * 1024;
  // 12 MiB plus 123 bytes: 192 full steps, then a partial one of 123.
  constexpr std::size_t total = 12 * 1024 * 1024 + 123;
  std::size_t written = 0;
  while (written < total) {
    std::size_t count = std::min(step, total - written);
    char* tail = buffer.reserve_tail(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Modulo 251, a prime, so the pattern does not repeat on power-of-two boundaries.
      tail[i] = static_cast<char>((written + i) % 251);
    }
    buffer.commit(count);
    written += count;
  }
  platform::ByteBuffer moved;
  // Move assignment here, where the first test used move construction.
  moved = std::move(buffer);
  ASSERT_EQ(moved.size(), total);
  auto view = moved.view();
  // Samples every 4093rd byte, then checks the last byte apart.
  for (std::size_t i = 0; i < total; i += 4093) {
    ASSERT_EQ(static_cast<unsigned char>(view[i]), i % 251) << "at " << i;
  }
  EXPECT_EQ(static_cast<unsigned char>(view[total - 1]), (total - 1) % 251);
}
