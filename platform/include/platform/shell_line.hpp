#pragma once

#include <string>

#include "platform/process.hpp"

namespace platform {

// The command as one line for the platform's everyday shell, with its working directory and
// environment additions, to paste and run the same command: a POSIX shell line
// (`cd DIR && NAME=VALUE PROGRAM ARGS`) on POSIX systems; on Windows a line for cmd.exe
// (`cd /d DIR && set "NAME=VALUE" && PROGRAM ARGS`), whose `cd` and `set` last for the session.
std::string shell_line(const Command& command);

}  // namespace platform
