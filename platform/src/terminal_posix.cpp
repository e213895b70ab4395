/*
 * Reports whether standard output is a terminal, using isatty.
 */
#include <unistd.h>

#include "platform/terminal.hpp"

namespace platform {

bool stdout_is_terminal() noexcept {
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace platform
