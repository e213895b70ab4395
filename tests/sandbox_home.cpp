#include "sandbox_home.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>

#include "harness/check.hpp"
#include "harness/run.hpp"
#include "harness/shown_text.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "tool_run.hpp"

namespace live {
namespace {

// Entries of the home listed with a failure; enough for any case, short for a runaway tool.
constexpr std::size_t listed_entries = 100;

// Directories deeper than this are named but not entered: the listing costs what it shows.
constexpr std::size_t deepest_listed_level = 12;

// Where the sandbox homes go and who chose it, as a failed creation gives no path.
void show_temp_root() {
  auto root = platform::system_temp_root();
  std::cout << "the sandbox home could not be made in " << platform::display(root.path) << ", "
            << (root.variable.empty() ? "the system's default temporary directory"
                                      : "the temporary directory that " + root.variable + " names")
            << "\n";
}

// A name in the listing on a line of its own, whatever bytes it holds.
std::string listed_name(const std::filesystem::path& relative) {
  auto name = relative.generic_u8string();
  return harness::one_line(
      std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::size_t level_of(const std::filesystem::path& relative) {
  return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

// The slash form of a tool path as it stands between the quotes of a JSON string. Ordinary
// paths stand verbatim; a quote or control character, which only a POSIX path can hold, is
// escaped so that the document stays valid JSON.
std::string settings_path_text(std::string_view tool_path) {
  std::string text;
  for (char c : tool_path) {
    if (c == '\\') {
      text += '/';
    } else if (c == '"') {
      text += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      text += escape;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

SandboxHome::SandboxHome(platform::TempDir dir) noexcept
    : dir_(std::move(dir)), exceptions_at_start_(std::uncaught_exceptions()) {}

SandboxHome::~SandboxHome() {
  try {
    if (!path().empty() && std::uncaught_exceptions() > exceptions_at_start_) {
      std::cout << "sandbox home " << platform::display(path()) << " at the failure:\n"
                << describe_tree(path(), listed_entries);
    }
    auto home = path();
    if (auto removal = dir_.remove(); !removal) {
      harness::report_note("sandbox home " + platform::display(home) + " not removed: " +
                           platform::display(removal.left) + ": " + removal.error.message());
    }
  } catch (...) {
    // Showing the home is help for the reader; the removal has run or runs with dir_.
  }
}

// Breadth first, one directory open at a time, and no further than the entries it shows: a tree
// of any depth or width costs what the listing holds.
std::string describe_tree(const std::filesystem::path& root, std::size_t limit) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::deque<fs::path> directories{fs::path()};
  bool more = false;
  while (!directories.empty() && !more) {
    fs::path directory = std::move(directories.front());
    directories.pop_front();
    std::error_code error;
    fs::directory_iterator entry(root / directory, fs::directory_options::skip_permission_denied,
                                 error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
      if (lines.size() == limit) {
        more = true;
        break;
      }
      fs::path relative = directory / entry->path().filename();
      std::string line = "  " + listed_name(relative);
      if (entry->is_symlink(error)) {
        line +=
            " -> " + harness::one_line(platform::display(fs::read_symlink(entry->path(), error)));
      } else if (entry->is_directory(error)) {
        line += "/";
        if (level_of(relative) < deepest_listed_level) {
          directories.push_back(std::move(relative));
        } else {
          line += " (not entered: deeper than " + std::to_string(deepest_listed_level) + " levels)";
        }
      } else if (entry->is_regular_file(error)) {
        line += " (" + std::to_string(entry->file_size(error)) + " bytes)";
      } else {
        line += " (not a regular file)";
      }
      lines.push_back(std::move(line));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  if (more) {
    text += "  ... and more: the listing stops at " + std::to_string(limit) + " entries\n";
  }
  return text;
}

std::string settings_document(std::string_view tool_path) {
  std::string path = settings_path_text(tool_path);
  // Plain text with the path inserted twice, not a serialised tree: its bytes are fixed.
  return R"({"env":{"KIV":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

SandboxHome setup_home(Where where) {
  harness::set_failure_kind("fixture");
  if (auto tool = platform::read_env("KIV_BINARY")) {
    harness::report_rerun_variable("KIV_BINARY", *tool);
  }
  platform::TempDir dir;
  if (auto error = platform::TempDir::create("live-home-", dir)) {
    show_temp_root();
    harness::check_ok(error, where);
  }
  SandboxHome home(std::move(dir));
  auto settings_dir = home.path() / ".varnel";
  create_directory_tree(settings_dir, where);
  write_whole_file(settings_dir / "settings.json", settings_document(tool_binary()), where);
  return home;
}

void create_directory_tree(const std::filesystem::path& path, Where where) {
  harness::check_ok(platform::create_directories(path), where);
}

void write_whole_file(const std::filesystem::path& path, std::string_view bytes, Where where) {
  harness::check_ok(platform::write_file(path, bytes), where);
}

std::filesystem::path project_dir(const SandboxHome& home) {
  return home.path() / "repo";
}

std::filesystem::path create_project_dir(const SandboxHome& home, Where where) {
  auto project = project_dir(home);
  create_directory_tree(project, where);
  return project;
}

}  // namespace live
