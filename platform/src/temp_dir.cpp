#include "platform/temp_dir.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "live_registry.hpp"

namespace platform {
namespace {

using detail::LiveRegistry;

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

// A second's worth of retries.
constexpr int descriptor_retries = 50;

bool is_out_of_descriptors(const std::error_code& error) {
  return error == std::errc::too_many_files_open ||
         error == std::errc::too_many_files_open_in_system;
}

// The live temporary directories, for an interrupt to remove. A directory is registered while
// it is created and stays so until its removal is over.
LiveRegistry<std::filesystem::path>& live_dirs() {
  static LiveRegistry<std::filesystem::path> dirs;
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
  if (error) {
    // Made but not registered: nobody may own it.
    if (!path.empty()) {
      remove_tree(path);
    }
    return error;
  }
  dir = TempDir(std::move(path));
  return {};
}

void detail::remove_live_dirs() noexcept {
  live_dirs().sweep([](const std::filesystem::path& path) { remove_tree(path); });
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
  live_dirs().remove(path_);
  path_.clear();
  return removal;
}

}  // namespace platform
