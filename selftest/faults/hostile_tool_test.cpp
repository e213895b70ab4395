// The suite against a kiv that is hostile to the machine rather than wrong in its answers: it
// leaves processes behind, holds its output open, hangs, builds trees and documents without end
// or puts a FIFO where the suite reads. Each row asserts the verdict and message, the leak note,
// a bound on the time, and that no process and no file of the run is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "suite_run.hpp"

namespace faults {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

struct HostileRow {
  std::string_view name;
  std::string_view case_name;
  std::string_view fault;
  bool passes;
  std::string message = {};      // the start of the failure message, when the case fails
  std::string_view remark = {};  // what follows the verdict in parentheses; empty: nothing
  std::vector<std::string> extra_args = {};
  double most_seconds = 10;
  int open_files = 0;  // the soft limit of open files the suite runs under; 0: as it is
};

#ifndef _WIN32
// Lowers the soft limit of open files, which the suites started meanwhile inherit.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(int soft) {
    if (soft > 0 && ::getrlimit(RLIMIT_NOFILE, &saved_) == 0) {
      rlimit lowered = saved_;
      lowered.rlim_cur = std::min(static_cast<rlim_t>(soft), saved_.rlim_cur);
      lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
  }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  ~OpenFileLimit() {
    if (lowered_) {
      ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};
#else
// Windows has no such limit to lower; no row sets one there.
struct OpenFileLimit {
  explicit OpenFileLimit(int) {}
};
#endif

constexpr std::string_view list_empty = "golden_list_empty";
constexpr std::string_view context_save = "golden_context_save";
constexpr std::string_view resolve = "pick_spec_resolve_invalid_id_returns_error";

const HostileRow hostile_rows[] = {
    // The held pipes are closed after the grace period, without --timeout.
    {.name = "child_holding_the_output",
     .case_name = list_empty,
     .fault = "leaves_output_holder",
     .passes = true,
     .remark = "leaked 1 process"},
    // Found through the home in its environment although it left the tool's process group and
    // all its files; it must not fill the removed home again.
    {.name = "daemon_writing_into_the_home",
     .case_name = list_empty,
     .fault = "leaves_daemon",
     .passes = true,
     .remark = "leaked 1 process"},
    {.name = "daemon_and_hang_under_time_limit",
     .case_name = list_empty,
     .fault = "hangs_after_daemon",
     .passes = false,
     .message = "failed to run live.sh list: timed out after 1 s",
     .remark = "leaked 1 process",
     .extra_args = {"--timeout", "1"}},
    // Rendered cut at a fixed depth instead of recursing 300000 levels deep.
    {.name = "json_nested_300000_deep",
     .case_name = resolve,
     .fault = "deep_json",
     .passes = false,
     .message = "invalid id should set error field; got Object {\"error\": Array [Array ["},
    {.name = "json_number_out_of_range",
     .case_name = resolve,
     .fault = "huge_number",
     .passes = false,
     .message = "valid JSON on resolve: number overflow parsing '1e400'"},
#ifndef _WIN32
    // Removed level by level with a bounded number of descriptors: far fewer than its depth.
    {.name = "tree_deeper_than_the_open_file_limit",
     .case_name = list_empty,
     .fault = "deep_tree",
     .passes = true,
     .most_seconds = 60,
     .open_files = 256},
    // Neither blocks nor reads without end.
    {.name = "context_file_is_a_fifo",
     .case_name = context_save,
     .fault = "context_fifo",
     .passes = false,
     .message = "not a regular file"},
    {.name = "context_file_links_to_a_device",
     .case_name = context_save,
     .fault = "context_device",
     .passes = false,
     .message = "not a regular file"},
#endif
};

void PrintTo(const HostileRow& row, std::ostream* out) {
  *out << row.name;
}

class HostileTool : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileTool, SuiteJudgesAndLeavesNothingBehind) {
  const HostileRow& row = GetParam();
  OpenFileLimit limit(row.open_files);
  auto args = one_case_args(row.case_name);
  args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
  SuiteRun run = run_suite({.args = args,
                            .tool = Tool::fake,
                            .fault = std::string(row.fault),
                            .settle = std::chrono::milliseconds(300)});
  const std::string name(row.case_name);
  std::string verdict = "test " + name + " ... " + (row.passes ? "ok" : "FAILED");
  if (!row.remark.empty()) {
    verdict += " (" + std::string(row.remark) + ")";
  }
  EXPECT_THAT(run.out, HasSubstr(verdict + "\n")) << run.out.substr(0, 4000);
  EXPECT_EQ(run.status, row.passes ? 0 : 101);
  if (!row.passes) {
    auto failure = reported_failure(run.out, row.case_name);
    ASSERT_TRUE(failure) << run.out.substr(0, 4000);
    EXPECT_THAT(failure->message, StartsWith(row.message));
  }
  if (!row.remark.empty()) {
    EXPECT_THAT(run.out, HasSubstr("; " + std::string(row.remark) + "; finished in"));
  }
  EXPECT_LT(run.seconds, row.most_seconds);
  EXPECT_EQ(run.leftovers_alive, 0u) << "of " << run.leftovers.size() << " left by fake_kiv";
  EXPECT_THAT(run.left_behind, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileTool, ::testing::ValuesIn(hostile_rows),
                         [](const ::testing::TestParamInfo<HostileRow>& info) {
                           return std::string(info.param.name);
                         });

#ifndef _WIN32
// Set to bytes that are no text, KIV_BINARY fails every case instead of letting the bundled kiv
// stand in for the tool it meant.
TEST(KivBinaryNotText, EveryCaseFailsWithItsRunMessage) {
  SuiteRun run = run_suite({.args = {"--test-threads", "1"}, .tool = Tool::not_utf8});
  EXPECT_EQ(run.status, 101);
  EXPECT_THAT(run.out, HasSubstr("test result: FAILED. 0 passed; " +
                                 std::to_string(suite_cases().size()) + " failed;"));
  EXPECT_EQ(run.log, "");
  for (const SuiteCase& known : suite_cases()) {
    EXPECT_THAT(run.out, HasSubstr("---- " + std::string(known.name) + " stdout ----\n"));
    EXPECT_THAT(run.out,
                HasSubstr(":\n" + std::string(known.run_message) +
                          ": KIV_BINARY is set, but its value is not valid Unicode text\n"));
  }
  EXPECT_THAT(run.left_behind, IsEmpty());
}
#endif

}  // namespace
}  // namespace faults
