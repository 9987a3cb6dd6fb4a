// The index's copy of the refined map's tables as immutable rows. A row is
// converted once and never changed after, so an index built after a write
// holds the unchanged rows of the index it replaces by pointer instead of a
// new copy. Lists keep the map's order; keyed tables keep the dict's order
// and look keys up by hash.
#pragma once
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colloquy/index/packed.h"
#include "core/json.h"
#include "core/ordered.h"

namespace colloquy::index {

using core::Json;

// One row of a list table; a packed table's row holds its value packed,
// `value` null.
struct ListRow {
  Json value;
  Packed packed;
};
using Row = std::shared_ptr<const ListRow>;

// One entry of a keyed table: its key and value, shared as one piece. A
// packed table's entry holds its value packed, `value` null.
struct KeyedRow {
  std::string key;
  Json value;
  Packed packed;
};
using Entry = std::shared_ptr<const KeyedRow>;

// Made as mutable objects held read-only, so that own() may change a row
// that no other table holds.
inline Row make_row(Json v) { return std::make_shared<ListRow>(ListRow{std::move(v), Packed()}); }
// A row of a packed list table (PackedList).
inline Row make_packed_row(const Json& v) { return std::make_shared<ListRow>(ListRow{Json(), Packed(v)}); }
inline Entry make_entry(std::string key, Json v) {
  return std::make_shared<KeyedRow>(KeyedRow{std::move(key), std::move(v), Packed()});
}
// An entry of a packed table (PackedRows). Its value's texts that spell the
// key or begin it (a node record's `id`, `path`, a method's `group`) view
// the entry's key, which stays where it is as long as the entry does.
inline Entry make_packed_entry(std::string key, const Json& v) {
  auto e = std::make_shared<KeyedRow>(KeyedRow{std::move(key), Json(), Packed()});
  e->packed = Packed(v, e->key);
  return e;
}

// A list table: its rows read as values, as the map's list would be.
class RowList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Json;
    using difference_type = std::ptrdiff_t;
    using pointer = const Json*;
    using reference = const Json&;
    explicit const_iterator(std::vector<Row>::const_iterator it) : it_(it) {}
    const Json& operator*() const { return (*it_)->value; }
    const Json* operator->() const { return &(*it_)->value; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }
    bool operator!=(const const_iterator& o) const { return it_ != o.it_; }

   private:
    std::vector<Row>::const_iterator it_;
  };

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const Json& operator[](std::size_t i) const { return rows_[i]->value; }
  // std::out_of_range past the end.
  const Json& at(std::size_t i) const { return rows_.at(i)->value; }
  const_iterator begin() const { return const_iterator(rows_.begin()); }
  const_iterator end() const { return const_iterator(rows_.end()); }

  const Row& row(std::size_t i) const { return rows_[i]; }
  void push_back(Row r) { rows_.push_back(std::move(r)); }
  void reserve(std::size_t n) { rows_.reserve(n); }
  // A row of this table alone from now on (a copy when another holds it).
  // The row it replaces stays held: the index's tables name its texts.
  Json& own(std::size_t i);
  // Row i of this table replaced by r; the row it replaces stays held.
  void replace(std::size_t i, Row r) {
    replaced_.push_back(std::move(rows_.at(i)));
    rows_[i] = std::move(r);
  }

 private:
  std::vector<Row> rows_;
  std::vector<Row> replaced_;
};

// A keyed table: entries in the dict's order, keys distinct.
class RowMap {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Json;
    using difference_type = std::ptrdiff_t;
    using pointer = const Json*;
    using reference = const Json&;
    explicit const_iterator(std::vector<Entry>::const_iterator it) : it_(it) {}
    const std::string& key() const { return (*it_)->key; }
    const Json& value() const { return (*it_)->value; }
    const Json& operator*() const { return (*it_)->value; }
    const Json* operator->() const { return &(*it_)->value; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }
    bool operator!=(const const_iterator& o) const { return it_ != o.it_; }

