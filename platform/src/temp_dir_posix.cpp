#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/temp_dir.hpp"
#include "posix/unique_fd.hpp"

namespace platform {
namespace {

// TMPDIR is a path, not text: any bytes name a directory. Relative, it is taken from the
// working directory now, so the home names the same directory wherever a child starts.
std::filesystem::path system_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::filesystem::path dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::error_code error;
  auto absolute = std::filesystem::absolute(dir, error);
  return error ? dir : absolute;
}

void remove_entry_at(int parent_fd, const char* name) noexcept;

// Empties the directory open as `dir_fd`; the descriptor is consumed.
void remove_children(int dir_fd) noexcept {
  DIR* stream = ::fdopendir(dir_fd);
  if (stream == nullptr) {
    ::close(dir_fd);
    return;
  }
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      remove_entry_at(::dirfd(stream), entry->d_name);
    }
  }
  ::closedir(stream);
}

// O_NOFOLLOW makes a planted symbolic link fail to open as a directory; it is then
// unlinked itself and its target is never touched.
void remove_entry_at(int parent_fd, const char* name) noexcept {
  if (::unlinkat(parent_fd, name, 0) == 0) {
    return;
  }
  int dir_fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    // A directory the tool made unreadable is made accessible once before giving up.
    if (::fchmodat(parent_fd, name, S_IRWXU, 0) != 0) {
      return;
    }
    dir_fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) {
      return;
    }
  }
  ::fchmod(dir_fd, S_IRWXU);
  remove_children(dir_fd);
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

}  // namespace

std::error_code TempDir::create(const char* prefix, TempDir& dir) {
  std::string pattern = (system_temp_dir() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp picks an unpredictable name and creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return {errno, std::system_category()};
  }
  return adopt(std::filesystem::path(pattern), dir);
}

void remove_tree(const std::filesystem::path& path) noexcept {
  // "dir/" names the same directory as "dir".
  auto target = path.has_filename() ? path : path.parent_path();
  auto parent = target.parent_path();
  auto name = target.filename();
  posix::UniqueFd parent_fd(
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd) {
    remove_entry_at(parent_fd.get(), name.c_str());
  }
}

}  // namespace platform
