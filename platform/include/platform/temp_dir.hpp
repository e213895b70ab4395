#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// Sole owner of a fresh, private, uniquely named directory in the system's temporary
// directory. Release removes the whole tree, never following a link planted in it,
// and ignores errors. Empty when moved from.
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

 private:
  explicit TempDir(std::filesystem::path path) noexcept : path_(std::move(path)) {}
  // Takes ownership of the directory just created at `path`.
  static std::error_code adopt(std::filesystem::path path, TempDir& dir);
  void remove() noexcept;

  std::filesystem::path path_;
};

// Removes `path` and everything below it without following links; errors are ignored.
void remove_tree(const std::filesystem::path& path) noexcept;

// Removes every TempDir still alive, and every one created later at once; for a suite that is
// interrupted and must leave nothing behind.
void remove_live_temp_dirs() noexcept;

}  // namespace platform
