#pragma once

#include <system_error>

#include "platform/process.hpp"

namespace platform::detail {

// One run as run_captured describes it, on this system. It may throw for want of memory or of
// a lock, which run_captured turns into its error code.
std::error_code run_to_end(const Command& command, ProcessOutput& output, const RunLimits& limits);

}  // namespace platform::detail
