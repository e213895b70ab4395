#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// A growable byte buffer that grows with realloc, so large captures can be
// extended in place instead of being copied into a buffer twice their size.
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  explicit ByteBuffer(std::string_view bytes);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Returns writable space of at least `min_free` bytes past the current end.
  char* reserve_tail(std::size_t min_free);
  // Marks `count` bytes written into the space given by reserve_tail as part of the buffer.
  void commit(std::size_t count) noexcept { size_ += count; }
  void clear() noexcept { size_ = 0; }

  std::string_view view() const noexcept { return {data_ == nullptr ? "" : data_, size_}; }
  std::size_t size() const noexcept { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace platform
