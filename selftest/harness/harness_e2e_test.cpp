// The harness seen from outside: harness_demo runs a case table of its own, and these tests check
// what its command line does to the exact text on stdout and stderr and to the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "demo_paths.hpp"
#include "platform/process.hpp"

namespace {

// The exit status the demo gives when a case failed or its command line was rejected.
constexpr int failure_status = 101;

// On stderr when filters are given and no case matches them, listing or running.
const std::string no_match_warning = "warning: no case matches the filters given\n";

// What one demo run produced, kept as raw bytes, because the tests compare stdout and stderr
// exactly.
struct Outcome {
  int status = -1;  // -1 when the demo did not exit normally
  std::string out;
  std::string err;
};

// Puts a space before every argument, so "harness_demo" + joined({"--list", "beta"}) reads
// "harness_demo --list beta"; no arguments give the empty string.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    text += " " + arg;
  }
  return text;
}

Outcome run_demo(const std::vector<std::string>& args) {
  platform::Command command(demo_paths::program);
  for (const auto& arg : args) {
    command.arg(arg);
  }
  platform::ProcessOutput output;
  std::error_code error = platform::run_captured(command, output);
  // Failing to start and being killed by a signal are reported as non-fatal failures, so the row's
  // own checks still run on whatever came back.
  EXPECT_FALSE(error) << "cannot run " << demo_paths::program << ": " << error.message();
  EXPECT_EQ(output.status.signal, 0) << "harness_demo" << joined(args) << " was killed";
  // A run without a normal exit code yields status -1, which no row expects.
  return {output.status.code.value_or(-1), std::string(output.stdout_bytes.view()),
          std::string(output.stderr_bytes.view())};
}

std::vector<std::string> demo_source_lines() {
  // An unreadable source gives no lines, which the Report test asserts against before comparing.
  std::ifstream file(demo_paths::source);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

const std::vector<std::string>& demo_source() {
  // Read once on first use and shared by line_of and normalised.
  static const std::vector<std::string> lines = demo_source_lines();
  return lines;
}

// Where a check in the demo fails, found by a text unique to its line, so that editing the demo
// does not silently break the expected reports; 0 when the text is missing or not unique.
std::size_t line_of(std::string_view marker) {
  // found holds a 1-based line number, so 0 can mean "not yet found", and a second matching line
  // returns 0 at once. A marker found only on the 42nd line gives 42.
  std::size_t found = 0;
  for (std::size_t i = 0; i < demo_source().size(); ++i) {
    if (demo_source()[i].find(marker) != std::string::npos) {
      if (found != 0) {
        return 0;
      }
      found = i + 1;
    }
  }
  return found;
}

// The last line of a failure: the command that reruns the case alone. The demo's path holds no
// character that a shell would need quoted.
std::string rerun(std::string_view case_name) {
  // --exact makes the rerun select only this name, even when it is the start of another, as with
  // gamma_slow and gamma_slow_too.
  return "rerun: " + std::string(demo_paths::program) + " --exact " + std::string(case_name) + "\n";
}

// The location line of a failure as the normalised report shows it.
std::string located(std::string_view marker) {
  // Ends after the line number and its colon, because normalised drops a column that lies on the
  // code; a column that survives makes the comparison fail and shows up.
  return "check failed at " + std::string(demo_paths::shown_source) + ":" +
         std::to_string(line_of(marker)) + ":";
}

// Compilers disagree on which column of a call a source location names, so a location keeps
// its file and line and loses a column that lies on the line's code; any other column is kept
// and shows up in the comparison. Durations vary from run to run and become <T>.
std::string normalised(const std::string& report) {
  // Captures file, line and column. The greedy file part backs off only as far as the last two
  // numbers, so a file part holding colons stays whole.
  static const std::regex location(R"(check failed at ([^\n]*):([0-9]+):([0-9]+):)");
  std::string text;
  auto rest = report.cbegin();
  // Text between matches is copied unchanged, and each location is rebuilt.
  for (std::sregex_iterator it(report.begin(), report.end(), location), end; it != end; ++it) {
    const auto& match = *it;
    text.append(rest, match[0].first);
    rest = match[0].second;
    std::size_t line = std::stoul(match[2]);
    std::size_t column = std::stoul(match[3]);
    bool on_code = false;
    // On the code line "  fail(x);" the first non-space is at index 2, so columns 3 to 10 count as
    // on code and are dropped, while columns 1, 2 and 11 or beyond stay. A line outside the file,
    // or one made only of spaces, keeps its column.
    if (line >= 1 && line <= demo_source().size()) {
      const std::string& code = demo_source()[line - 1];
      on_code = column > code.find_first_not_of(' ') && column <= code.size();
    }
    text += "check failed at " + match[1].str() + ":" + match[2].str() + ":";
    if (!on_code) {
      text += match[3].str() + ":";
    }
  }
  text.append(rest, report.cend());
  // Exactly two decimals are matched, so "finished in 0.03s" becomes "finished in <T>".
  static const std::regex duration("finished in [0-9]+\\.[0-9]{2}s");
  return std::regex_replace(text, duration, "finished in <T>");
}

// Lets gtest show a row by its command line instead of its bytes.
template <typename Row>
requires requires(const Row& row) {
  // The constraint limits this overload to the row structs, which all have args. Because it sits
  // in their namespace, gtest finds it by argument-dependent lookup.
  row.args;
}
void PrintTo(const Row& row, std::ostream* out) {
  *out << "harness_demo" << joined(row.args);
}

// gtest names each instantiated test after the row's name, so names must be letters, digits and
// underscores, and unique within their suite.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  return std::string(info.param.name);
}

