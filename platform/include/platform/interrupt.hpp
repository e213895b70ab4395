#pragma once

#include <memory>

namespace platform {

// While alive, turns an interrupt of the process (SIGINT, SIGTERM or SIGHUP; Ctrl-C, Ctrl-Break
// or a closed console on Windows) into a call of `handler` on a thread of its own, once. The
// handler is expected to clean up and end the process. On POSIX, SIGPIPE is ignored from then
// on, so a closed output is a failed write. Create it before any other thread starts; throws
// std::system_error when the watch cannot be set up.
class InterruptWatch {
 public:
  explicit InterruptWatch(void (*handler)());
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
