#include "fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>

#include "build_paths.hpp"
#include "harness/check.hpp"
#include "harness/run.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"

namespace live {

namespace {

// Entries of the home listed with a failure; enough for any case, short for a runaway tool.
constexpr std::size_t listed_entries = 100;

std::string shell_quoted(std::string_view text) {
  bool plain = !text.empty() && text.find_first_not_of(
                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                    "OPQRSTUVWXYZ0123456789-_./:=@%+,") == std::string_view::npos;
  if (plain) {
    return std::string(text);
  }
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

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

std::string describe_tree(const std::filesystem::path& root, std::size_t limit) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied,
                                         error);
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (++total > limit) {
      continue;
    }
    auto relative = entry->path().lexically_relative(root).generic_u8string();
    std::string line = "  " + std::string(relative.begin(), relative.end());
    if (entry->is_symlink(error)) {
      line += " -> " + platform::display(fs::read_symlink(entry->path(), error));
    } else if (entry->is_directory(error)) {
      line += "/";
    } else if (entry->is_regular_file(error)) {
      line += " (" + std::to_string(entry->file_size(error)) + " bytes)";
    } else {
      line += " (not a regular file)";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  if (total > limit) {
    text += "  ... and " + std::to_string(total - limit) + " more\n";
  }
  return text;
}

std::string describe_command(const platform::Command& command) {
  std::string line;
  if (command.working_dir()) {
    line += "cd ";
    line += shell_quoted(platform::display(*command.working_dir()));
    line += " && ";
  }
  for (const auto& [name, value] : command.env_additions()) {
    line += name + "=" + shell_quoted(value) + " ";
  }
  line += shell_quoted(command.program());
  for (const auto& arg : command.args()) {
    line += ' ';
    line += shell_quoted(arg);
  }
  return line;
}

std::string settings_document(std::string_view tool_path) {
  std::string path = settings_path_text(tool_path);
  // Plain text with the path inserted twice, not a serialised tree: its bytes are fixed.
  return R"({"env":{"KIV":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

SandboxHome setup_home(Where where) {
  platform::TempDir dir;
  harness::check_ok(platform::TempDir::create("live-home-", dir), where);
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
  if (error) {
    harness::fail_with_error(run_message, run_error_description(error, limit), where);
  }
  std::cout << "the tool ended with " << exit_description(outcome) << "; "
            << outcome.stdout_bytes.size() << " bytes on stdout, " << outcome.stderr_bytes.size()
            << " bytes on stderr\n";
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
  if (text.find(phrase) == std::string_view::npos) {
    harness::fail(std::string(message_before_text) + std::string(text), where);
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
  return read_golden_stdout(golden_dir(), golden_name, where);
}

std::int32_t golden_exitcode(std::string_view golden_name, Where where) {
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
  harness::check_eq(exit_code(outcome), golden_exitcode(golden_name, where),
                    "exit code mismatch for " + std::string(golden_name), where);
}

}  // namespace live
