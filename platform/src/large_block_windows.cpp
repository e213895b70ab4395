#include <cstdlib>

#include "large_block.hpp"

namespace platform::detail {

// The C runtime's heap serves; large blocks come from the system's own allocations anyway.
void* map_block(std::size_t size) noexcept {
  return std::malloc(size);
}

void* remap_block(void* block, std::size_t, std::size_t new_size) noexcept {
  return std::realloc(block, new_size);
}

void unmap_block(void* block, std::size_t) noexcept {
  std::free(block);
}

}  // namespace platform::detail
