#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::windows {

using EnvironmentAdditions = std::vector<std::pair<std::wstring, std::wstring>>;

// The child's block: `inherited` (as GetEnvironmentStringsW gives it, hidden "=C:" entries
// kept) with `additions`, each replacing any variable whose name differs only in case, sorted
// by name ignoring case as Windows requires; an addition with an empty name, an '=' in its
// name or a NUL is std::errc::invalid_argument.
std::error_code build_environment_block(const wchar_t* inherited,
                                        const EnvironmentAdditions& additions, std::wstring& block);

}  // namespace platform::windows
