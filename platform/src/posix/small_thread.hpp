#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <system_error>
#include <utility>

namespace platform::posix {

// Sole owner of a thread with a small stack, joined when the owner goes. Short-lived helper
// threads with the default 8 MiB stack overflow the C library's stack cache, so every start
// would map a fresh stack and every end unmap it; small stacks are reused. Starting and ending
// one allocates nothing on the new thread.
class SmallThread {
 public:
  static constexpr std::size_t stack_size = 256 * 1024;

  SmallThread() noexcept = default;
  // The thread reads `work_` in place, so the owner never moves.
  SmallThread(const SmallThread&) = delete;
  SmallThread& operator=(const SmallThread&) = delete;
  ~SmallThread() { join(); }

  // Runs `work` on a new thread; an owner runs one thread at most. Returns why it could not.
  std::error_code start(std::function<void()> work) noexcept {
    work_ = std::move(work);
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes)) {
      return {error, std::system_category()};
    }
    int error = ::pthread_attr_setstacksize(&attributes, stack_size);
    if (error == 0) {
      error = ::pthread_create(&thread_, &attributes, &SmallThread::enter, &work_);
    }
    ::pthread_attr_destroy(&attributes);
    running_ = error == 0;
    return {error, std::system_category()};
  }

  bool running() const noexcept { return running_; }

  void join() noexcept {
    if (std::exchange(running_, false)) {
      ::pthread_join(thread_, nullptr);
    }
  }

 private:
  static void* enter(void* work) {
    (*static_cast<std::function<void()>*>(work))();
    return nullptr;
  }

  std::function<void()> work_;
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace platform::posix
