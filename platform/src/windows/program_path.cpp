#include "windows/program_path.hpp"

#include <filesystem>
#include <system_error>

#include "windows/win32.hpp"

namespace platform::windows {
namespace {

// A bare name is looked up on PATH alone, relative entries from the suite's own working
// directory, as on POSIX: CreateProcessW would look in the suite's folder and the current
// directory first. Not found, it stays as it is and the start fails.
std::wstring find_on_path(std::wstring program) {
  std::wstring path(32767, L'\0');
  DWORD length = ::GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) {
    return program;
  }
  path.resize(length);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = ::SearchPathW(path.c_str(), program.c_str(), L".exe",
                               static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (size == 0) {
      return program;
    }
    if (size < found.size()) {
      found.resize(size);
      return found;
    }
    found.resize(size);
  }
}

}  // namespace

// A relative path with a separator names a file below the suite's own working directory,
// whatever working directory the child gets.
std::wstring resolve_program(std::wstring program) {
  if (program.find_first_of(L"\\/") == std::wstring::npos) {
    return find_on_path(std::move(program));
  }
  std::filesystem::path path(std::move(program));
  std::error_code error;
  if (!path.is_absolute()) {
    auto absolute = std::filesystem::absolute(path, error);
    if (!error) {
      path = std::move(absolute);
    }
  }
  return path.make_preferred().wstring();
}

}  // namespace platform::windows
