#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::windows {

// Converts UTF-8 to UTF-16; invalid UTF-8 is an error, not a replacement character.
std::error_code to_wide(std::string_view text, std::wstring& wide);

// Converts UTF-16 to UTF-8; empty when `wide` holds a lone surrogate.
std::optional<std::string> to_utf8(std::wstring_view wide);

}  // namespace platform::windows
