#pragma once

namespace platform {

// Whether this process's standard output is a terminal.
bool stdout_is_terminal() noexcept;

}  // namespace platform
