#include "core/mapped.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace core {

MappedBuffer::~MappedBuffer() {
  if (data_) ::munmap(data_, mapped_);
}

void MappedBuffer::resize(std::size_t n) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t want = (std::max<std::size_t>(n, 1) + page - 1) / page * page;
  if (want > mapped_) {
    const std::size_t grown = data_ ? std::max(want, 2 * mapped_) : want;
    void* p = data_ ? ::mremap(data_, mapped_, grown, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    mapped_ = grown;
    // Only advice: where huge pages are not to be had, small ones serve.
    if (mapped_ >= kHuge) ::madvise(data_, mapped_, MADV_HUGEPAGE);
  }
  size_ = n;
}

void MappedBuffer::append(std::string_view bytes) {
  const std::size_t at = size_;
  resize(size_ + bytes.size());
  if (!bytes.empty()) std::memcpy(data_ + at, bytes.data(), bytes.size());
}

}  // namespace core
