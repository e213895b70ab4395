#include "platform/terminal.hpp"
#include "windows/win32.hpp"

namespace platform {

// Only a console has a console mode; a pipe, a file or a terminal emulator's pty does not.
bool stdout_is_terminal() noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace platform
