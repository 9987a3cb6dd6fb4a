/*
 * Advises the kernel to drop pages of the loaded object that contains this code, found by looking
 * up the address of release_read_only_pages itself. That function puts the address and page size
 * in a Search, dl_iterate_phdr passes it to visit for one object after another, and the byte count
 * comes back in the same Search.
 */
#include "core/library_pages.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace core {

namespace {

// Half-open [lo, hi), so spans that only touch at an edge do not meet.
struct Span {
  std::uintptr_t lo = 0, hi = 0;
  bool meets(const Span& o) const { return lo < o.hi && o.lo < hi; }
};

// What the search of the loaded objects found for the one holding `self`.
struct Search {
  std::uintptr_t self = 0;
  std::uintptr_t page = 0;
  std::size_t advised = 0;
};

bool holds(const dl_phdr_info* info, std::uintptr_t address) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && address >= lo && address - lo < ph.p_memsz) return true;
  }
  return false;
}

// Whether the loader may have written the read-only segments.
bool has_text_relocations(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d)
      if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL))) return true;
  }
  return false;
}

int visit(dl_phdr_info* info, std::size_t, void* data) {
  Search& s = *static_cast<Search*>(data);
  // Zero moves the iteration on to the next object; the nonzero returns below end it.
  if (!holds(info, s.self)) return 0;
  if (has_text_relocations(info)) return 1;
  const std::uintptr_t page = s.page;
  // Rounds out to every page the segment touches: with 4096-byte pages, 0x1234 plus 0x100 bytes
  // gives 0x1000 to 0x2000.
  const auto outward = [&](const ElfW(Phdr)& ph) {
    const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    return Span{lo & ~(page - 1), (lo + ph.p_memsz + page - 1) & ~(page - 1)};
  };
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & (PF_W | PF_X)) || !(ph.p_flags & PF_R)) continue;
    // The pages that hold the file's bytes of the segment, whole.
    const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    // Rounds inward instead: 0x1234 with 0x3000 file bytes gives 0x2000 to 0x4000. A segment
    // holding no whole page comes out empty or reversed and is skipped.
    const Span inside{(lo + page - 1) & ~(page - 1), (lo + ph.p_filesz) & ~(page - 1)};
    if (inside.hi <= inside.lo) continue;
    bool shared = false;
    for (int j = 0; j < info->dlpi_phnum; ++j) {
      const ElfW(Phdr)& other = info->dlpi_phdr[j];
      // RELRO pages are read-only now but were written during relocation; dropping such private
      // copies would bring back the file's unrelocated bytes. One overlap skips the whole segment.
      const bool written = (other.p_type == PT_LOAD && (other.p_flags & PF_W)) || other.p_type == PT_GNU_RELRO;
      if (written && outward(other).meets(inside)) shared = true;
    }
    if (shared) continue;
    if (::madvise(reinterpret_cast<void*>(inside.lo), inside.hi - inside.lo, MADV_DONTNEED) == 0)
      s.advised += inside.hi - inside.lo;
  }
  return 1;
}

}  // namespace

std::size_t release_read_only_pages() noexcept {
  Search s;
  s.self = reinterpret_cast<std::uintptr_t>(&release_read_only_pages);
  s.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  dl_iterate_phdr(&visit, &s);
  return s.advised;
}

}  // namespace core
