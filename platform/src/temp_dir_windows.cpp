#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/temp_dir.hpp"
#include "windows/error.hpp"
#include "windows/unique_handle.hpp"
#include "windows/wide_text.hpp"
#include "windows/win32.hpp"

// After windows.h, which it builds on.
#include <bcrypt.h>

namespace platform {
namespace {

using windows::last_error;
using windows::UniqueHandle;

// Enough to list, clear and delete an entry, whatever it is.
constexpr ACCESS_MASK removal_access =
    DELETE | SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code system_temp_dir(std::filesystem::path& dir) {
  std::array<wchar_t, MAX_PATH + 2> buffer{};
  DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) {
    return last_error();
  }
  dir = std::wstring(buffer.data(), length);
  return {};
}

// Sixteen hex digits from the system's cryptographic generator, so no name can be guessed.
std::error_code random_name(std::wstring& name) {
  std::array<std::uint8_t, 8> bytes{};
  NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    return windows::nt_error(status);
  }
  constexpr wchar_t digits[] = L"0123456789abcdef";
  name.clear();
  for (auto byte : bytes) {
    name += digits[byte >> 4];
    name += digits[byte & 0xF];
  }
  return {};
}

// Opens `name` below the directory open as `parent`; a link is opened itself, not followed.
UniqueHandle open_child(HANDLE parent, std::wstring_view name) {
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name.data());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE child = nullptr;
  NTSTATUS status = ::NtCreateFile(
      &child, removal_access, &attributes, &io, nullptr, 0, share_all, FILE_OPEN,
      FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr,
      0);
  return UniqueHandle(status < 0 ? nullptr : child);
}

struct Child {
  std::wstring name;
  DWORD attributes;
};

std::vector<Child> list_children(HANDLE dir) {
  std::vector<Child> children;
  // The records hold 64-bit fields, so the buffer is made of 64-bit units.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  auto size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  auto kind = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(dir, kind, buffer.data(), size)) {
    kind = FileIdBothDirectoryInfo;
    auto* record = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        children.push_back({std::wstring(name), info->FileAttributes});
      }
      if (info->NextEntryOffset == 0) {
        break;
      }
      record += info->NextEntryOffset;
    }
  }
  return children;
}

void clear_read_only(HANDLE entry, FILE_BASIC_INFO info) noexcept {
  info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // Zero would mean "leave the attributes as they are".
  if (info.FileAttributes == 0) {
    info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  ::SetFileInformationByHandle(entry, FileBasicInfo, &info, sizeof info);
}

bool has_other_names(HANDLE entry) noexcept {
  FILE_STANDARD_INFO standard{};
  return !::GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof standard) ||
         standard.NumberOfLinks > 1;
}

// The information class of FILE_DISPOSITION_INFO_EX, which MinGW's headers do not name.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Windows 10 1809 and later can delete a read-only name without changing the file's flag.
void unlink_ignoring_read_only(HANDLE entry) noexcept {
  FILE_DISPOSITION_INFO_EX disposition{};
  disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                      FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  ::SetFileInformationByHandle(entry, file_disposition_info_ex, &disposition, sizeof disposition);
}

void remove_open_entry(HANDLE entry, DWORD listed_attributes) noexcept;

// The path the system gives the open entry, empty when it gives none.
std::wstring final_path(HANDLE entry) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(entry, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED);
    if (length == 0) {
      return {};
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

// Wine follows a Unix symbolic link to a file even when asked not to, and lists it as the file:
// an entry whose path is not its own name in `dir_path` is such a link's target, which stays
// untouched (and with it the link and the home, which the removal reports). A system that
// gives no paths honours the request to open the link itself.
bool opened_itself(HANDLE entry, const std::wstring& dir_path, std::wstring_view name) {
  if (dir_path.empty()) {
    return true;
  }
  auto path = final_path(entry);
  auto expected = dir_path + L"\\";
  expected += name;
  return path.empty() ||
         ::CompareStringOrdinal(path.data(), static_cast<int>(path.size()), expected.data(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

void remove_children(HANDLE dir) noexcept {
  try {
    auto dir_path = final_path(dir);
    for (const auto& child : list_children(dir)) {
      auto handle = open_child(dir, child.name);
      if (handle && opened_itself(handle.get(), dir_path, child.name)) {
        remove_open_entry(handle.get(), child.attributes);
      }
    }
  } catch (const std::bad_alloc&) {
    // What could not be listed stays; the removal ignores errors.
  }
}

// Deletes the entry open as `entry` once its handle closes: a directory after its contents, a
// junction or symbolic link itself without touching its target.
void remove_open_entry(HANDLE entry, DWORD listed_attributes) noexcept {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info)) {
    return;
  }
  bool is_link = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Wine lists a Unix symbolic link as a reparse point but follows it on open: the handle is
  // then the link's target, which must stay untouched.
  if ((listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !is_link) {
    return;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link) {
    remove_children(entry);
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // The flag belongs to the file, not to this name of it: a file with another name elsewhere
    // is only unlinked here, with its flag untouched, or left when the system cannot do that.
    if (has_other_names(entry)) {
      unlink_ignoring_read_only(entry);
      return;
    }
    clear_read_only(entry, info);
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  ::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
}

// GetTempPathW takes the first of these that is set.
std::string temp_variable() {
  for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
    if (::GetEnvironmentVariableW(name, nullptr, 0) > 0) {
      return windows::to_utf8(name).value_or("");
    }
  }
  return {};
}

}  // namespace

TempRoot system_temp_root() {
  TempRoot root;
  if (system_temp_dir(root.path)) {
    root.path.clear();
  }
  root.variable = temp_variable();
  return root;
}

std::error_code TempDir::create_in_system_temp(const char* prefix, std::filesystem::path& made) {
  std::filesystem::path base;
  if (auto error = system_temp_dir(base)) {
    return error;
  }
  std::wstring wide_prefix;
  if (auto error = windows::to_wide(prefix, wide_prefix)) {
    return error;
  }
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::wstring name;
    if (auto error = random_name(name)) {
      return error;
    }
    auto path = base / (wide_prefix + name);
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
      made = std::move(path);
      return {};
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return last_error();
    }
  }
  return windows::win32_error(ERROR_ALREADY_EXISTS);
}

TreeRemoval remove_tree(const std::filesystem::path& given) noexcept {
  try {
    // "dir\" names the same entry as "dir", even when it is a link.
    auto path = given.has_filename() ? given : given.parent_path();
    {
      UniqueHandle root(
          ::CreateFileW(path.c_str(), removal_access, share_all, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (root) {
        remove_open_entry(root.get(), attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes);
      }
    }
    // Deletion happens as the last handle closes; what is still there now was left.
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return {windows::win32_error(ERROR_DIR_NOT_EMPTY), path};
    }
    return {};
  } catch (const std::bad_alloc&) {
    return {std::make_error_code(std::errc::not_enough_memory), {}};
  }
}

}  // namespace platform
