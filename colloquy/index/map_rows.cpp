/*
 * Moves the tables of a map document into shared rows and back, and gives a table its own copy of
 * a shared row before it changes. split_tables feeds each key to set_table, which stores a table
 * of the right kind as rows and leaves an empty marker in `shapes`, or keeps the whole value
 * there; tables_json reads those markers to rebuild the document. Displaced rows stay in
 * `replaced_`, since views elsewhere may still point into their texts.
 */
#include "colloquy/index/map_rows.h"

#include <stdexcept>
#include <string>

namespace colloquy::index {

// A row is changed in place only at a use count of 1; a shared one is first kept in `replaced_`,
// then swapped for a copy. The copy takes over `value` alone, so this suits plain rows, not packed
// ones.
Json& RowList::own(std::size_t i) {
  Row& r = rows_.at(i);
  if (r.use_count() != 1) {
    replaced_.push_back(r);
    r = make_row(Json(r->value));
  }
  return const_cast<ListRow&>(*r).value;  // held here alone: no other index sees it
}

const Json* RowMap::find(std::string_view key) const {
  auto it = at_.find(key);
  return it == at_.end() ? nullptr : &entries_[it->second]->value;
}

// The lookup for packed tables, for which find would give a pointer to a null value.
const KeyedRow* RowMap::find_entry(std::string_view key) const {
  auto it = at_.find(key);
  return it == at_.end() ? nullptr : entries_[it->second].get();
}

const Json& RowMap::at(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::out_of_range("no entry " + std::string(key));
  return *v;
}

// The lookup's keys are views of the entries' own key texts, and emplace lets the first of equal
// keys win.
void RowMap::index() {
  at_.clear();
  at_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) at_.emplace(entries_[i]->key, i);
}

Json& RowMap::own(std::string_view key) {
  auto it = at_.find(key);
  if (it == at_.end()) throw std::out_of_range("no entry " + std::string(key));
  return own_at(it->second);
}

// When the table has a lookup, each swap rebuilds all of it, a pass over every entry.
Json& RowMap::own_at(std::size_t i) {
  Entry& e = entries_.at(i);
  if (e.use_count() != 1) {
    replaced_.push_back(e);
    e = make_entry(e->key, Json(e->value));
    if (!at_.empty()) index();  // the key's text moved with the new entry
  }
  return const_cast<KeyedRow&>(*e).value;
}

void RowMap::replace_at(std::size_t i, Entry e) {
  Entry& at = entries_.at(i);
  replaced_.push_back(std::move(at));
  at = std::move(e);
  if (!at_.empty()) index();  // the key's text moved with the new entry
}

RowMap& keyed_table(MapTables& t, std::string_view key) {
  if (key == "symbols") return t.symbols.rows;
  if (key == "external_calls") return t.external_calls.rows;
  if (key == "defs") return t.defs.rows;
  throw std::out_of_range("no keyed table " + std::string(key));
}

RowList& list_table_rows(MapTables& t, std::string_view key) {
  if (key == "files") return t.files;
  if (key == "edges") return t.edges.rows;
  if (key == "references") return t.references.rows;
  if (key == "inheritance") return t.inheritance;
  if (key == "candidate_edges") return t.candidate_edges;
  throw std::out_of_range("no list table " + std::string(key));
}

// The overload called only picks a member and changes nothing, and the reference leaves as const
// again.
const RowMap& keyed_table(const MapTables& t, std::string_view key) {
  return keyed_table(const_cast<MapTables&>(t), key);
}

const RowList& list_table_rows(const MapTables& t, std::string_view key) {
  return list_table_rows(const_cast<MapTables&>(t), key);
}

namespace {

bool is_keyed(std::string_view key) {
  for (const char* k : kKeyedTables)
    if (key == k) return true;
  return false;
}

bool is_list(std::string_view key) {
  for (const char* k : kListTables)
    if (key == k) return true;
  return false;
}

}  // namespace

// Rows are appended, so a key is to be set once per MapTables; a second call would add to the
// first one's rows. A packed row is built by reading the value, a plain one takes it over by move.
void set_table(MapTables& t, const char* key, Json value) {
  if (is_keyed(key) && value.is_object()) {
    RowMap& rows = keyed_table(t, key);
    rows.reserve(value.size());
    const bool packed = is_packed_table(key);
    for (auto& [k, v] : value.get_ref<Json::object_t&>())
      rows.push_back(packed ? make_packed_entry(k, v) : make_entry(k, std::move(v)));
    if (std::string_view(key) != "symbols") rows.index();  // the node table has its own lookup
    t.shapes[key] = Json::object();
    return;
  }
  if (is_list(key) && value.is_array()) {
    RowList& rows = list_table_rows(t, key);
    rows.reserve(value.size());
    const bool packed = is_packed_table(key);
    for (Json& v : value) rows.push_back(packed ? make_packed_row(v) : make_row(std::move(v)));
    t.shapes[key] = Json::array();
    return;
  }
  // Keys that name no row table land here too, as does a table of the wrong kind, such as "edges"
  // given as an object.
  t.shapes[key] = std::move(value);
}

MapTables split_tables(Json enriched) {
  MapTables t;
  if (!enriched.is_object()) return t;
  for (auto& [key, value] : enriched.get_ref<Json::object_t&>()) set_table(t, key.c_str(), std::move(value));
  return t;
}

Json tables_json(const MapTables& t) {
  Json out = Json::object();
  for (auto it = t.shapes.begin(); it != t.shapes.end(); ++it) {
    const std::string& key = it.key();
    // An empty value of the table's kind means the rows hold the content; a table that was empty
    // from the start comes back empty by the same path.
    if (is_keyed(key) && it->is_object() && it->empty()) {
      Json table = Json::object();
      const RowMap& rows = keyed_table(t, key);
      const bool packed = is_packed_table(key);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const KeyedRow& e = *rows.entry(i);
        core::append_key(table, e.key, packed ? e.packed.view().json() : e.value);
      }
      out[key] = std::move(table);
    } else if (is_list(key) && it->is_array() && it->empty()) {
      Json table = Json::array();
      const RowList& rows = list_table_rows(t, key);
      const bool packed = is_packed_table(key);
      for (std::size_t i = 0; i < rows.size(); ++i)
        table.push_back(packed ? rows.row(i)->packed.view().json() : rows.row(i)->value);
      out[key] = std::move(table);
    } else {
      out[key] = *it;
    }
  }
  return out;
}

}  // namespace colloquy::index
