/*
 * Locates the golden files of the live cases under the project root's tests/golden/live and reads
 * them. `<name>.stdout` is read as raw bytes and `<name>.exitcode` as a decimal integer. The
 * readers for the default directory mark failures inside them as fixture failures. A missing or
 * unreadable file fails the case with its path and the system's reason.
 */
#include "golden_files.hpp"

#include "build_paths.hpp"
#include "harness/check.hpp"
#include "platform/file.hpp"

namespace live {
namespace {

[[noreturn]] void fail_read(const std::filesystem::path& path, const std::error_code& error,
                            Where where) {
  harness::fail("Failed to read " + platform::display(path) + ": " + error.message(), where);
}

}  // namespace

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
  // White space around the number, such as a final newline, is trimmed first, so a file holding
  // "2\n" gives 2. Anything that is not a 32-bit integer fails the case.
  harness::check_ok(platform::parse_i32(platform::trim_unicode_whitespace(text), code), where);
  return code;
}

void check_golden_exit_code(const RunOutcome& outcome, std::string_view golden_name, Where where) {
  // The expected code is read first, under the fixture kind, so a missing golden file is not
  // reported as an exit-code mismatch.
  std::int32_t expected = golden_exitcode(golden_name, where);
  harness::set_failure_kind("exit code");
  harness::check_eq(exit_code(outcome), expected,
                    "exit code mismatch for " + std::string(golden_name), where);
  // What follows the exit code judges what the tool wrote.
  harness::set_failure_kind("output");
}

}  // namespace live
