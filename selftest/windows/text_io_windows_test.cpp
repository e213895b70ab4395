/*
 * Windows checks of read_env and of the byte file functions. Values that are not valid UTF-16 read
 * as nothing. A file under a non-ASCII name reads back every byte written, and a later shorter
 * write shortens it. Reading a directory or a missing file fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "windows_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using windows_test::ScopedEnv;

TEST(ReadEnvWindows, GivesUtf8OrNothingForValuesThatAreNotUnicode) {
  struct Row {
    const wchar_t* value;  // null: unset
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {L"plain", "plain"},
      {L"", ""},
      {L"\u00e4\u20ac \U0001F600", "\xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {L"lone \xD800 high", std::nullopt},
      {L"lone \xDC00 low", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& row : rows) {
    ScopedEnv variable(L"LIVE_SUITE_READ_ENV", row.value);
    EXPECT_EQ(platform::read_env("LIVE_SUITE_READ_ENV"), row.expected)
        << "value: " << (row.value == nullptr ? L"(unset)" : row.value);
  }
}

TEST(FileWindows, WritesAndReadsBackAllBytesUnderAUnicodeName) {
  auto dir = windows_test::make_temp_dir();
  auto path = dir.path() / fs::path(u8"d\u00e4t\u20ac \U0001F600.bin");
  std::string bytes;
  // That is 196615 bytes, not a multiple of 65536. Since 7 and 256 share no factor, i * 7 % 256
  // runs through every byte value, NUL included.
  for (int i = 0; i < 3 * 65536 + 7; ++i) {
    bytes += static_cast<char>(i * 7 % 256);
  }
  ASSERT_FALSE(platform::write_file(path, bytes));
  platform::ByteBuffer read;
  ASSERT_FALSE(platform::read_file(path, read));
  EXPECT_TRUE(read.view() == bytes);
  // Rewriting with 5 bytes must shorten the file, not just overwrite the start of the old content.
  ASSERT_FALSE(platform::write_file(path, "short"));
  platform::ByteBuffer truncated;
  ASSERT_FALSE(platform::read_file(path, truncated));
  EXPECT_EQ(truncated.view(), "short");
}

TEST(FileWindows, ReadingADirectoryOrAMissingFileFails) {
  auto dir = windows_test::make_temp_dir();
  platform::ByteBuffer bytes;
  // Reading a directory must fail, though its error code is not checked.
  EXPECT_TRUE(platform::read_file(dir.path(), bytes));
  EXPECT_EQ(platform::read_file(dir.path() / "absent", bytes), windows_test::file_not_found());
  // After two failed reads, the buffer still holds nothing.
  EXPECT_EQ(bytes.size(), 0u);
}

}  // namespace
