#include "tool_run.hpp"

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

}  // namespace

std::string describe_command(const platform::Command& command) {
  return platform::shell_line(command);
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

}  // namespace live
