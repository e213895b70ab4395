/*
 * Ends every registered child and all it started, then removes every live temporary directory,
 * since those children may still write into one.
 */
#include "platform/live_resources.hpp"

#include "live_registry.hpp"

namespace platform {

void end_live_resources() noexcept {
  detail::end_live_processes();
  detail::remove_live_dirs();
}

}  // namespace platform