   private:
    std::vector<Entry>::const_iterator it_;
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }
  // The value under key, or nullptr. Needs index() after the last push_back.
  const Json* find(std::string_view key) const;
  const KeyedRow* find_entry(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // std::out_of_range when absent.
  const Json& at(std::string_view key) const;

  const Entry& entry(std::size_t i) const { return entries_[i]; }
  void push_back(Entry e) { entries_.push_back(std::move(e)); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  // Makes the key lookup; a later key equal to an earlier one is not looked up.
  void index();
  // An entry's value of this table alone from now on (a copy when another
  // holds it), by key or by place. The entry it replaces stays held.
  Json& own(std::string_view key);
  Json& own_at(std::size_t i);
  // Entry i replaced by e (its key the same); the entry it replaces stays held.
  void replace_at(std::size_t i, Entry e);

 private:
  std::vector<Entry> entries_;
  std::vector<Entry> replaced_;
  std::unordered_map<std::string_view, std::size_t> at_;
};

// A keyed table of packed entries (make_packed_entry), read as views.
class PackedRows {
 public:
  class const_iterator {
   public:
    explicit const_iterator(const RowMap& rows, std::size_t i) : rows_(&rows), i_(i) {}
    const std::string& key() const { return rows_->entry(i_)->key; }
    PackedView view() const { return rows_->entry(i_)->packed.view(); }
    PackedView operator*() const { return view(); }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const RowMap* rows_;
    std::size_t i_;
  };

  std::size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  const_iterator begin() const { return const_iterator(rows, 0); }
  const_iterator end() const { return const_iterator(rows, rows.size()); }
  // The value under key as a view, or nothing.
  std::optional<PackedView> find(std::string_view key) const {
    const KeyedRow* e = rows.find_entry(key);
    return e == nullptr ? std::nullopt : std::optional<PackedView>(e->packed.view());
  }
  bool contains(std::string_view key) const { return rows.find_entry(key) != nullptr; }
  // The member `name` of the object under key, or nothing (either absent,
  // or that value not an object).
  std::optional<PackedView> member(std::string_view key, std::string_view name) const {
    const auto v = find(key);
    return v ? v->member(name) : std::nullopt;
  }
  // The whole value under key, or nothing.
  std::optional<Json> value(std::string_view key) const {
    const auto v = find(key);
    return v ? std::optional<Json>(v->json()) : std::nullopt;
  }
  PackedView operator[](std::size_t i) const { return rows.entry(i)->packed.view(); }
  const std::string& key_at(std::size_t i) const { return rows.entry(i)->key; }
  // Entry i of this table alone from now on, as v; the entry it replaces
  // stays held (the index's tables name its texts).
  void replace_at(std::size_t i, const Json& v) { rows.replace_at(i, make_packed_entry(rows.entry(i)->key, v)); }

  RowMap rows;
};

// A list table of packed rows (make_packed_row), read as views.
class PackedList {
 public:
  std::size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  PackedView operator[](std::size_t i) const { return rows.row(i)->packed.view(); }
  // std::out_of_range past the end.
  PackedView at(std::size_t i) const {
    if (i >= rows.size()) throw std::out_of_range("no row " + std::to_string(i));
    return (*this)[i];
  }
  // Row i of this table alone from now on, as v.
  void replace(std::size_t i, const Json& v) { rows.replace(i, make_packed_row(v)); }

  RowList rows;
};

// The tables the index reads of a refined map. `shapes` holds each table's
// key (as the map has it: a missing one is missing) with an empty value of
// its kind when the rows are here, or with the whole value when that is not
// of the table's kind (no rows then): the build's shape checks read it, so a
// bad map fails as it would over the map itself.
struct MapTables {
  PackedRows symbols;  // the node table: its own lookup is the index's (no index())
  RowList files, inheritance, candidate_edges;
  PackedList edges, references;
  PackedRows external_calls, defs;
  Json shapes = Json::object();
};

// The tables' keys, in the map's order; the late ones are made while the
// build runs.
inline constexpr const char* kKeyedTables[] = {"symbols", "external_calls", "defs"};
inline constexpr const char* kListTables[] = {"files", "edges", "references", "inheritance", "candidate_edges"};
// The tables only the build's later steps read, made while it runs.
inline constexpr const char* kLateTables[] = {"external_calls", "defs"};

// Whether a table's rows are packed (make_packed_entry, make_packed_row):
// every table whose records the queries read through views.
inline bool is_packed_table(std::string_view key) {
  return key == "symbols" || key == "external_calls" || key == "defs" || key == "edges" || key == "references";
}

RowMap& keyed_table(MapTables& t, std::string_view key);
const RowMap& keyed_table(const MapTables& t, std::string_view key);
RowList& list_table_rows(MapTables& t, std::string_view key);
const RowList& list_table_rows(const MapTables& t, std::string_view key);

// The tables of a map document (the core's copy of a refined map), each
// value moved into its row.
MapTables split_tables(Json enriched);
// Moves one table's value in: its rows when of its kind, else into shapes.
void set_table(MapTables& t, const char* key, Json value);
// The document the tables hold, in shapes' key order.
Json tables_json(const MapTables& t);

// A pair of texts a table holds (two texts of one row, say), as a key of
// the index's tables: good while that table lives.
struct HeldPair {
  std::string_view first, second;
  bool operator==(const HeldPair&) const = default;
};

}  // namespace colloquy::index

// Looked up by any pair of texts; inserted as views of the texts given.
template <>
struct core::KeyTraits<colloquy::index::HeldPair> {
  using View = core::StrPairView;
  static View view(const colloquy::index::HeldPair& k) { return {k.first, k.second}; }
  static colloquy::index::HeldPair make(View v) { return {v.first, v.second}; }
  static std::size_t hash(View v) { return KeyTraits<core::StrPair>::hash(v); }
};
