#pragma once

#include <cerrno>
#include <system_error>

namespace platform::posix {

// The one place where the system's error numbers become error codes.
inline std::error_code error_from(int number) noexcept {
  return {number, std::system_category()};
}

// The error of the call that just failed.
inline std::error_code last_error() noexcept {
  return error_from(errno);
}

}  // namespace platform::posix
