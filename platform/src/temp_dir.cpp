#include "platform/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

class RemovalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "removal"; }
  std::string message(int value) const override {
    switch (static_cast<removal_errc>(value)) {
      case removal_errc::mount_point:
        return "another file system is mounted there; left in place";
    }
    return "unknown removal error";
  }
};

// The paths of the live temporary directories, for an interrupt to remove. A directory is
// registered while it is created and stays so until its removal is over.
class LiveDirs {
 public:
  // Runs `make` under the lock, so the sweep either comes first and refuses it or sees its
  // directory.
  template <typename Make>
  std::error_code add_made(Make make, std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (swept_) {
      return std::make_error_code(std::errc::operation_canceled);
    }
    if (auto error = make(path)) {
      return error;
    }
    paths_.push_back(path);
    return {};
  }
  void remove(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (auto found = std::find(paths_.begin(), paths_.end(), path); found != paths_.end()) {
      paths_.erase(found);
    }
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

// A second's worth of retries.
constexpr int descriptor_retries = 50;

bool is_out_of_descriptors(const std::error_code& error) {
  return error == std::errc::too_many_files_open ||
         error == std::errc::too_many_files_open_in_system;
}

LiveDirs& live_dirs() {
  static LiveDirs dirs;
  return dirs;
}

}  // namespace

const std::error_category& removal_category() noexcept {
  static const RemovalCategory category;
  return category;
}

std::error_code make_error_code(removal_errc error) noexcept {
  return {static_cast<int>(error), removal_category()};
}

std::error_code TempDir::create(const char* prefix, TempDir& dir) {
  std::filesystem::path path;
  auto error = live_dirs().add_made(
      [prefix](std::filesystem::path& made) { return create_in_system_temp(prefix, made); }, path);
  if (!error) {
    dir = TempDir(std::move(path));
  }
  return error;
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

TreeRemoval TempDir::remove() noexcept {
  if (path_.empty()) {
    return {};
  }
  // Still registered while it goes, so an interrupt now finishes the removal. Out of
  // descriptors, it waits for other cases to give some back before it reports the home left.
  TreeRemoval removal = remove_tree(path_);
  for (int attempt = 0; attempt < descriptor_retries && is_out_of_descriptors(removal.error);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    removal = remove_tree(path_);
  }
  try {
    live_dirs().remove(path_);
  } catch (...) {
    // The lock could not be taken; the path stays listed and a sweep finds nothing there.
  }
  path_.clear();
  return removal;
}

}  // namespace platform
