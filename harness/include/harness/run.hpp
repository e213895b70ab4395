#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "harness/case.hpp"

namespace harness {

// Reads the options from the command line, runs the chosen cases and reports. Returns the
// process status: 0 when every chosen case passed, 101 when one failed or the options were bad.
int run_cases(CaseTable cases, int argc, const char* const* argv);

// The entry for a test program: returns when all chosen cases passed and otherwise ends the
// process with status 101.
void run(CaseTable cases, int argc, const char* const* argv);

// The bound that `--timeout` sets on every process a case runs; none by default. Fixed before
// the first case starts.
std::optional<std::chrono::seconds> run_time_limit() noexcept;

// Tells the report that a process the running case started left `count` processes running,
// which were ended. Shown with the case's verdict and counted in the summary; never changes it.
void report_leaked_processes(std::size_t count) noexcept;

// The command that reruns the running case alone sets `name` to `value`: a variable of the
// suite's own environment that decides what the case does.
void report_rerun_variable(std::string name, std::string value) noexcept;

// A line shown with the running case's verdict, for what the case could not clean up; never
// changes the verdict.
void report_note(std::string note) noexcept;

}  // namespace harness
