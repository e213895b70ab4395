#include "platform/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "large_block.hpp"

namespace platform {
namespace {

// From this size on the buffer lives in a block of its own that grows in place.
constexpr std::size_t large_size = 4 * 1024 * 1024;
// Large blocks grow in whole huge pages.
constexpr std::size_t large_step = 2 * 1024 * 1024;

std::size_t round_up(std::size_t size, std::size_t step) {
  return (size + step - 1) / step * step;
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      large_(std::exchange(other.large_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    large_ = std::exchange(other.large_, false);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  release();
}

void ByteBuffer::release() noexcept {
  if (large_) {
    detail::unmap_block(data_, capacity_);
  } else {
    std::free(data_);
  }
}

char* ByteBuffer::reserve_tail(std::size_t min_free) {
  if (capacity_ - size_ < min_free) {
    std::size_t wanted = size_ + min_free;
    std::size_t grown = capacity_ + capacity_ / 2;
    grow_to(wanted > grown ? wanted : grown);
  }
  return data_ + size_;
}

// Small buffers grow by half with realloc; large ones in blocks whose pages the OS moves
// without copying, so a capture's peak memory stays close to its size.
void ByteBuffer::grow_to(std::size_t capacity) {
  if (capacity < large_size) {
    void* data = std::realloc(data_, capacity);
    if (data == nullptr) {
      throw std::bad_alloc();
    }
    data_ = static_cast<char*>(data);
    capacity_ = capacity;
    return;
  }
  capacity = round_up(capacity, large_step);
  void* data =
      large_ ? detail::remap_block(data_, capacity_, capacity) : detail::map_block(capacity);
  if (data == nullptr) {
    throw std::bad_alloc();
  }
  // An empty buffer may have no storage yet; memcpy from null is undefined even for 0 bytes.
  if (!large_) {
    if (size_ > 0) {
      std::memcpy(data, data_, size_);
    }
    std::free(data_);
    large_ = true;
  }
  data_ = static_cast<char*>(data);
  capacity_ = capacity;
}

}  // namespace platform
