#include "fixtures.hpp"

#include <algorithm>

#include "build_paths.hpp"
#include "harness/check.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"

namespace live {

std::string settings_document(std::string_view tool_path) {
  std::string slash_form(tool_path);
  std::replace(slash_form.begin(), slash_form.end(), '\\', '/');
  // Plain text with the path inserted verbatim, not a serialised tree: its bytes are fixed.
  return R"({"env":{"KIV":")" + slash_form + R"(","LIVE":")" + slash_form + R"( live"},"hooks":{}})";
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
  return platform::read_env("KIV_BINARY").value_or(std::string(build_paths::default_tool));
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
  RunOutcome outcome;
  harness::expect_ok(platform::run_captured(command, outcome), run_message, where);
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

std::filesystem::path project_dir(const SandboxHome& home) { return home.path() / "repo"; }

std::filesystem::path create_project_dir(const SandboxHome& home, Where where) {
  auto project = project_dir(home);
  create_directory_tree(project, where);
  return project;
}

std::filesystem::path golden_dir() {
  return std::filesystem::path(build_paths::project_root) / "tests/golden/live";
}

namespace {

[[noreturn]] void fail_read(const std::filesystem::path& path, const std::error_code& error,
                            Where where) {
  harness::fail("Failed to read " + platform::display(path) + ": " + error.message(), where);
}

}  // namespace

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

void check_golden_exit_code(const RunOutcome& outcome, std::string_view golden_name,
                            Where where) {
  harness::check_eq(exit_code(outcome), golden_exitcode(golden_name, where),
                    "exit code mismatch for " + std::string(golden_name), where);
}

}  // namespace live
