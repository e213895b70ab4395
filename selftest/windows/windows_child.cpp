// A child for the Windows process runner tests, whose first argument picks what it reports or
// does; it ends by ExitProcess, since a crash under Wine would start Wine's debugger.
#include "windows/win32.hpp"

#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

// Longest time a mode that waits to be killed keeps running, should nobody kill it.
constexpr DWORD longest_sleep_milliseconds = 60'000;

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

void write_out(std::string_view text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// Length-prefixed, so empty arguments and arguments holding line breaks stay unambiguous.
UINT print_args(int argc, wchar_t** argv) {
  for (int i = 2; i < argc; ++i) {
    auto text = utf8(argv[i]);
    write_out(std::to_string(text.size()) + ":" + text + "\n");
  }
  return 0;
}

UINT print_env(int argc, wchar_t** argv) {
  for (int i = 2; i < argc; ++i) {
    std::wstring value(32767, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(argv[i], value.data(), 32767);
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      write_out(utf8(argv[i]) + " unset\n");
    } else {
      value.resize(length);
      write_out(utf8(argv[i]) + "=" + utf8(value) + "\n");
    }
  }
  return 0;
}

// Lists every entry of the environment block whose name is `name` in any case, in block order.
UINT print_env_entries(const wchar_t* name) {
  std::wstring_view wanted(name);
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::wstring_view text(entry);
    auto entry_name = text.substr(0, text.find(L'=', 1));
    if (::CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()),
                               wanted.data(), static_cast<int>(wanted.size()),
                               TRUE) == CSTR_EQUAL) {
      write_out(utf8(text) + "\n");
    }
  }
  ::FreeEnvironmentStringsW(block);
  return 0;
}

// Writes `mebibytes` MiB to standard error, then one line to standard output.
UINT flood(const wchar_t* mebibytes) {
  std::string block(1024 * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<char>('a' + i % 26);
  }
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  for (unsigned long i = std::wcstoul(mebibytes, nullptr, 10); i > 0; --i) {
    for (std::string_view rest = block; !rest.empty();) {
      DWORD written = 0;
      if (!::WriteFile(error, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) {
        return 1;
      }
      rest.remove_prefix(written);
    }
  }
  write_out("flooded\n");
  return 0;
}

// Creates `started`, then waits until `release` exists; the cap keeps a broken runner from
// hanging the test.
UINT wait_for_release(const wchar_t* started, const wchar_t* release) {
  ::CloseHandle(::CreateFileW(started, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  for (DWORD waited = 0; ::GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; waited += 5) {
    if (waited > longest_sleep_milliseconds) {
      write_out("gave up\n");
      return 3;
    }
    ::Sleep(5);
  }
  write_out("released\n");
  return 0;
}

// Starts this program again in mode "sleep", sharing this process's standard output.
UINT start_sleeper() {
  wchar_t program[MAX_PATH];
  ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command_line = L"\"" + std::wstring(program) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return 3;
  }
  write_out(std::to_string(started.dwProcessId) + "\n");
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return 0;
}

UINT run(int argc, wchar_t** argv) {
  std::wstring_view mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    return print_args(argc, argv);
  }
  if (mode == L"env") {
    return print_env(argc, argv);
  }
  if (mode == L"env-entries" && argc > 2) {
    return print_env_entries(argv[2]);
  }
  if (mode == L"flood" && argc > 2) {
    return flood(argv[2]);
  }
  if (mode == L"wait" && argc > 3) {
    return wait_for_release(argv[2], argv[3]);
  }
  if (mode == L"exit" && argc > 2) {
    return static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0));
  }
  if (mode == L"sleep") {
    ::Sleep(longest_sleep_milliseconds);
    return 4;
  }
  if (mode == L"leave-sleeper") {
    return start_sleeper();
  }
  if (mode == L"sleep-with-sleeper") {
    UINT status = start_sleeper();
    ::Sleep(longest_sleep_milliseconds);
    return status == 0 ? 4 : status;
  }
  write_out("windows_child: unknown mode\n");
  return 100;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::ExitProcess(run(argc, argv));
}