// The terse listing form: each name followed by ": test" and a newline, with no summary.
std::string listing(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    text += name + ": test\n";
  }
  return text;
}

// The demo's table order, which is also byte order. These 9 names are the total that every
// filtered-out count below adds up to.
const std::vector<std::string> all_cases = {
    "alpha_passes",
    "alpha_prints_and_passes",
    "beta_bytes_differ",
    "beta_fails_with_message",
    "beta_plain_failure",
    "delta_ignored",
    "gamma_slow",
    "gamma_slow_too",
    "gamma_throws_std_exception",
};

// ---- --list ----

struct ListRow {
  std::string_view name;
  std::vector<std::string> args;
  // out and err are compared whole.
  std::string out;
  std::string err;
};

class Listing : public testing::TestWithParam<ListRow> {};

TEST_P(Listing, PrintsTheChosenNamesAndRunsNothing) {
  const auto& row = GetParam();
  Outcome outcome = run_demo(row.args);
  EXPECT_EQ(outcome.out, row.out);
  EXPECT_EQ(outcome.err, row.err);
  // Status 0 is expected even when nothing matched.
  EXPECT_EQ(outcome.status, 0);
}

// The pretty listing ends with a blank line and a count of the chosen cases; --format terse and -q
// drop that count. "1 test" is singular. With --exact, "alpha" is no whole name, so nothing is
// listed and the warning goes to stderr.
INSTANTIATE_TEST_SUITE_P(
    HarnessDemo, Listing,
    testing::Values(
        ListRow{
            "all_in_table_order", {"--list"}, listing(all_cases) + "\n9 tests, 0 benchmarks\n", ""},
        ListRow{
            "terse_has_only_the_names", {"--list", "--format", "terse"}, listing(all_cases), ""},
        ListRow{"quiet_is_terse", {"-q", "--list"}, listing(all_cases), ""},
        ListRow{"substring_filter",
                {"--list", "beta"},
                listing({"beta_bytes_differ", "beta_fails_with_message", "beta_plain_failure"}) +
                    "\n3 tests, 0 benchmarks\n",
                ""},
        ListRow{"exact_filters",
                {"--list", "--exact", "alpha_passes", "gamma_slow"},
                listing({"alpha_passes", "gamma_slow"}) + "\n2 tests, 0 benchmarks\n",
                ""},
        ListRow{"skips",
                {"--list", "--skip", "beta", "--skip", "gamma"},
                listing({"alpha_passes", "alpha_prints_and_passes", "delta_ignored"}) +
                    "\n3 tests, 0 benchmarks\n",
                ""},
        ListRow{"one_case_is_singular",
                {"--list", "--exact", "gamma_slow"},
                listing({"gamma_slow"}) + "\n1 test, 0 benchmarks\n",
                ""},
        ListRow{"only_ignored",
                {"--list", "--ignored", "--format", "terse"},
                listing({"delta_ignored"}),
                ""},
        ListRow{"nothing_chosen",
                {"--list", "--exact", "alpha"},
                "\n0 tests, 0 benchmarks\n",
                no_match_warning}),
    row_name<ListRow>);

