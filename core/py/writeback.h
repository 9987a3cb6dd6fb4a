// The write-back: results of C++ work put onto a caller's own objects, so
// every container that survives keeps its identity.
#pragma once
#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/json.h"

namespace core::py {

// Runs `compute`, then `apply` with whatever it produced, then raises what
// `compute` raised: entries made before a failure stay in the caller's tables.
template <class Compute, class Apply>
void keeping_partial(Compute&& compute, Apply&& apply) {
  std::exception_ptr err;
  try {
    compute();
  } catch (...) {
    err = std::current_exception();
  }
  apply();
  if (err) std::rethrow_exception(err);
}

// Makes the caller's dict or list equal to `value`: dicts and lists are
// updated in place, recursively; lists keep their common prefix's elements
// (merged by position), then grow or shrink.
void update_in_place(pybind11::handle target, const Json& value);

// A tree of dicts (items whose `children` list holds more items) loaded for
// a pass that may reorder, move or add items. Each loaded item carries a
// hidden id, so store() puts every item back onto the dict it came from
// (and its children onto its own children list) wherever the pass moved it;
// an item without an id is a new dict. A value the pass left equal is not
// touched; a changed one is merged in with update_in_place.
class TreeWriteBack {
 public:
  static constexpr const char* kId = "\xFD";

  // The caller's list of items (or one item) as Json, ids attached.
  Json load_list(pybind11::handle list);
  Json load_item(pybind11::handle d);

  // Writes the list's items back and makes `target` hold them, in order.
  void store_list(const Json& list, pybind11::handle target);
  // Writes one loaded item back onto its own dict, which it returns.
  pybind11::object store_item(const Json& item);

 private:
  Json load_value(pybind11::handle v);
  pybind11::object store_value(const Json& v);
  pybind11::object store_new_item(const Json& item);

  std::vector<pybind11::object> dicts_;
  std::vector<pybind11::object> kids_;  // each item's original children list, or null
  std::vector<Json> originals_;         // each item's values before the pass (children aside)
};

// Runs pass(Json&) over the caller's list of items and writes the result
// back with a TreeWriteBack; gives what the pass gives.
template <class Pass>
auto rewrite_tree(pybind11::handle list, Pass&& pass) {
  TreeWriteBack back;
  Json tree = back.load_list(list);
  if constexpr (std::is_void_v<std::invoke_result_t<Pass&, Json&>>) {
    pass(tree);
    back.store_list(tree, list);
  } else {
    auto out = pass(tree);
    back.store_list(tree, list);
    return out;
  }
}

}  // namespace core::py
