#include "core/mapped.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace core {

MappedBuffer::~MappedBuffer() {
  if (data_) ::munmap(data_, mapped_);
}

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
// From this size on a buffer lives in huge pages at a huge page's boundary:
// a fresh small page costs a fault of its own, one huge page is one fault
// for 512 of them, and a mapping off the boundary gets small pages at its ends.
constexpr std::size_t kHugeFrom = kHuge / 2;

// A fresh mapping of n bytes (a multiple of kHuge) that starts at a kHuge
// boundary, asked for huge pages (only advice: where none are to be had,
// small ones serve).
char* map_at_huge_boundary(std::size_t n) {
  void* p = ::mmap(nullptr, n + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t at = (start + kHuge - 1) & ~(kHuge - 1);
  if (at > start) ::munmap(p, at - start);
  if (const std::size_t tail = start + n + kHuge - (at + n)) ::munmap(reinterpret_cast<char*>(at + n), tail);
  ::madvise(reinterpret_cast<char*>(at), n, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(at);
}

}  // namespace

void MappedBuffer::resize(std::size_t n) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t want = (std::max<std::size_t>(n, 1) + page - 1) / page * page;
  if (want > mapped_) {
    const std::size_t grown = data_ ? std::max(want, 2 * mapped_) : want;
    if (grown < kHugeFrom) {
      void* p = data_ ? ::mremap(data_, mapped_, grown, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<char*>(p);
      mapped_ = grown;
    } else {
      // The bytes so far are moved (their pages, not copied) to the start
      // of the new mapping.
      const std::size_t room = (grown + kHuge - 1) / kHuge * kHuge;
      char* p = map_at_huge_boundary(room);
      if (data_ && ::mremap(data_, mapped_, mapped_, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED) {
        ::munmap(p, room);
        throw std::bad_alloc();
      }
      data_ = p;
      mapped_ = room;
    }
  }
  size_ = n;
}

void MappedBuffer::append(std::string_view bytes) {
  const std::size_t at = size_;
  resize(size_ + bytes.size());
  if (!bytes.empty()) std::memcpy(data_ + at, bytes.data(), bytes.size());
}

}  // namespace core