// ---- which cases run ----

struct SelectionRow {
  std::string_view name;
  std::vector<std::string> args;
  std::vector<std::string> reported;  // in byte order
  // The cases not run: the 9 in the table minus those reported, for example 7 for the two alpha
  // cases.
  std::size_t filtered_out = 0;
};

// The names on `test NAME ... ` lines, sorted: with several threads they come in finishing order.
std::vector<std::string> reported_names(const std::string& report) {
  // Matches only at the start of the report or of a line; the name is everything up to the first
  // space.
  static const std::regex line(R"((^|\n)test ([^ \n]+) \.\.\. )");
  std::vector<std::string> names;
  for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it) {
    names.push_back((*it)[2]);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string running_line(std::size_t count) {
  // The report opens with a blank line. A count of 1 gives "running 1 test"; any other count, 0
  // included, gives "tests".
  return "\nrunning " + std::to_string(count) + (count == 1 ? " test\n" : " tests\n");
}

class Selection : public testing::TestWithParam<SelectionRow> {};

TEST_P(Selection, RunsExactlyTheChosenCasesAndCountsTheRest) {
  const auto& row = GetParam();
  Outcome outcome = run_demo(row.args);
  EXPECT_EQ(reported_names(outcome.out), row.reported);
  EXPECT_TRUE(outcome.out.starts_with(running_line(row.reported.size()))) << outcome.out;
  // The count is matched between "; " separators, so 1 cannot match inside 11.
  EXPECT_NE(outcome.out.find("; " + std::to_string(row.filtered_out) + " filtered out; "),
            std::string::npos)
      << outcome.out;
  // Every row with nothing chosen has filters.
  EXPECT_EQ(outcome.err, row.reported.empty() ? no_match_warning : "");
}

// Plain arguments are substring filters, and matching any one selects a case. --skip then removes
// matches, so "gamma" with skip "slow" leaves only gamma_throws_std_exception, with 8 filtered
// out. --exact makes filters and skips alike match whole names only, so skip "beta" removes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    HarnessDemo, Selection,
    testing::Values(
        SelectionRow{"no_filter_runs_all", {}, all_cases, 0},
        SelectionRow{"substring", {"alpha"}, {"alpha_passes", "alpha_prints_and_passes"}, 7},
        SelectionRow{"any_of_several",
                     {"alpha_pr", "throws"},
                     {"alpha_prints_and_passes", "gamma_throws_std_exception"},
                     7},
        SelectionRow{"exact_needs_whole_name", {"--exact", "alpha"}, {}, 9},
        SelectionRow{"exact_whole_name", {"--exact", "gamma_slow"}, {"gamma_slow"}, 8},
        SelectionRow{"skip_substring",
                     {"--skip", "beta"},
                     {"alpha_passes", "alpha_prints_and_passes", "delta_ignored", "gamma_slow",
                      "gamma_slow_too", "gamma_throws_std_exception"},
                     3},
        SelectionRow{"skip_repeated",
                     {"--skip", "beta", "--skip=gamma"},
                     {"alpha_passes", "alpha_prints_and_passes", "delta_ignored"},
                     6},
        SelectionRow{
            "skip_after_filter", {"gamma", "--skip", "slow"}, {"gamma_throws_std_exception"}, 8},
        SelectionRow{
            "exact_skip_ignores_part_of_name", {"--exact", "--skip", "beta"}, all_cases, 0},
        SelectionRow{"exact_skip_whole_name",
                     {"--exact", "--skip", "gamma_slow", "gamma_slow", "gamma_slow_too"},
                     {"gamma_slow_too"},
                     8}),
    row_name<SelectionRow>);

// ---- bad command lines ----

struct BadOptionRow {
  std::string_view name;
  std::vector<std::string> args;
  std::vector<std::string> mentions;  // what the error line has to name
};

const std::string& usage() {
  // The --help text from one demo run, cached for every BadOption row.
  static const std::string text = run_demo({"--help"}).out;
  return text;
}

class BadOption : public testing::TestWithParam<BadOptionRow> {};

