#pragma once

#include <algorithm>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace platform::detail {

// What an interrupt must end or remove, of one kind: the children that runs wait for, the
// temporary directories that are alive. A resource is registered under the registry's lock while
// it is made, so a sweep either comes first and refuses it or finds it; it stays registered until
// its owner has ended or removed it. Once swept, the registry refuses every registration.
template <typename Handle>
class LiveRegistry {
 public:
  // Runs `make(handle)` under the lock and registers the handle it made. After the sweep, nothing
  // is made and the error is operation_canceled. Should the handle's copy find no memory once
  // `make` has succeeded, the error says so and `handle` still holds what was made, for the
  // caller to undo.
  template <typename Make>
  std::error_code add_made(Make make, Handle& handle) {
    try {
      std::lock_guard lock(mutex_);
      if (swept_) {
        return std::make_error_code(std::errc::operation_canceled);
      }
      handles_.reserve(handles_.size() + 1);
      if (auto error = make(handle)) {
        return error;
      }
      handles_.push_back(handle);
      return {};
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::system_error& error) {
      return error.code();
    }
  }

  // Registers a handle that exists already.
  std::error_code add(const Handle& handle) {
    Handle added = handle;
    return add_made([](Handle&) { return std::error_code(); }, added);
  }

  // Called by the owner once the resource has ended or is gone.
  void remove(const Handle& handle) noexcept {
    try {
      std::lock_guard lock(mutex_);
      if (auto found = std::find(handles_.begin(), handles_.end(), handle);
          found != handles_.end()) {
        handles_.erase(found);
      }
    } catch (const std::system_error&) {
      // The lock could not be taken; the handle stays listed and a sweep finds nothing there.
    }
  }

  // Ends every registered resource by `end(handle)` under the lock, so no owner can let go of
  // one meanwhile, and refuses every later registration.
  template <typename End>
  void sweep(End end) noexcept {
    std::lock_guard lock(mutex_);
    swept_ = true;
    for (const Handle& handle : handles_) {
      end(handle);
    }
  }

  // The registered handles; waits for a registration in progress.
  std::vector<Handle> handles() {
    std::lock_guard lock(mutex_);
    return handles_;
  }

 private:
  std::mutex mutex_;
  std::vector<Handle> handles_;
  bool swept_ = false;
};

// The sweeps of the registries, in the order that end_live_resources runs them: every child is
// ended, with all it started, before any directory is removed, as they may still write into one.
void end_live_processes() noexcept;
void remove_live_dirs() noexcept;

}  // namespace platform::detail
