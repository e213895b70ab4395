/*
 * Reads and writes whole files through Win32 handles. A read refuses anything but a disk file and
 * stops at the shared size limit. A write replaces the file and reports a failed close.
 */
#include <algorithm>
#include <cstdint>

#include "platform/file.hpp"
#include "windows/error.hpp"
#include "windows/unique_handle.hpp"
#include "windows/win32.hpp"

namespace platform {

using windows::last_error;
using windows::UniqueHandle;

// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open, so reading one fails.
std::error_code read_file(const std::filesystem::path& path, ByteBuffer& bytes) {
  // Other processes may keep writing to or deleting the file while it is read, so the size checked
  // next can change.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return last_error();
  }
  // A named pipe or a device would read without end.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return file_errc::not_regular_file;
  }
  LARGE_INTEGER size{};
  // A failed size query is not an error; the check inside the loop still bounds the read.
  if (::GetFileSizeEx(file.get(), &size) &&
      static_cast<std::uint64_t>(size.QuadPart) > largest_file_read) {
    return file_errc::too_large;
  }
  constexpr DWORD chunk = 64 * 1024;
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(file.get(), bytes.reserve_tail(chunk), chunk, &count, nullptr)) {
      return last_error();
    }
    // A successful read of zero bytes marks the end of the file.
    if (count == 0) {
      return {};
    }
    bytes.commit(count);
    // Checked after each chunk, since the file may grow past its size at open.
    if (bytes.size() > largest_file_read) {
      return file_errc::too_large;
    }
  }
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_ALWAYS truncates an existing file; meanwhile others may only read it.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return last_error();
  }
  // WriteFile takes a DWORD count, so data goes out in pieces of at most 1 GiB; 3.5 GiB takes four
  // calls.
  constexpr std::size_t largest_write = 1 << 30;
  while (!bytes.empty()) {
    auto size = static_cast<DWORD>(std::min(bytes.size(), largest_write));
    DWORD count = 0;
    if (!::WriteFile(file.get(), bytes.data(), size, &count, nullptr)) {
      return last_error();
    }
    // A partial write advances only by what was written, and the rest is sent again.
    bytes.remove_prefix(count);
  }
  // A failed close can be the first sign of a lost write.
  if (!::CloseHandle(file.release())) {
    return last_error();
  }
  return {};
}

}  // namespace platform
