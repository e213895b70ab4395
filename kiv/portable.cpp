/*
 * Platform helpers: byte-for-byte conversions between UTF-8 text and paths, a whole-file read that
 * turns any failure into an empty result, environment lookups returned as paths, and binary stdio.
 * The _WIN32 branch reads the wide environment and calls _setmode; the other branch reads the
 * narrow environment as UTF-8 and leaves stdio untouched.
 */
#include "portable.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace kiv {

std::filesystem::path path_from_utf8(std::string_view text) {
  // Each byte is reinterpreted as char8_t without checking that it is valid UTF-8.
  std::u8string utf8(text.size(), u8'\0');
  std::transform(text.begin(), text.end(), utf8.begin(),
                 [](char c) { return static_cast<char8_t>(c); });
  return std::filesystem::path(utf8);
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  std::string text(utf8.size(), '\0');
  std::transform(utf8.begin(), utf8.end(), text.begin(),
                 [](char8_t c) { return static_cast<char>(c); });
  return text;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code error;
  // Rejects directories before opening, so a directory never comes back as file contents; a status
  // error is ignored and the open is tried.
  if (std::filesystem::is_directory(path, error)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // Some standard libraries report read failures by throwing from the stream buffer.
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

#ifdef _WIN32

std::optional<std::filesystem::path> env_path(const char* name) {
  // The wide environment is the only one that is lossless for non-ASCII home directories.
  const std::wstring wide_name(name, name + std::strlen(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr || *value == L'\0') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

void use_binary_stdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

#else

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // An empty value is treated like an unset variable.
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return path_from_utf8(value);
}

void use_binary_stdio() {}

#endif

}  // namespace kiv