TEST_P(BadOption, PrintsAnErrorAndTheUsageAndRunsNothing) {
  const auto& row = GetParam();
  Outcome outcome = run_demo(row.args);
  EXPECT_EQ(outcome.status, failure_status);
  EXPECT_EQ(outcome.out, "");
  // ASSERT stops the row when stderr does not open with an error line, since the split below
  // assumes one.
  ASSERT_TRUE(outcome.err.starts_with("error: ")) << outcome.err;
  // Only the first line has to name the row's mentions. After it come a blank line and the usage,
  // exactly as --help prints it on stdout.
  std::size_t line_end = outcome.err.find('\n');
  std::string error_line = outcome.err.substr(0, line_end);
  for (const auto& mention : row.mentions) {
    EXPECT_NE(error_line.find(mention), std::string::npos) << error_line;
  }
  // If --help itself failed, the usage would be empty and the comparison below meaningless, so
  // that is checked first.
  ASSERT_TRUE(usage().starts_with("Usage: ")) << usage();
  EXPECT_EQ(outcome.err.substr(line_end + 1), "\n" + usage());
}

// Each mention is a fragment of the error line. 604800 is the number of seconds in a week (7 ×
// 86400), the limit the timeout error names. "--test-threads=0" checks that the joined form is
// parsed like the split one.
INSTANTIATE_TEST_SUITE_P(
    HarnessDemo, BadOption,
    testing::Values(
        BadOptionRow{"zero_threads", {"--test-threads", "0"}, {"--test-threads", "'0'"}},
        BadOptionRow{"zero_threads_joined", {"--test-threads=0"}, {"--test-threads", "'0'"}},
        BadOptionRow{"threads_not_a_number", {"--test-threads", "abc"}, {"--test-threads", "abc"}},
        BadOptionRow{"threads_trailing_text", {"--test-threads", "4x"}, {"--test-threads", "4x"}},
        BadOptionRow{"unknown_option", {"alpha", "--bogus"}, {"'--bogus'"}},
        // Far past a week, where a deadline would overflow the clock.
        BadOptionRow{"timeout_beyond_a_week",
                     {"--timeout", "10000000000"},
                     {"--timeout", "from 1 to 604800", "'10000000000'"}},
        BadOptionRow{"unknown_format",
                     {"--format", "xml"},
                     {"argument for --format must be pretty, terse, json, or junit (was xml)"}},
        BadOptionRow{"unknown_color", {"--color", "sometimes"}, {"--color", "sometimes"}},
        BadOptionRow{"skip_without_pattern", {"alpha", "--skip"}, {"--skip"}},
        BadOptionRow{"threads_without_number", {"--list", "--test-threads"}, {"--test-threads"}}),
    row_name<BadOptionRow>);

// ---- help ----

TEST(HarnessDemoHelp, ShortAndLongFormPrintTheSameUsageAndRunNothing) {
  Outcome short_form = run_demo({"-h"});
  // The long form is followed by a filter and --exact, which must not make it list or run
  // anything.
  Outcome long_form = run_demo({"--help", "alpha", "--exact"});
  for (const Outcome* outcome : {&short_form, &long_form}) {
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(outcome->err, "");
    EXPECT_TRUE(outcome->out.starts_with("Usage: ")) << outcome->out;
    // No "running" header means that no case ran.
    EXPECT_EQ(outcome->out.find("\nrunning "), std::string::npos) << outcome->out;
  }
  EXPECT_EQ(short_form.out, long_form.out);
  for (const char* option : {"--exact", "--skip PATTERN", "--list", "--test-threads N", "--format",
                             "-q, --quiet", "--nocapture", "--show-output", "--color", "--ignored",
                             "--include-ignored", "-h, --help"}) {
    EXPECT_NE(short_form.out.find(option), std::string::npos) << option;
  }
}

// Every format by name, the default, and what the machine formats print, in lines as wide as
// the other options' texts.
TEST(HarnessDemoHelp, NamesEveryReportFormat) {
  // Compared as one block, so the column where descriptions start, 24 characters in, and the
  // wrapping of long texts are checked too.
  Outcome help = run_demo({"--help"});
  EXPECT_NE(help.out.find("\n    --test-threads N    run at most N cases at once (default: number "
                          "of processors)\n"
                          "    --format pretty|terse|json|junit\n"
                          "                        layout of the report (default: pretty); json: "
                          "one event per\n"
                          "                        line; junit: one JUnit XML document\n"
                          "    --junit PATH        also write the JUnit XML report to PATH\n"),
            std::string::npos)
      << help.out;
}

// ---- whole reports ----

