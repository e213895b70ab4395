/*
 * Checks build_environment_block, which merges additions into an inherited Windows environment
 * block of NUL-ended name=value entries closed by an empty entry. Additions replace entries whose
 * names match in any case, and the result is sorted ignoring case. Names or values that would
 * break the block are refused. entries_of splits a result back into its entries, and fails the
 * test if the layout is wrong.
 */
#include "windows/environment_block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using platform::windows::build_environment_block;
using platform::windows::EnvironmentAdditions;
using namespace std::string_view_literals;

// The entries of a block, which must end with an empty entry right at its end.
std::vector<std::wstring> entries_of(const std::wstring& block) {
  std::vector<std::wstring> entries;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = block.find(L'\0', at);
    EXPECT_NE(end, std::wstring::npos) << "an entry lacks its NUL";
    // An empty entry, or a missing NUL, ends the walk, and its NUL must be the block's last
    // character. Example: "A=1\0\0" has size 5; entry A=1 ends at 3, the empty one is found at 4,
    // and 4 + 1 == 5.
    if (end == std::wstring::npos || end == at) {
      EXPECT_EQ(end + 1, block.size()) << "the block goes on after its empty entry";
      return entries;
    }
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
}

std::wstring block_of(std::wstring_view entries) {
  // The sv literal's content already ends with the last entry's NUL. One more NUL adds the empty
  // closing entry.
  return std::wstring(entries) + L'\0';
}

TEST(EnvironmentBlock, AdditionsReplaceIgnoringCaseAndAllIsSortedIgnoringCase) {
  // The =C: entry sorts first and is kept. Path takes the addition's spelling PATH. LOWER with an
  // empty value stays as LOWER= and is not removed.
  auto inherited = block_of(L"=C:=C:\\dir\0Path=C:\\bin\0alpha=1\0Zeta=2\0lower=x\0"sv);
  EnvironmentAdditions additions = {{L"PATH", L"D:\\tools"}, {L"beta", L"3"}, {L"LOWER", L""}};
  std::wstring block;
  ASSERT_FALSE(build_environment_block(inherited.c_str(), additions, block));
  EXPECT_EQ(entries_of(block),
            (std::vector<std::wstring>{L"=C:=C:\\dir", L"alpha=1", L"beta=3", L"LOWER=",
                                       L"PATH=D:\\tools", L"Zeta=2"}));
}

TEST(EnvironmentBlock, ALaterAdditionWinsOverAnEarlierOneInAnotherCase) {
  EnvironmentAdditions additions = {{L"Name", L"first"}, {L"NAME", L"second"}};
  std::wstring block;
  // "\0" is an empty inherited block. The later addition supplies both the value and the case of
  // the name.
  ASSERT_FALSE(build_environment_block(L"\0", additions, block));
  EXPECT_EQ(entries_of(block), std::vector<std::wstring>{L"NAME=second"});
}

TEST(EnvironmentBlock, AnEmptyEnvironmentIsTwoNuls) {
  std::wstring block;
  ASSERT_FALSE(build_environment_block(L"\0", {}, block));
  // No entries, then the empty entry's NUL plus the extra one: two NULs in all.
  EXPECT_EQ(block, std::wstring(2, L'\0'));
}

TEST(EnvironmentBlock, RefusesAdditionsThatWouldCorruptTheBlock) {
  // Refused: an empty name; names holding '=', even at the start as in the inherited =C: entries;
  // and NULs in a name or a value.
  const EnvironmentAdditions refused[] = {
      {{L"", L"value"}},
      {{L"A=B", L"value"}},
      {{L"=C:", L"C:\\"}},
      {{std::wstring(L"A\0B", 3), L"value"}},
      {{L"NAME", std::wstring(L"a\0b", 3)}},
  };
  for (const auto& additions : refused) {
    std::wstring block;
    EXPECT_EQ(build_environment_block(L"\0", additions, block), std::errc::invalid_argument)
        << "name: " << additions.front().first;
  }
}

}  // namespace
