#pragma once

#include <memory>

namespace platform {

// While alive, turns an interrupt of the process (SIGINT or SIGTERM; Ctrl-C or Ctrl-Break on
// Windows) into a call of `handler` on a thread of its own, once. The handler is expected to
// clean up and end the process. Create it before any other thread starts.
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