// What the failing cases leave in the `failures:` section, in table order.
std::string all_failures() {
  // Four blocks, then the closing list. The byte case differs at offset 2, where actual has '\r'
  // (13) and expected has '\n' (10) after "ab". The thrown exception has no location line, so
  // normalised leaves that block alone.
  return "\nfailures:\n"
         "\n"
         "---- beta_bytes_differ stdout ----\n" +
         located("check_bytes_eq(") +
         "\n"
         "byte sequences differ at offset 2 (actual 6 bytes, expected 4 bytes)\n"
         R"(    actual: "ab\r\nc\xFF")"
         "\n"
         R"(  expected: "ab\nc")"
         "\n"
         "    actual bytes: [97, 98, 13, 10, 99, 255]\n"
         "  expected bytes: [97, 98, 10, 99]\n" +
         rerun("beta_bytes_differ") +
         "\n"
         "---- beta_fails_with_message stdout ----\n"
         "captured line\n" +
         located("\"numbers differ\"") +
         "\n"
         "numbers differ\n"
         "    actual: 1\n"
         "  expected: 2\n" +
         rerun("beta_fails_with_message") +
         "\n"
         "---- beta_plain_failure stdout ----\n" +
         located("plain text got") +
         "\n"
         "plain text got: xyz\n" +
         rerun("beta_plain_failure") +
         "\n"
         "---- gamma_throws_std_exception stdout ----\n"
         "unexpected exception: disk on fire\n" +
         rerun("gamma_throws_std_exception") +
         "\n"
         "\n"
         "failures:\n"
         "    beta_bytes_differ\n"
         "    beta_fails_with_message\n"
         "    beta_plain_failure\n"
         "    gamma_throws_std_exception\n";
}

// Eight cases ran, with delta_ignored skipped: 4 passed, 4 failed and 1 filtered out. The trailing
// blank line ends the report.
const std::string all_but_ignored_result =
    "\ntest result: FAILED. 4 passed; 4 failed; 0 ignored; 0 measured; 1 filtered out; "
    "finished in <T>\n\n";

// For runs that chose one of the nine cases and saw it pass, so 8 are filtered out.
std::string one_passed_result(const char* verdict) {
  return std::string("\ntest result: ") + verdict +
         ". 1 passed; 0 failed; 0 ignored; 0 measured; 8 filtered out; finished in <T>\n\n";
}

struct ReportRow {
  std::string_view name;
  std::vector<std::string> args;
  std::string out;  // normalised
  std::string err;
  int status = 0;
};

class Report : public testing::TestWithParam<ReportRow> {};

TEST_P(Report, IsExactlyAsExpected) {
  const auto& row = GetParam();
  ASSERT_FALSE(demo_source().empty()) << "cannot read " << demo_paths::source;
  Outcome outcome = run_demo(row.args);
  EXPECT_EQ(normalised(outcome.out), row.out);
  EXPECT_EQ(outcome.err, row.err);
  EXPECT_EQ(outcome.status, row.status);
}

