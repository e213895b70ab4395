#include "platform/temp_dir.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The paths of the live temporary directories, for an interrupt to remove.
class LiveDirs {
 public:
  // False once the directories were swept: the caller removes its new directory itself.
  bool add(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (swept_) {
      return false;
    }
    paths_.push_back(path);
    return true;
  }
  void remove(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
  }
  void sweep() noexcept {
    std::lock_guard lock(mutex_);
    swept_ = true;
    for (const auto& path : paths_) {
      remove_tree(path);
    }
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
  bool swept_ = false;
};

LiveDirs& live_dirs() {
  static LiveDirs dirs;
  return dirs;
}

}  // namespace

std::error_code TempDir::adopt(std::filesystem::path path, TempDir& dir) {
  if (!live_dirs().add(path)) {
    remove_tree(path);
    return std::make_error_code(std::errc::operation_canceled);
  }
  dir = TempDir(std::move(path));
  return {};
}

void remove_live_temp_dirs() noexcept {
  live_dirs().sweep();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

void TempDir::remove() noexcept {
  if (!path_.empty()) {
    live_dirs().remove(path_);
    remove_tree(path_);
    path_.clear();
  }
}

}  // namespace platform
