#pragma once

#include <chrono>
#include <optional>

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

}  // namespace harness
