#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness/case.hpp"
#include "harness/check.hpp"
#include "options.hpp"

namespace harness {

enum class Verdict { passed, failed, ignored };

// What one case left behind.
struct CaseResult {
  const CaseDescriptor* descriptor = nullptr;
  Verdict verdict = Verdict::passed;
  std::string output;   // what the case wrote while it ran, when captured; bounded
  std::string failure;  // the failure with where it happened and the rerun line; bounded
  std::string message;  // the failure's own message, without where it happened; bounded
  FailureKind kind;     // what kind of check failed
  double seconds = 0;
  std::size_t leaked_processes = 0;  // left running by the case's processes, and ended
  std::vector<std::string> notes;    // what the case could not clean up
  // Variables of the suite's environment that the command rerunning the case sets.
  std::vector<std::pair<std::string, std::string>> rerun_variables;
};

// The remark shown after a verdict: "leaked 2 processes", notes; empty when there is none.
std::string verdict_remark(const CaseResult& result);

struct RunSummary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t leaked_processes = 0;
  double seconds = 0;
};

// Receives the events of a run in order; each report format is one implementation.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void run_started(std::size_t case_count, std::size_t filtered_out) = 0;
  // Called right before a case starts; with one thread, its result follows before the next start.
  virtual void case_started(const CaseDescriptor& descriptor) = 0;
  virtual void case_finished(const CaseResult& result) = 0;
  virtual void run_finished(const RunSummary& summary) = 0;
  // A case has been running for a long time without a time limit.
  virtual void case_running_long(const CaseDescriptor&, unsigned /*seconds*/) {}
};

struct ConsoleStyle {
  bool color = false;
  bool show_output = false;
  bool one_thread = false;
};

std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, ConsoleStyle style);
std::unique_ptr<Reporter> make_terse_reporter(std::ostream& out, ConsoleStyle style);
// One JSON object per line and event.
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out);
// One JUnit XML document for the whole run, written when the run ends.
std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, std::string suite_name);
// Hands every event to both reporters.
std::unique_ptr<Reporter> make_tee_reporter(std::unique_ptr<Reporter> first,
                                            std::unique_ptr<Reporter> second);

}  // namespace harness
