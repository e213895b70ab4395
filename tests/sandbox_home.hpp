#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/temp_dir.hpp"

// The sandbox home of a case: the directory the tool takes for its home, with the host's
// settings file and the project directory in it.
namespace live {

using Where = std::source_location;

// The fresh temporary directory that one case hands the tool as its home; removed with
// everything in it when the case ends, however it ends. When the case ends on a failure, what
// the home held goes into the case's output first, to help read the failure.
class SandboxHome {
 public:
  explicit SandboxHome(platform::TempDir dir) noexcept;
  SandboxHome(SandboxHome&&) noexcept = default;
  SandboxHome& operator=(SandboxHome&&) = delete;
  ~SandboxHome();

  const std::filesystem::path& path() const noexcept { return dir_.path(); }

 private:
  platform::TempDir dir_;
  int exceptions_at_start_;
};

// The listing of a directory tree with the sizes of its files, at most `limit` entries.
std::string describe_tree(const std::filesystem::path& root, std::size_t limit);

// Creates the home with its host settings file `.varnel/settings.json`.
SandboxHome setup_home(Where where = Where::current());

// The settings document for a tool at `tool_path`, exactly as the tool reads it.
std::string settings_document(std::string_view tool_path);

// Creates a directory with its missing parents; a failure ends the case with its error.
void create_directory_tree(const std::filesystem::path& path, Where where = Where::current());

// Writes a whole file; a failure ends the case with its error.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                      Where where = Where::current());

// The project directory "repo" of the home, created empty.
std::filesystem::path create_project_dir(const SandboxHome& home, Where where = Where::current());

std::filesystem::path project_dir(const SandboxHome& home);

}  // namespace live
