/*
 * Plants links and removes trees for the Windows tests, using the build machine's tools when
 * running under Wine. A directory link is first tried as a junction: an empty directory whose
 * mount-point reparse data is then written into it. Failing that, under Wine a Unix symlink is
 * made by launching the host's ln through its Z: path, with host paths found through Wine's export
 * looked up at run time. Since Wine does not wait for a host program, each caller polls for the
 * program's effect.
 */
#include "windows_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "windows/win32.hpp"

// After windows.h, which it builds on.
#include <winioctl.h>

namespace selftest {
namespace fs = std::filesystem;

namespace {

// The reparse data of a junction; the SDK declares it only in driver headers.
struct MountPointReparseBuffer {
  // tag, data_length and reserved form the 8-byte reparse header; the four offsets and lengths
  // follow, then the names at byte 16.
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};

bool make_junction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) {
    return false;
  }
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  std::wstring substitute = L"\\??\\" + target.wstring();
  std::wstring print = target.wstring();
  // Both names are stored with their NUL terminators, hence +2: a target C:\t gives a substitute
  // of 8 characters and a print name of 4, so (8+4+2)*2 = 28 bytes.
  auto names_size = (substitute.size() + print.size() + 2) * sizeof(wchar_t);
  std::vector<unsigned char> data(sizeof(MountPointReparseBuffer) + names_size);
  auto* header = reinterpret_cast<MountPointReparseBuffer*>(data.data());
  header->tag = IO_REPARSE_TAG_MOUNT_POINT;
  // data_length counts all bytes after the 8-byte header.
  header->data_length = static_cast<WORD>(data.size() - 8);
  // substitute_offset stays 0 from the zeroed vector: the substitute comes first.
  header->substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // The print name starts after the substitute and its terminator: 16 + 2 = 18 in the example.
  header->print_offset = static_cast<WORD>(header->substitute_length + sizeof(wchar_t));
  header->print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  auto* names = data.data() + sizeof(MountPointReparseBuffer);
  // print_offset bytes copy the substitute with its terminator; the next copy brings the print
  // name with its own.
  std::copy_n(reinterpret_cast<const unsigned char*>(substitute.c_str()), header->print_offset,
              names);
  std::copy_n(reinterpret_cast<const unsigned char*>(print.c_str()),
              header->print_length + sizeof(wchar_t), names + header->print_offset);
  DWORD returned = 0;
  // Writing the data turns the empty directory into a junction; on failure the directory is
  // removed so nothing plain stays at link.
  BOOL made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(),
                                static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  if (!made) {
    ::RemoveDirectoryW(link.c_str());
  }
  return made != FALSE;
}

// The build machine's path of `path`, as Wine maps it.
std::wstring unix_path(const fs::path& path) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  // The export exists only under Wine, so elsewhere the pointer is null and an empty path is
  // returned.
  auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* text = to_unix == nullptr ? nullptr : to_unix(path.c_str());
  if (text == nullptr) {
    return {};
  }
  std::string narrow(text);
  ::HeapFree(::GetProcessHeap(), 0, text);
  return std::wstring(narrow.begin(), narrow.end());
}

// Wine starts a program of the build machine when asked for one by its Z: path, but does not
// wait for it: the caller waits for the program's effect.
bool run_unix_tool(std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handles are inherited and nothing is waited for.
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

bool make_unix_symlink(const fs::path& link, const fs::path& target) {
  auto link_text = unix_path(link);
  auto target_text = unix_path(target);
  // The link appearing is the only sign that ln ran.
  return !link_text.empty() && !target_text.empty() &&
         run_unix_tool(L"Z:\\bin\\ln -s \"" + target_text + L"\" \"" + link_text + L"\"") &&
         wait_for_file(link);
}

}  // namespace

std::error_code file_not_found() {
  return {ERROR_FILE_NOT_FOUND, std::system_category()};
}

bool under_wine() {
  // Only Wine's ntdll exports wine_get_version, so finding it identifies Wine.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool remove_with_unix_tools(const fs::path& path) {
  auto path_text = unix_path(path);
  if (path_text.empty() || !run_unix_tool(L"Z:\\bin\\rm -rf \"" + path_text + L"\"")) {
    return false;
  }
  // Up to 6000 rounds of 5 ms, half a minute, for rm to take effect.
  for (int attempt = 0; attempt < 6000 && present(path); ++attempt) {
    ::Sleep(5);
  }
  return !present(path);
}

bool plant_unix_file_link(const fs::path& link, const fs::path& target) {
  return under_wine() && make_unix_symlink(link, target);
}

bool plant_directory_link(const fs::path& link, const fs::path& target) {
  // The attribute check confirms that link now shows as a reparse point, not a plain directory.
  bool made = make_junction(link, target) || (under_wine() && make_unix_symlink(link, target));
  DWORD attributes = ::GetFileAttributesW(link.c_str());
  return made && attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace selftest
