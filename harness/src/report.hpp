#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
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

// The escape sequences that colour a verdict on a terminal.
inline constexpr const char* green = "\x1b[32m";
inline constexpr const char* red = "\x1b[31m";
inline constexpr const char* yellow = "\x1b[33m";
inline constexpr const char* color_reset = "\x1b[0m";

// How every report shows a verdict, and where the summary counts it.
struct VerdictLook {
  Verdict verdict;
  std::string_view word;        // in the pretty report and the summary
  std::string_view glyph;       // in the terse report's rows
  const char* color;            // of the word and the glyph
  std::string_view json_event;  // the "event" of the JSON report
  std::size_t RunSummary::*count;
};

inline constexpr VerdictLook verdict_looks[] = {
    {Verdict::passed, "ok", ".", green, "ok", &RunSummary::passed},
    {Verdict::failed, "FAILED", "F", red, "failed", &RunSummary::failed},
    {Verdict::ignored, "ignored", "i", yellow, "ignored", &RunSummary::ignored},
};

constexpr const VerdictLook& look_of(Verdict verdict) {
  return verdict_looks[static_cast<std::size_t>(verdict)];
}

static_assert(look_of(Verdict::passed).verdict == Verdict::passed &&
                  look_of(Verdict::failed).verdict == Verdict::failed &&
                  look_of(Verdict::ignored).verdict == Verdict::ignored,
              "verdict_looks is indexed by the verdict");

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

// One layout of the report, as `--format` names it.
struct ReportFormat {
  Format format;
  std::string_view name;
  std::string_view help;  // what the help text says of it besides its name; may be empty
  bool for_programs;      // read by programs: the cases' own output must not reach it
  std::unique_ptr<Reporter> (*make)(std::ostream& out, ConsoleStyle style,
                                    std::string_view program);
};

// Every format, in the order the help text names them.
std::span<const ReportFormat> report_formats();
const ReportFormat& report_format(Format format);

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
