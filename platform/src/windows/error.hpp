#pragma once

#include "windows/win32.hpp"

// After windows.h, which it builds on.
#include <winternl.h>

#include <system_error>

namespace platform::windows {

// The one conversion of Win32 error numbers into error codes.
inline std::error_code win32_error(DWORD code) noexcept {
  return {static_cast<int>(code), std::system_category()};
}

// An NTSTATUS as the Win32 error that it stands for.
inline std::error_code nt_error(NTSTATUS status) noexcept {
  return win32_error(::RtlNtStatusToDosError(status));
}

// The calling thread's last Win32 error.
inline std::error_code last_error() noexcept {
  return win32_error(::GetLastError());
}

}  // namespace platform::windows