// --skip delta keeps the ignored case out, so the counts stay at 4 and 4. Terse prints one
// character per case in table order, here ..FFF..F. With --nocapture a case writes straight
// through: its stdout follows the name on the same line, and its stderr and clog lines reach the
// demo's stderr.
INSTANTIATE_TEST_SUITE_P(
    HarnessDemo, Report,
    testing::Values(
        // Every case ran although some failed, each reported in table order.
        ReportRow{"pretty_one_thread",
                  {"--test-threads", "1", "--skip", "delta"},
                  "\nrunning 8 tests\n"
                  "test alpha_passes ... ok\n"
                  "test alpha_prints_and_passes ... ok\n"
                  "test beta_bytes_differ ... FAILED\n"
                  "test beta_fails_with_message ... FAILED\n"
                  "test beta_plain_failure ... FAILED\n"
                  "test gamma_slow ... ok\n"
                  "test gamma_slow_too ... ok\n"
                  "test gamma_throws_std_exception ... FAILED\n" +
                      all_failures() + all_but_ignored_result,
                  "",
                  failure_status},
        ReportRow{"terse_one_thread",
                  {"-q", "--test-threads", "1", "--skip", "delta"},
                  "\nrunning 8 tests\n..FFF..F\n" + all_failures() + all_but_ignored_result,
                  "",
                  failure_status},
        ReportRow{"terse_ignored",
                  {"--format", "terse", "delta"},
                  "\nrunning 1 test\ni\n"
                  "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 8 filtered out; "
                  "finished in <T>\n\n",
                  "",
                  0},
        ReportRow{"nothing_chosen",
                  {"--exact", "alpha"},
                  "\nrunning 0 tests\n"
                  "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; "
                  "finished in <T>\n\n",
                  no_match_warning,
                  0},
        ReportRow{
            "passing_output_hidden",
            {"--test-threads", "1", "alpha_prints"},
            "\nrunning 1 test\ntest alpha_prints_and_passes ... ok\n" + one_passed_result("ok"),
            "",
            0},
        ReportRow{"show_output",
                  {"--test-threads", "1", "--show-output", "alpha_prints"},
                  "\nrunning 1 test\ntest alpha_prints_and_passes ... ok\n"
                  "\nsuccesses:\n"
                  "\n"
                  "---- alpha_prints_and_passes stdout ----\n"
                  "alpha out line\n"
                  "alpha err line\n"
                  "alpha log line\n"
                  "\n"
                  "\n"
                  "successes:\n"
                  "    alpha_prints_and_passes\n" +
                      one_passed_result("ok"),
                  "",
                  0},
        // The name goes out before the case runs, so the case's own output follows it.
        ReportRow{"nocapture",
                  {"--test-threads", "1", "--nocapture", "alpha_prints"},
                  "\nrunning 1 test\ntest alpha_prints_and_passes ... alpha out line\nok\n" +
                      one_passed_result("ok"),
                  "alpha err line\nalpha log line\n",
                  0},
        ReportRow{"nocapture_failure",
                  {"--test-threads", "1", "--nocapture", "beta_fails"},
                  "\nrunning 1 test\ntest beta_fails_with_message ... captured line\nFAILED\n"
                  "\nfailures:\n"
                  "\n"
                  "---- beta_fails_with_message stdout ----\n" +
                      located("\"numbers differ\"") +
                      "\n"
                      "numbers differ\n"
                      "    actual: 1\n"
                      "  expected: 2\n" +
                      rerun("beta_fails_with_message") +
                      "\n"
                      "\n"
                      "failures:\n"
                      "    beta_fails_with_message\n"
                      "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 8 "
                      "filtered out; finished in <T>\n\n",
                  "",
                  failure_status}),
    row_name<ReportRow>);

// ---- ignored cases ----

struct IgnoredRow {
  std::string_view name;
  std::vector<std::string> args;
  // Each name maps to the rest of its "test NAME ... " line, such as "ok" or "ignored, not today".
  std::map<std::string, std::string> verdicts;
  std::string counts;  // the summary between "ok. " and "; finished"
  // Whether the "delta ran" trace of delta_ignored appears in a successes block.
  bool ignored_case_ran = false;
  std::string err;
};

std::map<std::string, std::string> reported_verdicts(const std::string& report) {
  static const std::regex line(R"((^|\n)test ([^ \n]+) \.\.\. ([^\n]*))");
  std::map<std::string, std::string> verdicts;
  for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it) {
    // A name reported twice keeps the verdict of its last line.
    verdicts[(*it)[2]] = (*it)[3];
  }
  return verdicts;
}

class Ignored : public testing::TestWithParam<IgnoredRow> {};

