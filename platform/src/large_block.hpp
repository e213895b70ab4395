#pragma once

#include <cstddef>

// Blocks of memory for large capture buffers, which the OS can grow without copying them.
namespace platform::detail {

// A new block of `size` bytes, or null.
void* map_block(std::size_t size) noexcept;

// The block grown to `new_size` bytes, possibly moved, with its content kept; null on failure,
// the old block then still valid.
void* remap_block(void* block, std::size_t old_size, std::size_t new_size) noexcept;

void unmap_block(void* block, std::size_t size) noexcept;

}  // namespace platform::detail
