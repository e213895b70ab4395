/*
 * Reads environment variables and the computer name through the wide-character Win32 calls,
 * converting names to UTF-16 and results back to UTF-8; a name that does not convert, or is empty,
 * counts as unset.
 */
#include <string>

#include "platform/environment.hpp"
#include "windows/wide_text.hpp"
#include "windows/win32.hpp"

namespace platform {
namespace {

// The value as UTF-16, empty when unset; asked again when it grew between the two calls.
std::optional<std::wstring> read_wide_env(const std::wstring& name) {
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD length =
        ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::wstring();
    }
    // A length below the buffer's size is the value's length without its terminator; otherwise it
    // is the size needed, so the buffer grows and the call repeats. For a 100-character value, 64
    // slots return 101, then 101 slots return 100.
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

}  // namespace

std::optional<std::string> read_env(const char* name) {
  std::wstring wide_name;
  if (windows::to_wide(name, wide_name) || wide_name.empty()) {
    return std::nullopt;
  }
  auto value = read_wide_env(wide_name);
  if (!value) {
    return std::nullopt;
  }
  // A value that does not convert to UTF-8 yields no value.
  return windows::to_utf8(*value);
}

bool env_is_set(const char* name) {
  std::wstring wide_name;
  if (windows::to_wide(name, wide_name) || wide_name.empty()) {
    return false;
  }
  return read_wide_env(wide_name).has_value();
}

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &length)) {
    return {};
  }
  return windows::to_utf8(std::wstring_view(name, length)).value_or(std::string());
}

}  // namespace platform
