#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kiv {

// Carries which operation failed on which path, so main can report it in one line.
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(std::string_view action, const std::filesystem::path& path,
                  std::string_view message);
};

enum class ForkOutcome { forked, source_missing, target_exists };

// Agent state under the data home; callers must pass ids that already passed is_valid_id.
class ContextStore {
 public:
  explicit ContextStore(std::filesystem::path data_home);

  // Resolves QOR_HOME, then HOME/.qor, then USERPROFILE/.qor.
  static ContextStore from_environment();

  std::vector<std::string> live_agents() const;
  std::vector<std::string> psyche_agents() const;

  std::optional<std::string> read_context(std::string_view id) const;
  bool clear_context(std::string_view id) const;
  void save_context(std::string_view id, std::string_view summary) const;
  ForkOutcome fork_context(std::string_view source_id, std::string_view new_id) const;

 private:
  std::filesystem::path tracked_dir() const;
  std::filesystem::path tracked_file(std::string_view id) const;

  std::filesystem::path data_home_;
};

}  // namespace kiv
