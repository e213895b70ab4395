#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// A growable byte buffer for captured output; a large one grows in place, so taking in a
// capture never needs twice its size.
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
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
  // Bytes that reserve_tail can hand out without growing the buffer.
  std::size_t free_space() const noexcept { return capacity_ - size_; }

  std::string_view view() const noexcept { return {data_ == nullptr ? "" : data_, size_}; }
  std::size_t size() const noexcept { return size_; }

 private:
  void grow_to(std::size_t capacity);
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool large_ = false;
};

}  // namespace platform
