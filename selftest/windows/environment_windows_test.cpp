/*
 * Checks that read_env gives a variable's UTF-16 value as UTF-8. It gives nothing when the
 * variable is unset or holds an unpaired surrogate, which has no UTF-8 form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/environment.hpp"
#include "test_support.hpp"
#include "windows/win32.hpp"

namespace {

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
    selftest::ScopedEnv restored("LIVE_SUITE_READ_ENV", nullptr);
    ::SetEnvironmentVariableW(L"LIVE_SUITE_READ_ENV", row.value);
    EXPECT_EQ(platform::read_env("LIVE_SUITE_READ_ENV"), row.expected)
        << "value: " << (row.value == nullptr ? L"(unset)" : row.value);
  }
}

}  // namespace
