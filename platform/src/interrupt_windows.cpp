#include <atomic>
#include <system_error>

#include "platform/interrupt.hpp"
#include "windows/error.hpp"
#include "windows/win32.hpp"

namespace platform {
namespace {

// The console calls its handlers without a context, so the one watch lives here.
std::atomic<void (*)()> watched_handler{nullptr};
std::atomic<bool> interrupted{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  auto handler = watched_handler.load();
  if (handler == nullptr) {
    return FALSE;
  }
  if (interrupted.exchange(true)) {
    // Returning would let Windows end the process before the first event's clean-up is done.
    ::Sleep(INFINITE);
  }
  handler();
  return TRUE;
}

}  // namespace

// Windows runs console handlers on a thread of their own already.
struct InterruptWatch::State {};

InterruptWatch::InterruptWatch(void (*handler)()) : state_(std::make_unique<State>()) {
  interrupted = false;
  watched_handler = handler;
  // Without the handler Ctrl-C would end the process with nothing cleaned up.
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    watched_handler = nullptr;
    throw std::system_error(windows::last_error(), "SetConsoleCtrlHandler");
  }
}

InterruptWatch::~InterruptWatch() {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  watched_handler = nullptr;
}

}  // namespace platform