TEST_P(Ignored, RunsAndCountsIgnoredCasesAsAsked) {
  const auto& row = GetParam();
  std::vector<std::string> args = row.args;
  // A passing case's output shows only with --show-output: the trace of the ignored case.
  args.push_back("--show-output");
  Outcome outcome = run_demo(args);
  EXPECT_EQ(reported_verdicts(outcome.out), row.verdicts);
  // Every row expects an ok result, so the counts follow "ok. ".
  EXPECT_NE(outcome.out.find("\ntest result: ok. " + row.counts + "; finished in "),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(outcome.out.find("---- delta_ignored stdout ----\ndelta ran\n") != std::string::npos,
            row.ignored_case_ran)
      << outcome.out;
  EXPECT_EQ(outcome.err, row.err);
  EXPECT_EQ(outcome.status, 0);
}

// By default the ignored case is reported with its reason and counted, but not run. --ignored runs
// only ignored cases, which then pass. Adding "alpha" to --ignored matches no ignored case, so all
// nine are filtered out and the warning appears. --include-ignored runs the ignored case along
// with the rest.
INSTANTIATE_TEST_SUITE_P(
    HarnessDemo, Ignored,
    testing::Values(IgnoredRow{"reported_and_counted_by_default",
                               {"alpha", "delta"},
                               {{"alpha_passes", "ok"},
                                {"alpha_prints_and_passes", "ok"},
                                {"delta_ignored", "ignored, not today"}},
                               "2 passed; 0 failed; 1 ignored; 0 measured; 6 filtered out",
                               false,
                               ""},
                    IgnoredRow{"only_ignored",
                               {"--ignored"},
                               {{"delta_ignored", "ok"}},
                               "1 passed; 0 failed; 0 ignored; 0 measured; 8 filtered out",
                               true,
                               ""},
                    IgnoredRow{"only_ignored_and_filtered",
                               {"--ignored", "alpha"},
                               {},
                               "0 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out",
                               false,
                               no_match_warning},
                    IgnoredRow{"ignored_included",
                               {"--include-ignored", "alpha", "delta"},
                               {{"alpha_passes", "ok"},
                                {"alpha_prints_and_passes", "ok"},
                                {"delta_ignored", "ok"}},
                               "3 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out",
                               true,
                               ""}),
    row_name<IgnoredRow>);

// ---- colour ----

struct ColorRow {
  std::string_view name;
  std::vector<std::string> args;
  // Texts that must occur in stdout, escape sequences included.
  std::vector<std::string> fragments;
  // Whether any ESC byte may appear at all.
  bool escapes = false;
};

class Color : public testing::TestWithParam<ColorRow> {};

TEST_P(Color, PaintsVerdictsOnlyWhenAsked) {
  const auto& row = GetParam();
  Outcome outcome = run_demo(row.args);
  for (const auto& fragment : row.fragments) {
    EXPECT_NE(outcome.out.find(fragment), std::string::npos)
        << testing::PrintToString(fragment) << " in\n"
        << outcome.out;
  }
  // Any ESC byte counts, so a row without colour fails on a stray escape anywhere in stdout.
  EXPECT_EQ(outcome.out.find('\x1b') != std::string::npos, row.escapes) << outcome.out;
  EXPECT_EQ(outcome.err, "");
}

// One passing and one failing case on one thread, so both verdicts and a FAILED summary appear in
// a fixed order.
const std::vector<std::string> one_pass_one_failure = {"--test-threads", "1", "alpha_passes",
                                                       "beta_plain"};

// Appends more after args, so with({"--color", "always"}, one_pass_one_failure) gives --color
// always --test-threads 1 alpha_passes beta_plain.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The same verdicts without escapes.
const std::vector<std::string> plain_verdicts = {"test alpha_passes ... ok\n",
                                                 "test beta_plain_failure ... FAILED\n",
                                                 "\ntest result: FAILED. 1 passed"};

// 32, 31 and 33 are the ANSI codes for green, red and yellow, each closed by the reset code 0: ok
// and "." are green, FAILED and F red, ignored yellow. auto and the default paint nothing, because
// stdout is captured rather than a terminal.
INSTANTIATE_TEST_SUITE_P(
    HarnessDemo, Color,
    testing::Values(ColorRow{"always",
                             with({"--color", "always"}, one_pass_one_failure),
                             {"test alpha_passes ... \x1b[32mok\x1b[0m\n",
                              "test beta_plain_failure ... \x1b[31mFAILED\x1b[0m\n",
                              "\ntest result: \x1b[31mFAILED\x1b[0m. 1 passed"},
                             true},
                    ColorRow{"always_ok_and_ignored",
                             {"--color=always", "alpha_passes", "delta"},
                             {"test delta_ignored ... \x1b[33mignored, not today\x1b[0m\n",
                              "\ntest result: \x1b[32mok\x1b[0m. 1 passed"},
                             true},
                    ColorRow{"always_terse_pass",
                             {"--color", "always", "-q", "alpha_passes"},
                             {"\n\x1b[32m.\x1b[0m\n"},
                             true},
                    ColorRow{"always_terse_failure",
                             {"--color", "always", "-q", "beta_plain"},
                             {"\n\x1b[31mF\x1b[0m\n"},
                             true},
                    ColorRow{"never", with({"--color", "never"}, one_pass_one_failure),
                             plain_verdicts, false},
                    ColorRow{"auto_on_a_pipe", with({"--color", "auto"}, one_pass_one_failure),
                             plain_verdicts, false},
                    ColorRow{"default_on_a_pipe", one_pass_one_failure, plain_verdicts, false}),
    row_name<ColorRow>);

// ---- capture with cases running at once ----

std::string ticks(const char* who) {
  // The lines tick writes in the demo for `who`: ten of them, numbered 0 to 9.
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text += std::string(who) + " tick " + std::to_string(i) + "\n";
  }
  return text;
}

