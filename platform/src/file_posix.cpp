#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file.hpp"
#include "posix/error.hpp"
#include "posix/unique_fd.hpp"

namespace platform {
namespace {}  // namespace

std::error_code read_file(const std::filesystem::path& path, ByteBuffer& bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    return posix::last_error();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return posix::last_error();
  }
  if (S_ISDIR(info.st_mode)) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  if (!S_ISREG(info.st_mode)) {
    return file_errc::not_regular_file;
  }
  if (static_cast<std::uint64_t>(info.st_size) > largest_file_read) {
    return file_errc::too_large;
  }
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    ssize_t count = ::read(fd.get(), bytes.reserve_tail(chunk), chunk);
    if (count > 0) {
      bytes.commit(static_cast<std::size_t>(count));
      // The file may grow while it is read.
      if (bytes.size() > largest_file_read) {
        return file_errc::too_large;
      }
    } else if (count == 0) {
      return {};
    } else if (errno != EINTR) {
      return posix::last_error();
    }
  }
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    return posix::last_error();
  }
  while (!bytes.empty()) {
    ssize_t count = ::write(fd.get(), bytes.data(), bytes.size());
    if (count < 0 && errno != EINTR) {
      return posix::last_error();
    }
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
  }
  // A failed close can be the first sign of a lost write.
  if (::close(fd.release()) != 0) {
    return posix::last_error();
  }
  return {};
}

}  // namespace platform
