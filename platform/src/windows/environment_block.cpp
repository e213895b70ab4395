/*
 * Builds a Unicode environment block for CreateProcessW from an inherited block plus additions.
 * The inherited block is split into entries, and each addition removes every entry with the same
 * name, ignoring case, before adding its own. The result is sorted by name, ignoring case, and
 * joined with NUL terminators and one extra NUL at the end.
 */
#include "windows/environment_block.hpp"

#include <algorithm>
#include <climits>
#include <string_view>

#include "windows/win32.hpp"

namespace platform::windows {
namespace {

// A hidden entry's name starts with its '=': "=C:=C:\dir" is named "=C:".
std::wstring_view name_of(std::wstring_view entry) {
  // Searching from index 1 keeps a leading '=' inside the name; an entry with no later '=' is all
  // name.
  return entry.substr(0, entry.find(L'=', 1));
}

int compare_ignoring_case(std::wstring_view a, std::wstring_view b) {
  // Clamping only guards the casts: no real name comes near INT_MAX characters.
  return ::CompareStringOrdinal(
      a.data(), static_cast<int>(std::min<std::size_t>(a.size(), INT_MAX)), b.data(),
      static_cast<int>(std::min<std::size_t>(b.size(), INT_MAX)), TRUE);
}

bool is_valid_addition(const std::wstring& name, const std::wstring& value) {
  // A '=' or NUL in a name, or a NUL in a value, would split the entry differently when it is read
  // back.
  return !name.empty() && name.find_first_of(std::wstring_view(L"=\0", 2)) == std::wstring::npos &&
         value.find(L'\0') == std::wstring::npos;
}

std::vector<std::wstring> split_block(const wchar_t* block) {
  std::vector<std::wstring> entries;
  // A null inherited block gives no entries; the block ends at its first empty entry.
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
    std::wstring_view text(entry);
    entries.emplace_back(text);
    entry += text.size() + 1;
  }
  return entries;
}

}  // namespace

std::error_code build_environment_block(const wchar_t* inherited,
                                        const EnvironmentAdditions& additions,
                                        std::wstring& block) {
  auto entries = split_block(inherited);
  for (const auto& addition : additions) {
    const std::wstring& name = addition.first;
    // Refused before block is cleared, so block is left as it was.
    if (!is_valid_addition(name, addition.second)) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    // A name repeated in additions ends with the later value, since the erase also removes the
    // earlier one's entry.
    std::erase_if(entries, [&name](const std::wstring& entry) {
      return compare_ignoring_case(name_of(entry), name) == CSTR_EQUAL;
    });
    entries.push_back(name + L'=' + addition.second);
  }
  // stable_sort keeps entries whose names compare equal in the order they arrived.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return compare_ignoring_case(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });
  block.clear();
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // The final empty entry ends the block; an empty block needs it twice.
  block += L'\0';
  if (entries.empty()) {
    block += L'\0';
  }
  return {};
}

}  // namespace platform::windows
