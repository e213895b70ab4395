// Ends by ExitProcess, since a crash under Wine would start Wine's debugger.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string_view>

#include "test_child.hpp"
#include "windows/win32.hpp"

namespace test_child {
namespace {

// Converts in two passes: the first call, given no buffer, returns the byte count, and the second
// fills a string of exactly that size. Empty input returns early because the API treats a zero
// length as an error.
std::string utf8(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  int size = static_cast<int>(wide.size());
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// The reverse conversion, by the same two-pass scheme and the same early return.
std::wstring wide(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  int size = static_cast<int>(text.size());
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, converted.data(), length);
  return converted;
}

// Lists every entry of the environment block whose name is `name` in any case, in block order.
int print_env_entries(const std::string& name) {
  std::wstring wanted = wide(name);
  wchar_t* block = ::GetEnvironmentStringsW();
  // The block is a run of NUL-terminated NAME=VALUE strings ended by an empty one; each step moves
  // past one string and its terminator.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::wstring_view text(entry);
    // The search for '=' starts at 1, so a name that itself begins with '=' keeps that sign; an
    // entry with no '=' is all name.
    auto entry_name = text.substr(0, text.find(L'=', 1));
    // Ordinal comparison ignoring case, so every entry whose name differs only in case is printed.
    if (::CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()),
                               wanted.data(), static_cast<int>(wanted.size()),
                               TRUE) == CSTR_EQUAL) {
      std::string line = utf8(text) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
  ::FreeEnvironmentStringsW(block);
  return 0;
}

}  // namespace

long own_process_id() {
  return static_cast<long>(::GetCurrentProcessId());
}

std::optional<std::string> env_value(const std::string& name) {
  // 32767 characters is the most a variable can hold, so one call is enough.
  std::wstring value(32767, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  DWORD length = ::GetEnvironmentVariableW(wide(name).c_str(), value.data(), 32767);
  // The error was cleared first, so an existing but empty variable, which also gives length 0, is
  // not taken as missing.
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    return std::nullopt;
  }
  value.resize(length);
  return utf8(value);
}

// The arguments hold no quotes: they are modes and paths.
bool start_again(const std::vector<std::string>& args) {
  wchar_t program[MAX_PATH];
  ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  // Each part is quoted so that paths with spaces stay one argument.
  std::wstring command_line = L"\"" + std::wstring(program) + L"\"";
  for (const auto& arg : args) {
    command_line += L" \"" + wide(arg) + L"\"";
  }
  std::fflush(nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With inheritance on in the call below, the child holds this process's own streams open, which
  // the holder modes rely on.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  // Both handles are closed at once: the child is not waited for and runs on alone.
  return true;
}

std::optional<int> run_system_mode(const std::vector<std::string>& args) {
  if (args[0] == "env-entries" && args.size() > 1) {
    return print_env_entries(args[1]);
  }
  return std::nullopt;
}

}  // namespace test_child

// The wide entry point gives the arguments as UTF-16, converted here to the UTF-8 that run
// expects.
int wmain(int argc, wchar_t** argv) {
  // Bytes pass unchanged: no line end becomes CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(test_child::utf8(argv[i]));
  }
  int code = test_child::run(args);
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}
