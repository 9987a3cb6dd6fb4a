// A host value's stored form, the shape of which a declaration gives: the
// form JSON can hold (sets as sorted lists, tuples as lists, maps keyed by
// tuples as rows) and back. What a shape keeps is shared, not copied, both
// ways. Restoring answers a null handle on any doubt (a missing key, a row
// of another width, a value of a kind its conversion cannot take); a value
// that is no map where the entries of a map are walked raises TypeError
// "<prefix><what> is a <type>, not a map".
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>
#include <span>

namespace core::py::stored {

enum class Form : unsigned char {
  kept,     // the value itself
  seq,      // a tuple (of `width` items when restored, if not -1) as a list
  set,      // a set as its sorted list
  seq_of,   // a tuple of `item`s as a list
  map,      // a map, each value an `item`
  entries,  // a map whose sets are stored sorted; `names` come back as sets
  rows,     // a map keyed by tuples as rows [k1, ..., value] of `width` items
  tuple,    // a tuple of exactly the `fields`' shapes, as a list
  record,   // a map of the `fields` in their order, each required when restored
};

struct Shape;

struct Field {
  const char* name;
  const Shape* shape;
};

struct Shape {
  Form form = Form::kept;
  Py_ssize_t width = -1;
  const Shape* item = nullptr;
  std::span<const Field> fields{};
  std::span<const char* const> names{};
  const char* what = nullptr;  // the walked map's name in its error
  // record: every field required before any is restored; else each in turn,
  // in `order` (the fields' positions; empty: as listed).
  bool checked_first = false;
  std::span<const unsigned char> order{};
};

// The most fields a record or a tuple may have.
inline constexpr std::size_t kMaxFields = 16;

constexpr Shape kept() { return {}; }
constexpr Shape seq(Py_ssize_t width = -1) { return {.form = Form::seq, .width = width}; }
constexpr Shape set() { return {.form = Form::set}; }
constexpr Shape seq_of(const Shape& item) { return {.form = Form::seq_of, .item = &item}; }
constexpr Shape map(const char* what, const Shape& item) { return {.form = Form::map, .item = &item, .what = what}; }
constexpr Shape entries(const char* what, std::span<const char* const> set_names) {
  return {.form = Form::entries, .names = set_names, .what = what};
}
constexpr Shape rows(Py_ssize_t width) { return {.form = Form::rows, .width = width}; }
constexpr Shape tuple(std::span<const Field> items) {
  if (items.size() > kMaxFields) throw "a tuple's items";
  return {.form = Form::tuple, .fields = items};
}
constexpr Shape record(std::span<const Field> fields, bool checked_first, std::span<const unsigned char> order = {}) {
  if (fields.size() > kMaxFields || (!order.empty() && order.size() != fields.size())) throw "a record's fields";
  return {.form = Form::record, .fields = fields, .checked_first = checked_first, .order = order};
}

// The stored form of a host value. A record's field that is missing (or,
// unless kept, empty) is stored in its empty form: an empty map, or an
// empty list of rows.
pybind11::object store(const Shape& shape, pybind11::handle value);
// The record's fields stored into `out`, after what it holds already.
void store_into(pybind11::dict& out, const Shape& record, pybind11::handle owner);

// The host value restored from its stored form, or a null handle.
pybind11::object restore(const Shape& shape, pybind11::handle stored, const char* prefix);

// `value` when it is a dict; else the walked-map TypeError.
pybind11::handle walked_map(pybind11::handle value, const char* prefix, const char* what);

}  // namespace core::py::stored
