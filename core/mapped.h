// Bytes in one anonymous mapping, for large buffers that are written once
// and read through: never zero-filled by hand, grown by remapping rather
// than copying, and asked for huge pages, since touching fresh memory page
// by page costs more than the work that fills it (from 1 MiB on, at a huge
// page's boundary).
#pragma once
#include <cstddef>
#include <string_view>
#include <utility>

namespace core {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  explicit MappedBuffer(std::size_t n) { resize(n); }
  MappedBuffer(MappedBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  MappedBuffer& operator=(MappedBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    return *this;
  }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;
  ~MappedBuffer();

  // Keeps the first min(n, size()) bytes; the rest is undefined. Growing may
  // move the bytes: keep offsets, not pointers, across it.
  void resize(std::size_t n);
  void append(std::string_view bytes);
  char* data() { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace core
