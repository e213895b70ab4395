#include "fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>

#include "build_paths.hpp"
#include "harness/check.hpp"
#include "harness/run.hpp"
#include "harness/shown_text.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/shell_line.hpp"

namespace live {

namespace {

// Entries of the home listed with a failure; enough for any case, short for a runaway tool.
constexpr std::size_t listed_entries = 100;
// Directories deeper than this are named but not entered: the listing costs what it shows.
constexpr std::size_t deepest_listed_level = 12;
// What a failure shows of each stream of the tool: its last lines, at most this many bytes.
constexpr std::size_t tail_lines = 20;
constexpr std::size_t tail_bytes = 4096;

std::string exit_description(const RunOutcome& outcome) {
  if (outcome.status.code) {
    return "exit code " + std::to_string(*outcome.status.code);
  }
  return "signal " + std::to_string(outcome.status.signal) + " (exit code -1)";
}

std::string run_error_description(const std::error_code& error,
                                  std::optional<std::chrono::seconds> limit) {
  if (error == platform::run_errc::timed_out) {
    return "timed out after " + std::to_string(limit ? limit->count() : 0) + " s";
  }
  return error.message();
}

std::string byte_counts(const RunOutcome& outcome) {
  return std::to_string(outcome.stdout_bytes.size()) + " bytes on stdout, " +
         std::to_string(outcome.stderr_bytes.size()) + " bytes on stderr";
}

// Where the shown end of a stream begins: `tail_lines` lines back from its end, but no more
// than `tail_bytes`.
std::size_t tail_start(std::string_view bytes) {
  std::size_t floor = bytes.size() > tail_bytes ? bytes.size() - tail_bytes : 0;
  std::size_t start = bytes.ends_with('\n') ? bytes.size() - 1 : bytes.size();
  for (std::size_t lines = 0; lines < tail_lines; ++lines) {
    auto line_end = start == 0 ? std::string_view::npos : bytes.rfind('\n', start - 1);
    if (line_end == std::string_view::npos || line_end < floor) {
      return floor;
    }
    start = line_end;
  }
  return start + 1;
}

// The end of a stream as the tool wrote it, each line marked as the tool's; the report escapes
// what a terminal would act on.
std::string stream_tail(std::string_view name, std::string_view bytes) {
  if (bytes.empty()) {
    return std::string(name) + ": nothing\n";
  }
  std::size_t start = tail_start(bytes);
  std::string text = std::string(name) + ", " + std::to_string(bytes.size()) + " bytes";
  if (start > 0) {
    text += ", the last " + std::to_string(bytes.size() - start) + " shown";
  }
  text += ":\n";
  std::string_view shown = bytes.substr(start);
  bool cut_inside_line = start > 0 && bytes[start - 1] != '\n';
  for (bool first = true; !shown.empty(); first = false) {
    auto line_end = std::min(shown.find('\n'), shown.size());
    text += first && cut_inside_line ? "  | ..." : "  | ";
    text.append(shown.substr(0, line_end));
    text += '\n';
    shown.remove_prefix(std::min(line_end + 1, shown.size()));
  }
  return text;
}

std::string stream_tails(const RunOutcome& outcome) {
  return stream_tail("stderr", outcome.stderr_bytes.view()) +
         stream_tail("stdout", outcome.stdout_bytes.view());
}

// What the run came to, for the case's output: how the tool ended, or why it could not be run,
// and the ends of both streams as far as they were captured.
void show_run_end(const platform::Command& command, const RunOutcome& outcome,
                  const std::error_code& error, std::optional<std::chrono::seconds> limit) {
  if (!error) {
    std::cout << "the tool ended with " << exit_description(outcome) << "; " << byte_counts(outcome)
              << "\n"
              << stream_tails(outcome);
  } else if (error == platform::run_errc::timed_out) {
    std::cout << "the tool was still running after " << (limit ? limit->count() : 0)
              << " s and was killed; it had written " << byte_counts(outcome) << "\n"
              << stream_tails(outcome);
  } else {
    std::cout << "the tool could not be run: " << error.message() << "\n";
    for (const auto& line : platform::explain_start_failure(command, error)) {
      std::cout << line << "\n";
    }
  }
}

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

// Set to bytes that are no text, KIV_BINARY names no tool that the suite could start; running the
// bundled tool in its place would judge the wrong tool.
bool tool_variable_unusable() {
  return !platform::read_env("KIV_BINARY") && platform::env_is_set("KIV_BINARY");
}

// The value of `name` among the command's environment additions; empty when it has none.
std::filesystem::path added_variable(const platform::Command& command, std::string_view name) {
  for (const auto& [added, value] : command.env_additions()) {
    if (added == name) {
      return std::filesystem::path(std::u8string(value.begin(), value.end()));
    }
  }
  return {};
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

[[noreturn]] void fail_read(const std::filesystem::path& path, const std::error_code& error,
                            Where where) {
  harness::fail("Failed to read " + platform::display(path) + ": " + error.message(), where);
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

std::string describe_command(const platform::Command& command) {
  return platform::shell_line(command);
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

std::string tool_binary() {
  if (auto value = platform::read_env("KIV_BINARY")) {
    return *value;
  }
  return tool_variable_unusable() ? std::string() : std::string(build_paths::default_tool);
}

platform::Command tool_command(const std::filesystem::path& home) {
  auto home_text = platform::display(home);
  return platform::Command(tool_binary())
      .arg("live")
      .env("HOME", home_text)
      .env("USERPROFILE", home_text)
      .env("QOR_HOME", platform::display(home / ".qor"));
}

RunOutcome run_tool(platform::Command command, std::string_view run_message, Where where) {
  harness::set_failure_kind("tool start", harness::FailureClass::error);
  if (tool_variable_unusable()) {
    harness::fail_with_error(run_message,
                             "KIV_BINARY is set, but its value is not valid Unicode text", where);
  }
  std::cout << "running: " << describe_command(command) << "\n";
  auto limit = harness::run_time_limit();
  platform::RunLimits limits;
  if (limit) {
    limits.timeout = *limit;
  }
  // The home is the run's own: whatever names it is something the tool started.
  limits.owned_dir = added_variable(command, "HOME");
  RunOutcome outcome;
  auto error = platform::run_captured(command, outcome, limits);
  harness::report_leaked_processes(outcome.leaked_processes);
  show_run_end(command, outcome, error, limit);
  if (error == platform::run_errc::timed_out) {
    harness::set_failure_kind("timeout", harness::FailureClass::error);
  }
  if (error) {
    harness::fail_with_error(run_message, run_error_description(error, limit), where);
  }
  harness::set_failure_kind("exit code");
  return outcome;
}

std::int32_t exit_code(const RunOutcome& outcome) noexcept {
  return outcome.status.code.value_or(-1);
}

platform::DecodedText stdout_text(const RunOutcome& outcome) {
  return platform::decode_utf8_lossy(outcome.stdout_bytes.view());
}

platform::DecodedText stderr_text(const RunOutcome& outcome) {
  return platform::decode_utf8_lossy(outcome.stderr_bytes.view());
}

void require_phrase(std::string_view text, std::string_view phrase,
                    std::string_view message_before_text, Where where) {
  harness::set_failure_kind("output");
  if (text.find(phrase) == std::string_view::npos) {
    harness::fail(harness::bounded_join(message_before_text, text), where);
  }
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

std::filesystem::path golden_dir() {
  return std::filesystem::path(build_paths::project_root) / "tests" / "golden" / "live";
}

platform::ByteBuffer golden_stdout(std::string_view golden_name, Where where) {
  harness::FailureKindScope reading_golden_file("fixture");
  return read_golden_stdout(golden_dir(), golden_name, where);
}

std::int32_t golden_exitcode(std::string_view golden_name, Where where) {
  harness::FailureKindScope reading_golden_file("fixture");
  return read_golden_exitcode(golden_dir(), golden_name, where);
}

platform::ByteBuffer read_golden_stdout(const std::filesystem::path& dir,
                                        std::string_view golden_name, Where where) {
  auto path = dir / (std::string(golden_name) + ".stdout");
  platform::ByteBuffer bytes;
  if (auto error = platform::read_file(path, bytes)) {
    fail_read(path, error, where);
  }
  return bytes;
}

std::int32_t read_golden_exitcode(const std::filesystem::path& dir, std::string_view golden_name,
                                  Where where) {
  auto path = dir / (std::string(golden_name) + ".exitcode");
  std::string text;
  if (auto error = platform::read_utf8_file(path, text)) {
    fail_read(path, error, where);
  }
  std::int32_t code = 0;
  harness::check_ok(platform::parse_i32(platform::trim_unicode_whitespace(text), code), where);
  return code;
}

void check_golden_exit_code(const RunOutcome& outcome, std::string_view golden_name, Where where) {
  std::int32_t expected = golden_exitcode(golden_name, where);
  harness::set_failure_kind("exit code");
  harness::check_eq(exit_code(outcome), expected,
                    "exit code mismatch for " + std::string(golden_name), where);
  // What follows the exit code judges what the tool wrote.
  harness::set_failure_kind("output");
}

}  // namespace live
