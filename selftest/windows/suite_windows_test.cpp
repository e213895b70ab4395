/*
 * Runs the built live suite on Windows. The suite's cases are counted from its --list output. The
 * suite is then run against a copy of the bundled kiv in a directory with blanks in its name, and
 * every case must pass. Run again against a missing tool, every case must fail and the suite must
 * exit with 101. A second case checks that setup_home writes the tool named by KIV_BINARY into
 * settings.json with forward slashes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fixtures.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "selftest_paths.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using selftest::utf8;

fs::path live_suite_path() {
  return fs::path(selftest_paths::live_suite).make_preferred();
}

fs::path bundled_kiv_path() {
  return fs::path(selftest_paths::bundled_kiv).make_preferred();
}

// The tool reaches the suite only through KIV_BINARY. A failed start fails the test, but the
// output is returned either way.
platform::ProcessOutput run_suite_with_tool(const fs::path& tool) {
  platform::ProcessOutput output;
  auto command = platform::Command(utf8(live_suite_path())).env("KIV_BINARY", utf8(tool));
  auto error = platform::run_captured(command, output);
  EXPECT_FALSE(error) << error.message();
  return output;
}

// How many cases the suite has, as its listing names them.
std::size_t listed_cases() {
  platform::ProcessOutput output;
  auto error =
      platform::run_captured(platform::Command(utf8(live_suite_path())).arg("--list"), output);
  EXPECT_FALSE(error) << error.message();
  std::size_t cases = 0;
  std::string_view rest = output.stdout_bytes.view();
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // A last line without '\n' is taken whole. std::min keeps remove_prefix within the view. A
    // CRLF line loses its CR, so "x: test\r" still counts.
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    // Only lines ending in ": test" are counted; every other line of the listing is skipped.
    cases += line.ends_with(": test") ? 1 : 0;
  }
  return cases;
}

// The run with a missing tool shows that the suite starts the tool that KIV_BINARY names.
TEST(SuiteOnWindows, RunsTheToolThatKivBinaryNamesInADirectoryWithABlank) {
  auto dir = selftest::make_temp_dir();
  auto tool = dir.path() / "kiv copy dir" / "kiv.exe";
  fs::create_directory(tool.parent_path());
  fs::copy_file(bundled_kiv_path(), tool);

  auto cases = std::to_string(listed_cases());
  // With no cases, "0 passed; 0 failed" would satisfy both summary checks below.
  ASSERT_NE(cases, "0");

  auto passing = run_suite_with_tool(tool);
  std::string report(passing.stdout_bytes.view());
  EXPECT_EQ(passing.status.code, std::optional<std::int32_t>(0)) << report;
  // The summary must give exactly the listed count; with 12 cases, "test result: ok. 12 passed; 0
  // failed".
  EXPECT_NE(report.find("test result: ok. " + cases + " passed; 0 failed"), std::string::npos)
      << report;

  // absent.exe does not exist, so every case fails. This shows that the cases start the tool
  // KIV_BINARY names.
  auto failing = run_suite_with_tool(tool.parent_path() / "absent.exe");
  report = failing.stdout_bytes.view();
  EXPECT_EQ(failing.status.code, std::optional<std::int32_t>(101)) << report;
  EXPECT_NE(report.find("test result: FAILED. 0 passed; " + cases + " failed"), std::string::npos)
      << report;
}

TEST(SuiteOnWindows, SettingsFileNamesTheToolInSlashForm) {
  // Backslashes become forward slashes in settings.json, and LIVE is that same path followed by "
  // live".
  selftest::ScopedEnv tool("KIV_BINARY", "C:\\Program Files\\kiv dir\\kiv.exe");
  auto home = live::setup_home();
  std::string settings;
  ASSERT_FALSE(platform::read_utf8_file(home.path() / ".varnel" / "settings.json", settings));
  EXPECT_EQ(settings, R"({"env":{"KIV":"C:/Program Files/kiv dir/kiv.exe",)"
                      R"("LIVE":"C:/Program Files/kiv dir/kiv.exe live"},"hooks":{}})");
}

}  // namespace
