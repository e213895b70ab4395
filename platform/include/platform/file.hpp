#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/byte_buffer.hpp"

namespace platform {

// Reads the whole file at `path` as bytes.
std::error_code read_file(const std::filesystem::path& path, ByteBuffer& bytes);

// Reads the whole file at `path`; its bytes must be valid UTF-8.
std::error_code read_utf8_file(const std::filesystem::path& path, std::string& text);

// Creates or truncates the file at `path` and writes `bytes` as its whole content.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` with its missing parents; an existing directory is no error.
std::error_code create_directories(const std::filesystem::path& path);

// Whether anything exists at `path`, following links.
bool exists(const std::filesystem::path& path);

// The path as UTF-8 text, for messages and for files the tool reads.
std::string display(const std::filesystem::path& path);

}  // namespace platform
