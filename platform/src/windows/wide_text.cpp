/*
 * Converts text between UTF-8 and UTF-16 with the Windows conversion functions, each in two calls:
 * one with no buffer to learn the length, one to fill a buffer of that length. With the error
 * flags set, invalid input fails instead of becoming a replacement character.
 */
#include "windows/wide_text.hpp"

#include "windows/win32.hpp"

#include <climits>

#include "windows/error.hpp"

namespace platform::windows {

std::error_code to_wide(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) {
    return {};
  }
  // The Win32 calls take an int length, so longer text is refused before the cast.
  if (text.size() > INT_MAX) {
    return std::make_error_code(std::errc::value_too_large);
  }
  auto size = static_cast<int>(text.size());
  // A null buffer makes the call return the needed count; zero means invalid UTF-8 or another
  // failure.
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length == 0) {
    return last_error();
  }
  wide.resize(static_cast<std::size_t>(length));
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                            length) == 0) {
    return last_error();
  }
  return {};
}

// Empty input gives an empty string without calling Windows; any failure is reported only as
// nullopt.
std::optional<std::string> to_utf8(std::wstring_view wide) {
  if (wide.empty()) {
    return std::string();
  }
  if (wide.size() > INT_MAX) {
    return std::nullopt;
  }
  auto size = static_cast<int>(wide.size());
  int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0,
                                     nullptr, nullptr);
  if (length == 0) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), length,
                            nullptr, nullptr) == 0) {
    return std::nullopt;
  }
  return text;
}

}  // namespace platform::windows
