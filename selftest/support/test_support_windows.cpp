/*
 * Windows forms of the process and environment checks through kernel32: OpenProcess for
 * SYNCHRONIZE and a wait tell whether a process has ended, the wide environment API reads and sets
 * variables, and Win32 codes mark not found. UTF-8 and UTF-16 are converted by the platform
 * layer's text helpers.
 */
#include <string>

#include "test_support.hpp"
#include "windows/wide_text.hpp"
#include "windows/win32.hpp"

namespace selftest {
namespace {

std::wstring wide(const char* text) {
  std::wstring converted;
  platform::windows::to_wide(text, converted);
  return converted;
}

}  // namespace

bool process_is_gone(long id) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    // ERROR_INVALID_PARAMETER means no process has this id; any other failure, such as denied
    // access, counts as not gone.
    return ::GetLastError() == ERROR_INVALID_PARAMETER;
  }
  // A zero timeout only polls whether the process object is signalled.
  bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

bool process_ends(long id) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    return ::GetLastError() == ERROR_INVALID_PARAMETER;
  }
  // 10'000 ms is the ten seconds the header names.
  bool ended = ::WaitForSingleObject(process, 10'000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

std::optional<std::string> env_value(const char* name) {
  // 32767 characters is the largest variable; the error is cleared so an existing empty variable
  // is not read as missing.
  std::wstring value(32767, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  DWORD length = ::GetEnvironmentVariableW(wide(name).c_str(), value.data(), 32767);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    return std::nullopt;
  }
  value.resize(length);
  return platform::windows::to_utf8(value);
}

void set_env(const char* name, const char* value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), value == nullptr ? nullptr : wide(value).c_str());
}

// The first one that GetTempPathW reads.
const char* temp_root_variable() {
  return "TMP";
}

bool is_not_found(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND);
}

}  // namespace selftest
