#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "harness/case.hpp"
#include "options.hpp"
#include "report.hpp"

namespace harness {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);

// Runs the chosen cases, at most `thread_limit` at once, each on a thread of its own, and hands
// each verdict to `reporter` as it comes; `console` is the stream the reporter writes to and
// `program` the suite as it was started, for the rerun lines.
RunSummary run_all(const std::vector<const CaseDescriptor*>& chosen, const Options& options,
                   unsigned thread_limit, Reporter& reporter, std::ostream& console,
                   std::string program);

}  // namespace harness
