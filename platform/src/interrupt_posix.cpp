#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/interrupt.hpp"
#include "posix/error.hpp"

namespace platform {

// The signals stay blocked in every thread, so only the watching thread receives them, by
// sigwait; children start with an empty mask of their own.
struct InterruptWatch::State {
  sigset_t watched;
  sigset_t previous_mask;
  std::atomic<bool> stopping{false};
  std::thread watcher;
};

InterruptWatch::InterruptWatch(void (*handler)()) : state_(std::make_unique<State>()) {
  sigemptyset(&state_->watched);
  sigaddset(&state_->watched, SIGINT);
  sigaddset(&state_->watched, SIGTERM);
  sigaddset(&state_->watched, SIGHUP);
  // A closed report pipe is seen as a failed write, which the caller handles like an interrupt;
  // children start with the default disposition again.
  ::signal(SIGPIPE, SIG_IGN);
  if (int error = pthread_sigmask(SIG_BLOCK, &state_->watched, &state_->previous_mask)) {
    throw std::system_error(posix::error_from(error), "pthread_sigmask");
  }
  state_->watcher = std::thread([state = state_.get(), handler] {
    for (;;) {
      int signal = 0;
      bool received = sigwait(&state->watched, &signal) == 0;
      if (state->stopping) {
        return;
      }
      if (received) {
        handler();
      }
    }
  });
}

InterruptWatch::~InterruptWatch() {
  state_->stopping = true;
  pthread_kill(state_->watcher.native_handle(), SIGTERM);
  state_->watcher.join();
  pthread_sigmask(SIG_SETMASK, &state_->previous_mask, nullptr);
}

}  // namespace platform
