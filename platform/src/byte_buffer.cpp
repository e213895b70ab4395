#include "platform/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

ByteBuffer::ByteBuffer(std::string_view bytes) {
  if (!bytes.empty()) {
    std::memcpy(reserve_tail(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
  }
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

char* ByteBuffer::reserve_tail(std::size_t min_free) {
  if (capacity_ - size_ < min_free) {
    // Growth by half keeps the slack small; realloc moves large blocks by remapping pages.
    std::size_t wanted = size_ + min_free;
    std::size_t grown = capacity_ + capacity_ / 2;
    std::size_t capacity = wanted > grown ? wanted : grown;
    void* data = std::realloc(data_, capacity == 0 ? 1 : capacity);
    if (data == nullptr) {
      throw std::bad_alloc();
    }
    data_ = static_cast<char*>(data);
    capacity_ = capacity;
  }
  return data_ + size_;
}

}  // namespace platform
