#include <sys/mman.h>

#include <cstring>

#include "large_block.hpp"

namespace platform::detail {
namespace {

// Huge pages fill a large capture with few page faults, the main cost of taking it in.
void prefer_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  ::madvise(block, size, MADV_HUGEPAGE);
#endif
}

}  // namespace

void* map_block(std::size_t size) noexcept {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    return nullptr;
  }
  prefer_huge_pages(block, size);
  return block;
}

void* remap_block(void* block, std::size_t old_size, std::size_t new_size) noexcept {
#ifdef MREMAP_MAYMOVE
  // The kernel moves the pages themselves: nothing is copied and the peak stays the content.
  void* grown = ::mremap(block, old_size, new_size, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) {
    return nullptr;
  }
  prefer_huge_pages(grown, new_size);
  return grown;
#else
  void* grown = map_block(new_size);
  if (grown != nullptr) {
    std::memcpy(grown, block, old_size);
    unmap_block(block, old_size);
  }
  return grown;
#endif
}

void unmap_block(void* block, std::size_t size) noexcept {
  ::munmap(block, size);
}

}  // namespace platform::detail
