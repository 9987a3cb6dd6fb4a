// The core's rows of an index by the host objects they were converted from.
// An index made after a write is given the one it replaces: a host record
// that is the very object the earlier index converted, with the same state
// print (core/py/state_print.h: no dict in it changed, no list changed its
// items), is taken as the row the earlier index holds, neither converted nor
// compared again. The objects are held while the rows are, so an address
// is never a recycled one.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "colloquy/index/map_rows.h"
#include "core/py/bridge.h"
#include "core/py/state_print.h"
#include "refiner/bind/host_values.h"

namespace colloquy::bind::index {

namespace py = pybind11;
namespace ix = colloquy::index;

class HostRows {
 public:
  HostRows() = default;
  // Whether the rows made are kept for the next index (else each is only
  // converted, or taken from `before`).
  bool keeping = false;
  HostRows(const HostRows&) = delete;
  HostRows& operator=(const HostRows&) = delete;
  // The rows go off the caller's path; the objects are let go here.
  ~HostRows();

  // The file records' prints the parse made in this construction (its kept
  // node pieces), so the files need no second walk.
  const refiner::host::NodePieces* parsed_files = nullptr;

  // Moves the references of the objects held onto `out`.
  void hand_over(std::vector<PyObject*>& out);

  enum class Kind { row, file, entry, node };
  // Room for n more kept rows of a kind (when keeping).
  void make_room(Kind kind, std::size_t n);

  // What a table's record was found to be before its turn: its print (when
  // it has one) and the earlier index's row of it with that print; its row
  // (null: converted at its turn), which is the earlier row when that is
  // taken as it is (a list table's, or an entry's under the same key: a copy
  // made on the helper thread, moved out at the turn), else one made ahead.
  template <class T>
  struct Found {
    std::optional<std::uint64_t> print;
    const T* earlier = nullptr;
    T made;
  };
  // The row of the i-th record read plain (core/py/plain_reads.h), null
  // when it is not plain; run on a helper thread.
  template <class T>
  using MakeAhead = std::function<T(std::size_t)>;

  // A table's records found together on a few threads (core/py/state_print.h's
  // in_batches: the caller holds the host's lock and waits): the prints and
  // earlier rows when every record has a print (then reading them runs no
  // host code that could change one before its turn), else none; and with
  // `make`, the rows of the records with no earlier row, when every one of
  // them reads plain (then no conversion at its turn runs host code either),
  // else none. What is not found here is found or converted at its turn.
  // With `keys` (a keyed table's, listed beside its values), each earlier
  // row's key is compared with its record's key here too.
  template <class T>
  std::vector<Found<T>> found(Kind kind, const std::vector<PyObject*>& records, const HostRows* before,
                              const MakeAhead<T>& make = {}, const std::vector<PyObject*>* keys = nullptr) const;

  // A record of a list table, converted whole (files: as the core's copy
  // slims it; packed for a packed table), or the earlier index's row for it.
  ix::Row row(py::handle record, const HostRows* before, Found<ix::Row>* found = nullptr, bool packed = false);
  ix::Row file_row(py::handle record, const HostRows* before, Found<ix::Row>* found = nullptr);
  // An entry of a keyed table (its key a str), or the earlier index's.
  ix::Entry entry(py::handle key, py::handle value, const HostRows* before, Found<ix::Entry>* found = nullptr);

  // A node record: the earlier index's row of the record it was copied
  // from (copied: node record -> the earlier one, see refiner's NodePieces),
  // else converted (or the row made ahead). `found`: what found_nodes found
  // of it (null: looked up here).
  using CopiedFrom = core::py::ByAddress<PyObject*>;
  ix::Entry node(py::handle key, py::handle record, const HostRows* before, const CopiedFrom* copied,
                 Found<ix::Entry>* found = nullptr);
  // The earlier rows of many node records (null: none), looked up together,
  // and with `make` the rows of the others made ahead (found's terms).
  std::vector<Found<ix::Entry>> found_nodes(const std::vector<PyObject*>& records, const std::vector<PyObject*>& keys,
                                            const HostRows* before, const CopiedFrom* copied,
                                            const MakeAhead<ix::Entry>& make) const;

  // The state print this index's conversion made of a record (a list
  // table's record or a keyed table's value), when it made one.
  bool known_print(PyObject* record, std::uint64_t* print) const;
  static bool find_print(const void* rows, PyObject* record, std::uint64_t* print) {
    return static_cast<const HostRows*>(rows)->known_print(record, print);
  }

 private:
  template <class T>
  struct Kept {
    std::uint64_t print;
    T value;
  };
  template <class T>
  using Table = core::py::ByAddress<Kept<T>>;
  // What the tables name, held.
  struct Held {
    Table<ix::Row> rows, files;
    Table<ix::Entry> entries;
  };

  template <class T>
  static Table<T> Held::*table_of(Kind kind);
  // The print of a record (files: the parse's), and the earlier row of it.
  template <class T>
  Found<T> find_one(Kind kind, PyObject* object, const HostRows* before) const;

  template <class T, class Convert>
  T kept_or_made(Kind kind, py::handle object, const HostRows* before, Found<T>* found, Convert&& convert,
                 bool (*same)(const T&, py::handle) = nullptr, py::handle key = {});

  std::unique_ptr<Held> held_ = std::make_unique<Held>();
  // Node record -> its row; the records are held by the index's node pieces.
  core::py::ByAddress<ix::Entry> node_rows_;
  std::vector<py::object> objects_;
};

// The core's copy of a refined map's tables (members.h's core_copy, row by
// row), the late ones null; and the late tables alone. Rows come from
// `before` where it holds them; `rows` records every row for the next index.
ix::MapTables host_tables(const py::object& enriched, HostRows& rows, const HostRows* before,
                          const HostRows::CopiedFrom* copied);
ix::MapTables host_late_tables(const py::object& enriched, HostRows& rows, const HostRows* before);

}  // namespace colloquy::bind::index
