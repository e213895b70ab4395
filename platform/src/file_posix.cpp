#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"
#include "posix/unique_fd.hpp"

namespace platform {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::error_code read_file(const std::filesystem::path& path, ByteBuffer& bytes) {
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return last_error();
  }
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    ssize_t count = ::read(fd.get(), bytes.reserve_tail(chunk), chunk);
    if (count > 0) {
      bytes.commit(static_cast<std::size_t>(count));
    } else if (count == 0) {
      return {};
    } else if (errno != EINTR) {
      return last_error();
    }
  }
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    return last_error();
  }
  while (!bytes.empty()) {
    ssize_t count = ::write(fd.get(), bytes.data(), bytes.size());
    if (count < 0 && errno != EINTR) {
      return last_error();
    }
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
  }
  // A failed close can be the first sign of a lost write.
  if (::close(fd.release()) != 0) {
    return last_error();
  }
  return {};
}

}  // namespace platform
