// What a failure report gives the reader: each row runs one case against a tool that fails in
// one way, once with the pretty report (and the JUnit file beside it) and once with the JSON
// report, and checks the excerpt of each that the reader needs: the tool's own words, text safe
// for a terminal, bounds, the JUnit type and message, the member a JSON check judged, why a tool
// could not start, and the line that reruns the case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "suite_run.hpp"

namespace faults {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Lt;
using ::testing::Not;

constexpr std::string_view list_empty = "golden_list_empty";
constexpr std::string_view three_agents =
    "pick_spec_three_offline_agents_emits_pick_sorted_by_recency";

// What the tool's stderr holds in the control_bytes fault, and how the pretty report shows it:
// the message quotes the decoded text (U+FFFD for the invalid byte), the tail the raw bytes.
const std::string control_bytes_got =
    "got: \\x1B[2J\\x1B]0;title\\x07No live\\0agents.\\r\\x08\\u{202E}\uFFFD\n";
const std::string control_bytes_tail =
    "  | \\x1B[2J\\x1B]0;title\\x07No live\\0agents.\\r\\x08\\u{202E}\\xFF\n";
// What must never reach a terminal from that tool.
const std::vector<std::string> control_bytes_raw = {
    "\x1B", "\x07", "\x08", "\r", std::string(1, '\0'), "\xE2\x80\xAE", "\xFF"};

#ifdef _WIN32
const std::string forged_name_listed = "  evil\\u{202E}txt.exe (0 bytes)\n";
const std::vector<std::string> unrunnable_lines = {
    "Windows error 193 (ERROR_BAD_EXE_FORMAT): the file is not a program that Windows can run\n",
    "not-a-program.exe exists, but cannot be executed: it is not a program at all\n"};
const std::string temp_dir_variable = "TMP";
#else
const std::string forged_name_listed = "  evil\\n  forged.json (1 bytes) (0 bytes)\n";
const std::vector<std::string> unrunnable_lines = {
    "crlf-script exists, but cannot be executed: its first line ends in a carriage return "
    "(Windows line ends), so the system looks for an interpreter named '/bin/sh\\r', which does "
    "not exist; convert the file to LF line ends\n"};
const std::string temp_dir_variable = "TMPDIR";
#endif

// The flood row: 8 MiB of lines on stderr, quoted after the case's message.
constexpr std::size_t flood_bytes = 8 * 1024 * 1024;
const std::string list_empty_phrase_message =
    "list_empty stderr should contain 'No live agents.', got: ";
const std::string flood_cut_marker =
    "\n[... " + std::to_string(list_empty_phrase_message.size() + flood_bytes - 2 * 32 * 1024) +
    " bytes not shown ...]\n";
// Far below the 8 MiB the tool wrote, far above the 64 KiB the message keeps.
constexpr std::size_t bounded_report_bytes = 200 * 1024;

struct ReportRow {
  std::string_view name;
  std::string_view case_name;
  std::string_view fault = {};
  Tool tool = Tool::fake;
  TempDirName temp_dir = TempDirName::plain;
  std::vector<std::string> extra_args = {};
  std::vector<std::string> pretty = {};  // in the pretty report, escaped as the report shows it
  std::vector<std::string> never = {};   // in no pretty report: bytes a terminal acts on
  std::string json = {};                 // in the "stdout" of the failed event, raw
  std::vector<std::string> junit = {};   // in the JUnit document, as XML
  bool bounded = false;                  // each report stays below bounded_report_bytes
};

void PrintTo(const ReportRow& row, std::ostream* out) {
  *out << row.name;
}

const ReportRow report_rows[] = {
    // The tool's own words under the run line, with its exit code, in every format.
    {.name = "exit_code_with_a_panic_on_stderr",
     .case_name = list_empty,
     .fault = "panics",
     .pretty = {"the tool ended with exit code 134; 0 bytes on stdout, 42 bytes on stderr\n"
                "stderr, 42 bytes:\n"
                "  | panic: index out of range at store.cpp:42\n"
                "stdout: nothing\n"},
     .json = "stderr, 42 bytes:\n  | panic: index out of range at store.cpp:42\n",
     .junit = {"<failure type=\"exit code\" message=\"exit code mismatch for list_empty\">check "
               "failed at tests/live_cases.cpp:",
               "  | panic: index out of range at store.cpp:42\n"}},
    // Escaped for the terminal in the message, the tail and the listing; JSON keeps the bytes,
    // JUnit drops what XML cannot hold.
    {.name = "control_bytes_from_the_tool_and_in_a_file_name",
     .case_name = list_empty,
     .fault = "control_bytes",
     .pretty = {control_bytes_got, control_bytes_tail, forged_name_listed},
     .never = control_bytes_raw,
     .json = "got: \x1B[2J\x1B]0;title\aNo live",
     .junit = {"<failure type=\"output\" message=\"list_empty stderr should contain &apos;No live "
               "agents.&apos;, got: [2J]0;titleNo liveagents.&#13;\u202E\uFFFD\">"}},
    {.name = "8_mib_quoted_in_the_message",
     .case_name = list_empty,
     .fault = "flood_without_message",
     .pretty = {"stderr, 8388608 bytes, the last 1280 shown:\n", flood_cut_marker},
     .json = flood_cut_marker,
     .junit = {flood_cut_marker},
     .bounded = true},
    // What the tool wrote before it hung is shown; the run failed, so JUnit has an error.
    {.name = "hang_after_partial_output",
     .case_name = list_empty,
     .fault = "hangs_with_progress",
     .extra_args = {"--timeout", "1"},
     .pretty = {"the tool was still running after 1 s and was killed; it had written 7 bytes on "
                "stdout, 27 bytes on stderr\n"
                "stderr, 27 bytes:\n"
                "  | progress: loading registry\n"
                "stdout, 7 bytes:\n"
                "  | partial\n",
                "\nfailed to run live.sh list: timed out after 1 s\n"},
     .json = "  | progress: loading registry\n",
     .junit = {"<error type=\"timeout\" message=\"failed to run live.sh list: timed out after 1 "
               "s\">"}},
    {.name = "json_member_mismatch",
     .case_name = three_agents,
     .fault = "options_tail_swapped",
     .pretty = {"checked member: options[1].label\n",
                "values are not equal\n    actual: String(\"deployah\")\n"
                "  expected: String(\"todlando\")\n"},
     .json = "checked member: options[1].label\n",
     .junit = {"<failure type=\"json\" message=\"values are not equal\">"}},
    {.name = "program_that_exists_but_cannot_run",
     .case_name = list_empty,
     .tool = Tool::unrunnable,
     .pretty = unrunnable_lines,
     .json = unrunnable_lines.front(),
     .junit = {"<error type=\"tool start\" message=\"failed to run live.sh list: "}},
    {.name = "sandbox_in_a_missing_temporary_directory",
     .case_name = list_empty,
     .temp_dir = TempDirName::missing,
     .pretty = {"the sandbox home could not be made in ", "no-such-dir",
                ", the temporary directory that " + temp_dir_variable + " names\n"},
     .json = ", the temporary directory that " + temp_dir_variable + " names\n",
     .junit = {"<failure type=\"fixture\" message=\""}},
};

std::vector<std::string> report_args(const ReportRow& row, std::vector<std::string> format) {
  auto args = one_case_args(row.case_name);
  args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
  args.insert(args.end(), format.begin(), format.end());
  return args;
}

// The command that reruns the case, as the platform's shell takes it.
std::string expected_rerun(std::string_view case_name) {
  const std::string rerun =
      std::string(fault_paths::live_suite) + " --exact " + std::string(case_name);
#ifdef _WIN32
  return "rerun: set \"KIV_BINARY=" + std::string(fault_paths::fake_kiv) + "\" && " + rerun;
#else
  return "rerun: KIV_BINARY=" + std::string(fault_paths::fake_kiv) + " " + rerun;
#endif
}

// The "stdout" of the one failed event; every line of the report must be a JSON event.
std::string failed_event_output(const std::string& report) {
  std::istringstream lines(report);
  std::string output;
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line.substr(0, 200);
    if (event.is_object() && event["event"] == "failed" && event["stdout"].is_string()) {
      output = event["stdout"].get<std::string>();
    }
  }
  return output;
}

