#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

// What a tree removal left in place, if anything.
struct TreeRemoval {
  std::error_code error;       // empty: the whole tree is gone
  std::filesystem::path left;  // the first entry that could not be removed
  explicit operator bool() const noexcept { return !error; }
};

// Why a removal left an entry that no error of the system names.
enum class removal_errc {
  mount_point = 1,  // another file system is mounted there: never entered
};

const std::error_category& removal_category() noexcept;
std::error_code make_error_code(removal_errc error) noexcept;

// Sole owner of a fresh, private, uniquely named directory in the system's temporary
// directory. Release removes the whole tree, never following a link planted in it nor entering
// a file system mounted in it. Empty when moved from.
class TempDir {
 public:
  TempDir() noexcept = default;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // Creates the directory; `prefix` starts its name.
  static std::error_code create(const char* prefix, TempDir& dir);

  const std::filesystem::path& path() const noexcept { return path_; }

  // Removes the tree now and says what it left; the owner is empty afterwards.
  TreeRemoval remove() noexcept;

 private:
  explicit TempDir(std::filesystem::path path) noexcept : path_(std::move(path)) {}
  // Creates the directory; the platform's half of create, run under the sweep's lock.
  static std::error_code create_in_system_temp(const char* prefix, std::filesystem::path& path);

  std::filesystem::path path_;
};

// Removes `path` and everything below it without following links or entering another file
// system, with a bounded number of open descriptors whatever the tree's depth.
TreeRemoval remove_tree(const std::filesystem::path& path) noexcept;

// Where new temporary directories go, and the variable of the environment that chose it
// (TMPDIR; on Windows TMP, TEMP or USERPROFILE, as GetTempPathW reads them), empty when none did
// and the system's default applies.
struct TempRoot {
  std::filesystem::path path;
  std::string variable;
};

TempRoot system_temp_root();

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::removal_errc> : std::true_type {};
