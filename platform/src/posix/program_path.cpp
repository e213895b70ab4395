#include "posix/program_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace platform::posix {
namespace {

std::string absolute_text(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path.string() : absolute.string();
}

// A bare name is looked up on PATH as a shell does, but a relative entry of PATH (".", "" or
// "bin") is taken from the suite's own working directory, never from the child's, so every run
// starts the same program whatever working directory it gets.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    auto end = std::min(entries.find(':'), entries.size());
    std::filesystem::path dir(entries.empty() || end == 0 ? "." : entries.substr(0, end));
    std::string candidate = (dir / name).string();
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return absolute_text(candidate);
    }
    if (end == entries.size()) {
      return name;  // not found: the start fails with "No such file or directory"
    }
    entries.remove_prefix(end + 1);
  }
}

}  // namespace

// A relative path with a separator names a file below the suite's own working directory,
// whatever working directory the child gets.
std::string resolve_program(const std::string& program) {
  if (program.empty() || program.front() == '/') {
    return program;
  }
  if (program.find('/') == std::string::npos) {
    return find_on_path(program);
  }
  return absolute_text(program);
}

}  // namespace platform::posix
