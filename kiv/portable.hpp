#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Treats the bytes as UTF-8 so non-ASCII names survive on Windows, where narrow paths use the ANSI
// code page.
std::filesystem::path path_from_utf8(std::string_view text);

std::string utf8_of(const std::filesystem::path& path);

// Returns the exact bytes of a regular file, or nothing when it cannot be read completely.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Returns the variable as a path, or nothing when it is unset or empty.
std::optional<std::filesystem::path> env_path(const char* name);

// Keeps output byte-identical across platforms by disabling Windows newline translation.
void use_binary_stdio();

}  // namespace kiv
