#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/temp_dir.hpp"
#include "posix/error.hpp"
#include "posix/unique_fd.hpp"

namespace platform {
namespace {

using posix::UniqueFd;

// TMPDIR is a path, not text: any bytes name a directory. Relative, it is taken from the
// working directory now, so the home names the same directory wherever a child starts.
std::filesystem::path system_temp_dir() {
  return system_temp_root().path;
}

// Which mount a directory belongs to: the mount id where the kernel tells it, which tells a
// bind mount of a folder of the same file system too; the device otherwise.
struct MountKey {
  std::uint64_t id = 0;
  bool by_mount_id = false;
  bool operator==(const MountKey&) const = default;
};

MountKey mount_of(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID)) {
    return {info.stx_mnt_id, true};
  }
  struct stat plain {};
  ::fstat(fd, &plain);
  return {static_cast<std::uint64_t>(plain.st_dev), false};
}

// O_NOFOLLOW makes a planted symbolic link fail to open as a directory. A directory the tool
// made unreadable is made accessible once before giving up.
UniqueFd open_dir_at(int parent_fd, const char* name) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd dir(::openat(parent_fd, name, flags));
  if (!dir && errno == EACCES && ::fchmodat(parent_fd, name, S_IRWXU, 0) == 0) {
    dir.reset(::openat(parent_fd, name, flags));
  }
  return dir;
}

// Deeper directories are moved up to the root of the tree before they are entered, so at most
// this many directories are open at once however deep the tree goes.
constexpr int most_open_levels = 32;

// Removes one tree. Entries are unlinked relative to their parent's descriptor, so a link
// planted in the tree is removed itself and its target is never touched.
class TreeRemover {
 public:
  TreeRemover(int root_fd, std::string root_path)
      : root_fd_(root_fd), root_mount_(mount_of(root_fd)), root_path_(std::move(root_path)) {}

  // Empties the root, then the subtrees moved up into it.
  void empty_root() {
    empty_dir(UniqueFd(::fcntl(root_fd_, F_DUPFD_CLOEXEC, 0)), 0, root_path_);
    while (!moved_up_.empty()) {
      std::string name = std::move(moved_up_.back());
      moved_up_.pop_back();
      remove_entry_at(root_fd_, name.c_str(), 1, root_path_);
    }
  }

  const TreeRemoval& result() const { return result_; }
  void note_failure(int error, const std::string& where) {
    if (!result_.error) {
      result_ = {posix::error_from(error), where};
    }
  }

 private:
  // Empties the directory open as `dir`; one descriptor per level, which the listing takes.
  void empty_dir(UniqueFd dir, int depth, const std::string& path) {
    if (!dir) {
      note_failure(errno, path);
      return;
    }
    DIR* stream = ::fdopendir(dir.get());
    if (stream == nullptr) {
      note_failure(errno, path);
      return;
    }
    dir.release();
    while (dirent* entry = ::readdir(stream)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        remove_entry_at(::dirfd(stream), entry->d_name, depth + 1, path);
      }
    }
    ::closedir(stream);
  }

  void remove_entry_at(int parent_fd, const char* name, int depth, const std::string& parent) {
    if (::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) {
      return;
    }
    const int unlink_error = errno;
    std::string path = parent + "/" + name;
    UniqueFd dir = open_dir_at(parent_fd, name);
    if (!dir) {
      note_failure(errno == ENOTDIR ? unlink_error : errno, path);
      return;
    }
    if (mount_of(dir.get()) != root_mount_) {
      if (!result_.error) {
        result_ = {make_error_code(removal_errc::mount_point), path};
      }
      return;
    }
    if (depth >= most_open_levels) {
      move_up(parent_fd, name, path);
      return;
    }
    ::fchmod(dir.get(), S_IRWXU);
    empty_dir(std::move(dir), depth, path);
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      note_failure(errno, path);
    }
  }

  void move_up(int parent_fd, const char* name, const std::string& path) {
    static std::atomic<unsigned long> moves{0};
    std::string moved = ".removing-" + std::to_string(++moves);
    if (::renameat(parent_fd, name, root_fd_, moved.c_str()) != 0) {
      note_failure(errno, path);
      return;
    }
    moved_up_.push_back(std::move(moved));
  }

  int root_fd_;
  MountKey root_mount_;
  std::string root_path_;
  std::vector<std::string> moved_up_;
  TreeRemoval result_;
};

TreeRemoval remove_tree_at(int parent_fd, const std::filesystem::path& target) {
  const auto filename = target.filename();
  const char* name = filename.c_str();
  if (::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) {
    return {};
  }
  UniqueFd root = open_dir_at(parent_fd, name);
  if (!root) {
    return {posix::last_error(), target};
  }
  ::fchmod(root.get(), S_IRWXU);
  TreeRemover remover(root.get(), target.string());
  remover.empty_root();
  root.reset();
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    remover.note_failure(errno, target.string());
  }
  return remover.result();
}

}  // namespace

TempRoot system_temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  bool chosen = tmpdir != nullptr && *tmpdir != '\0';
  std::filesystem::path dir = chosen ? tmpdir : "/tmp";
  std::error_code error;
  auto absolute = std::filesystem::absolute(dir, error);
  return {error ? dir : absolute, chosen ? "TMPDIR" : ""};
}

std::error_code TempDir::create_in_system_temp(const char* prefix, std::filesystem::path& path) {
  std::string pattern = (system_temp_dir() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp picks an unpredictable name and creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return posix::last_error();
  }
  path = pattern;
  return {};
}

TreeRemoval remove_tree(const std::filesystem::path& path) noexcept {
  try {
    // "dir/" names the same directory as "dir".
    auto target = path.has_filename() ? path : path.parent_path();
    auto parent = target.parent_path();
    UniqueFd parent_fd(
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) {
      return {posix::last_error(), parent};
    }
    return remove_tree_at(parent_fd.get(), target);
  } catch (const std::bad_alloc&) {
    return {std::make_error_code(std::errc::not_enough_memory), {}};
  }
}

}  // namespace platform
