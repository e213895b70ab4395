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

// Whether `error` holds an error number of the system, whichever category carries it.
inline bool is_system_error(const std::error_code& error) noexcept {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

}  // namespace platform::posix