class FailureReport : public ::testing::TestWithParam<ReportRow> {};

TEST_P(FailureReport, ShowsWhatTheReaderNeeds) {
  const ReportRow& row = GetParam();
  SuiteRun pretty = run_suite({.args = report_args(row, {}),
                               .tool = row.tool,
                               .fault = std::string(row.fault),
                               .junit = true,
                               .temp_dir = row.temp_dir});
  EXPECT_EQ(pretty.status, 101);
  auto failure = reported_failure(pretty.out, row.case_name);
  ASSERT_TRUE(failure) << pretty.out.substr(0, 4000);
  if (row.tool == Tool::fake) {
    EXPECT_EQ(failure->rerun, expected_rerun(row.case_name));
  } else {
    EXPECT_THAT(failure->rerun, EndsWith(" --exact " + std::string(row.case_name)));
  }
  for (const auto& excerpt : row.pretty) {
    EXPECT_THAT(pretty.out, HasSubstr(excerpt));
  }
  for (const auto& raw : row.never) {
    EXPECT_THAT(pretty.out, Not(HasSubstr(raw))) << "raw bytes reached the report";
  }
  for (const auto& excerpt : row.junit) {
    EXPECT_THAT(pretty.junit, HasSubstr(excerpt));
  }

  SuiteRun json = run_suite({.args = report_args(row, {"--format", "json"}),
                             .tool = row.tool,
                             .fault = std::string(row.fault),
                             .temp_dir = row.temp_dir});
  EXPECT_EQ(json.status, 101);
  std::string output = failed_event_output(json.out);
  EXPECT_THAT(output, HasSubstr(row.json));
  EXPECT_THAT(output, HasSubstr("\nrerun: "));

  if (row.bounded) {
    EXPECT_THAT(pretty.out.size(), Lt(bounded_report_bytes));
    EXPECT_THAT(pretty.junit.size(), Lt(bounded_report_bytes));
    EXPECT_THAT(json.out.size(), Lt(bounded_report_bytes));
  }
  EXPECT_THAT(pretty.left_behind, IsEmpty());
  EXPECT_THAT(json.left_behind, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureReport, ::testing::ValuesIn(report_rows),
                         [](const ::testing::TestParamInfo<ReportRow>& info) {
                           return std::string(info.param.name);
                         });

// With --nocapture the case's own lines go to stderr, so the JSON report on stdout stays whole.
TEST(NocaptureWithJson, KeepsEveryLineOfStdoutAnEvent) {
  auto args = one_case_args(list_empty);
  args.insert(args.end(), {"--nocapture", "--format", "json"});
  SuiteRun run = run_suite({.args = args, .fault = "panics"});
  EXPECT_EQ(run.status, 101);
  std::istringstream lines(run.out);
  std::size_t events = 0;
  for (std::string line; std::getline(lines, line); ++events) {
    EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
  }
  EXPECT_EQ(events, 4u) << run.out;
  EXPECT_THAT(run.err, HasSubstr("running: "));
  EXPECT_THAT(run.err, HasSubstr("  | panic: index out of range at store.cpp:42\n"));
}

}  // namespace
}  // namespace faults
