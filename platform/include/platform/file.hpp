#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/byte_buffer.hpp"

namespace platform {

// The most a whole-file read takes: far more than any golden or context file, far less than
// what would exhaust memory.
inline constexpr std::size_t largest_file_read = 64 * 1024 * 1024;

// Why a file was not read, where the system has no error of its own.
enum class file_errc {
  not_regular_file = 1,  // a FIFO, a device, a socket or a directory
  too_large,             // more than largest_file_read bytes
};

const std::error_category& file_category() noexcept;
std::error_code make_error_code(file_errc error) noexcept;

// Reads the whole file at `path` as bytes. Links are followed; what they lead to must be a
// regular file of at most largest_file_read bytes, so a read never blocks on a FIFO or reads a
// device without end.
std::error_code read_file(const std::filesystem::path& path, ByteBuffer& bytes);

// Reads the whole file at `path` as read_file does; its bytes must be valid UTF-8.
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

template <>
struct std::is_error_code_enum<platform::file_errc> : std::true_type {};