struct CaseOutput {
  // The case's own output as it should appear in its block, and whether the case passes.
  std::string name;
  std::string output;
  bool passes = true;
};

TEST(HarnessDemoCapture, EachCaseBlockHoldsOnlyItsOwnOutputWhileCasesRunAtOnce) {
  const std::vector<CaseOutput> cases = {
      {"alpha_passes", "", true},
      {"alpha_prints_and_passes", "alpha out line\nalpha err line\nalpha log line\n", true},
      {"beta_bytes_differ", "", false},
      {"beta_fails_with_message", "captured line\n", false},
      {"beta_plain_failure", "", false},
      {"gamma_slow", ticks("slow"), true},
      {"gamma_slow_too", ticks("too"), true},
      {"gamma_throws_std_exception", "", false},
  };
  // Four threads let the slow ticking cases overlap, and --show-output gives passing cases with
  // output a block of their own.
  Outcome outcome = run_demo({"--test-threads", "4", "--show-output", "--skip", "delta"});
  EXPECT_EQ(outcome.status, failure_status);
  EXPECT_EQ(outcome.err, "");

  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.name);
    std::string header = "---- " + expected.name + " stdout ----\n";
    std::size_t start = outcome.out.find(header);
    if (expected.passes && expected.output.empty()) {
      // A passing case that wrote nothing gets no block.
      EXPECT_EQ(start, std::string::npos) << outcome.out;
      continue;
    }
    ASSERT_NE(start, std::string::npos) << outcome.out;
    // The header must occur only once, so no case's output was split across two blocks.
    EXPECT_EQ(outcome.out.find(header, start + 1), std::string::npos) << outcome.out;
    start += header.size();
    // A block ends where the next one or the closing list of its section starts.
    std::size_t end =
        std::min({outcome.out.find("\n---- ", start), outcome.out.find("\n\nsuccesses:\n", start),
                  outcome.out.find("\n\nfailures:\n", start)});
    ASSERT_NE(end, std::string::npos) << outcome.out;
    std::string block = outcome.out.substr(start, end + 1 - start);
    if (expected.passes) {
      EXPECT_EQ(block, expected.output + "\n");
    } else {
      // A failing block is the case's captured output followed directly by its failure: a location
      // line or, for a thrown exception, its message.
      ASSERT_TRUE(block.starts_with(expected.output)) << block;
      std::string failure = block.substr(expected.output.size());
      EXPECT_TRUE(failure.starts_with("check failed at ") ||
                  failure.starts_with("unexpected exception: "))
          << failure;
    }
  }
  // Nothing a case wrote leaked anywhere else in the report.
  for (const auto& expected : cases) {
    // Each output line must appear exactly once in all of stdout, so no line went into another
    // case's block or was printed outside one.
    std::istringstream lines(expected.output);
    for (std::string line; std::getline(lines, line);) {
      std::size_t first = outcome.out.find(line + "\n");
      ASSERT_NE(first, std::string::npos) << line;
      EXPECT_EQ(outcome.out.find(line + "\n", first + 1), std::string::npos) << line;
    }
  }
}

// With one thread an ignored case waits for the case before it, so its verdict gets a line of
// its own (and its progress character its place).
TEST(HarnessDemoOneThread, IgnoredCaseIsReportedInItsTurnOnItsOwnLine) {
  Outcome pretty = run_demo({"--test-threads", "1", "beta_plain", "delta", "gamma_throws"});
  // The three verdict lines must be consecutive, with delta's between the two failures.
  EXPECT_NE(pretty.out.find("test beta_plain_failure ... FAILED\n"
                            "test delta_ignored ... ignored, not today\n"
                            "test gamma_throws_std_exception ... FAILED\n"),
            std::string::npos)
      << pretty.out;
  Outcome terse = run_demo({"-q", "--test-threads", "1", "beta_plain", "delta", "gamma_throws"});
  // F, i, F in table order, one character per case.
  EXPECT_TRUE(terse.out.starts_with("\nrunning 3 tests\nFiF\n")) << terse.out;
}

}  // namespace
