#pragma once

namespace platform {

// Ends every child that run_captured started and still waits for, with all the processes it
// started, then removes every live TempDir, also one being created or removed at this moment;
// every later start of a child or creation of a TempDir is refused. For a suite that is
// interrupted and must leave nothing behind.
void end_live_resources() noexcept;

}  // namespace platform
