#include "core/py/consume.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/heap_room.h"
#include "core/packed.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/workers.h"

namespace core::py {

namespace {

// Gives back the room of the workers' idle heaps once the values discarded
// before it are freed: it is discarded after them, and does its work as it
// is destroyed on the reclaimer's thread.
struct IdleHeapsPass {
  unsigned threads = 0;
  IdleHeapsPass() = default;
  explicit IdleHeapsPass(unsigned n) : threads(n) {}
  IdleHeapsPass(IdleHeapsPass&& o) noexcept : threads(std::exchange(o.threads, 0)) {}
  IdleHeapsPass& operator=(IdleHeapsPass&&) = delete;
  ~IdleHeapsPass() {
    if (threads) core::release_idle_heaps(threads);
  }
};

// Values handed to the reclaimer a batch at a time: one hand-over per item
// would cost this thread an allocation and a lock each.
class DiscardBatch {
 public:
  explicit DiscardBatch(core::Reclaimer& reclaimer) : reclaimer_(reclaimer) { items_.reserve(kSize); }
  ~DiscardBatch() { flush(); }
  DiscardBatch(const DiscardBatch&) = delete;
  DiscardBatch& operator=(const DiscardBatch&) = delete;

  void add(core::Json&& v) {
    items_.push_back(std::move(v));
    if (items_.size() == kSize) flush();
  }
  void flush() {
    if (items_.empty()) return;
    reclaimer_.discard(std::move(items_));
    items_ = std::vector<core::Json>();
    items_.reserve(kSize);
  }

 private:
  static constexpr std::size_t kSize = 256;
  core::Reclaimer& reclaimer_;
  std::vector<core::Json> items_;
};

// The pages of a rows buffer that its reader has gone past go back to the
// system while the rest is read: the rows are read once, in order, and each
// row's tape stands alone. Only whole pages inside the rows' part of the
// buffer are given up, a few at a time; the buffer is freed unread later.
class ReadPages {
 public:
  explicit ReadPages(const std::uint8_t* begin) : from_(page_up(begin)) {}
  // Everything before `end` has been read for the last time.
  void read_to(const std::uint8_t* end) {
    const std::uint8_t* upto = page_down(end);
    if (upto < from_ + kStep) return;
    ::madvise(const_cast<std::uint8_t*>(from_), static_cast<std::size_t>(upto - from_), MADV_DONTNEED);
    from_ = upto;
  }

 private:
  static constexpr std::ptrdiff_t kStep = std::ptrdiff_t{1} << 20;
  static std::uintptr_t page() { return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)); }
  static const std::uint8_t* page_up(const std::uint8_t* p) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p), m = page() - 1;
    return reinterpret_cast<const std::uint8_t*>((a + m) & ~m);
  }
  static const std::uint8_t* page_down(const std::uint8_t* p) {
    return reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(p) & ~(page() - 1));
  }
  const std::uint8_t* from_;
};

// A section held as packed rows as host objects, a row at a time; the rows
// read give their pages back as the host objects grow.
pybind11::object rows_to_python(const core::Json& rows) {
  const core::RowsView view(rows);
  ReadPages pages(rows.get_binary().data());
  if (!view.object()) {
    pybind11::list list(view.size());
    for (std::size_t i = 0; i < view.size(); ++i) {
      const core::RowsView::Row row = view.row(i);
      PyList_SET_ITEM(list.ptr(), i, core::py::row_to_python(row).release().ptr());
      pages.read_to(row.end);
    }
    return list;
  }
  pybind11::dict table;
  for (std::size_t i = 0; i < view.size(); ++i) {
    const core::RowsView::Row row = view.row(i);
    table[core::py::shared_str(row.key)] = core::py::row_to_python(row);
    pages.read_to(row.end);
  }
  return table;
}

}  // namespace

// Each record and each table entry goes to the reclaimer once its host form
// exists, and the pages of a large section go back to the system once it is
// converted (the host's objects cannot reuse them), so the two forms never
// both hold the whole document; the frees and the releases run on the
// reclaimer's thread, but a section's packed rows, a few large blocks, are
// freed here. After each large section this thread's heap and the workers'
// idle heaps give their free room back. Equal texts become one str across the whole document
// (an id stands in many sections alike). The collector rests meanwhile: its
// passes over the new containers would find nothing.
pybind11::object consume_to_python(core::Json& doc, core::Reclaimer& reclaimer) {
  constexpr std::size_t kLargeSection = 256;  // items; smaller ones wait for the last release
  const SharedKeys shared(SharedKeys::Texts::kAsciiAnyLength);
  const GcPause pause;
  pybind11::dict out;
  const unsigned heaps = 2 * core::usable_cpus();  // the workers' heaps, with room to spare
  reclaimer.discard(IdleHeapsPass(heaps));
  for (auto& [key, value] : doc.items()) {
    pybind11::str k = shared_str(key);
    const std::size_t items = core::is_rows(value)                       ? core::RowsView(value).size()
                              : value.is_array() || value.is_object() ? value.size()
                                                                      : 0;
    DiscardBatch batch(reclaimer);
    if (core::is_rows(value)) {
      out[k] = rows_to_python(value);
      value = nullptr;  // a few large blocks, freed here so this thread's heap gives their room back below
    } else if (value.is_array()) {
      pybind11::list list(value.size());
      std::size_t i = 0;
      for (core::Json& v : value) {
        PyList_SET_ITEM(list.ptr(), i++, to_python(v).release().ptr());
        batch.add(std::move(v));
      }
      out[k] = list;
    } else if (value.is_object() && !core::is_tuple(value) && !core::is_set(value)) {
      pybind11::dict table;
      for (auto& [tk, tv] : value.items()) {
        table[shared_str(tk)] = to_python(tv);
        batch.add(std::move(tv));
      }
      out[k] = table;
    } else {
      out[k] = to_python(value);
    }
    batch.flush();
    reclaimer.discard(std::move(value));
    if (items >= kLargeSection) {
      reclaimer.discard(IdleHeapsPass(heaps));
      reclaimer.release_pages();
      core::release_heap_room();
    }
  }
  doc = nullptr;
  core::release_heap_room();
  return out;
}

}  // namespace core::py
