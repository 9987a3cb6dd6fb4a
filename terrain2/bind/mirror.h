// Binding helper: runs a C++ pass over a caller's structure tree (a list of
// dicts) and writes the result back onto the caller's own objects, so every
// dict and children list keeps its identity and only rewritten values change.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/bridge.h"
#include "core/py/args.h"
#include "terrain2/structure/items.h"

namespace terrain2 {

namespace mirror_detail {
using core::py::utf8;
}  // namespace mirror_detail

// The tree is converted to Json with a hidden id on every item; after the
// pass the Json is written back onto the very objects it came from.
class Mirror {
 public:
  using Json = core::Json;
  static constexpr const char* kId = "\xFD";

  Json load_list(pybind11::handle list) {
    core::DepthGuard guard;
    Json out = Json::array();
    for (pybind11::handle v : pybind11::reinterpret_borrow<pybind11::list>(list)) out.push_back(load_value(v));
    return out;
  }

  Json load_value(pybind11::handle v) { return PyDict_Check(v.ptr()) ? load_item(v) : core::py::from_python(v); }

  Json load_item(pybind11::handle d) {
    core::DepthGuard guard;
    const std::size_t id = dicts_.size();
    dicts_.push_back(pybind11::reinterpret_borrow<pybind11::object>(d));
    kids_.emplace_back();
    originals_.emplace_back(Json::object());
    Json item = new_item(static_cast<std::size_t>(PyDict_Size(d.ptr())) + 8);
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d.ptr(), &pos, &k, &v)) {
      if (!PyUnicode_Check(k)) throw core::TypeError("keys must be str, not " + std::string(Py_TYPE(k)->tp_name));
      const std::string key = mirror_detail::utf8(k);
      if (key == "children" && PyList_Check(v)) {
        kids_[id] = pybind11::reinterpret_borrow<pybind11::object>(v);
        item[key] = load_list(v);
      } else {
        Json j = core::py::from_python(v);
        originals_[id][key] = j;
        item[key] = std::move(j);
      }
    }
    item[kId] = id;
    return item;
  }

  // Writes the list's items back and makes `target` hold them, in order.
  void store_list(const Json& list, pybind11::handle target) {
    core::DepthGuard guard;
    pybind11::list items;
    for (const Json& v : list) items.append(store_value(v));
    if (PyList_SetSlice(target.ptr(), 0, PyList_GET_SIZE(target.ptr()), items.ptr()) != 0)
      throw pybind11::error_already_set();
  }

  pybind11::object store_value(const Json& v) {
    if (v.is_object() && v.contains(kId)) return store_item(v);
    if (v.is_object() && !core::is_tuple(v) && !core::is_set(v)) return store_new_item(v);
    return core::py::to_python(v);
  }

  pybind11::object store_item(const Json& item) {
    core::DepthGuard guard;
    const std::size_t id = item[kId].get<std::size_t>();
    pybind11::object d = dicts_[id];
    const Json& before = originals_[id];
    // Keys a pass removed (none of ours does, but keep the mirror exact).
    std::vector<pybind11::object> gone;
    for (auto kv : pybind11::reinterpret_borrow<pybind11::dict>(d))
      if (!item.contains(mirror_detail::utf8(kv.first))) gone.push_back(pybind11::reinterpret_borrow<pybind11::object>(kv.first));
    for (auto& k : gone) PyDict_DelItem(d.ptr(), k.ptr());
    for (const auto& kv : item.items()) {
      const std::string& key = kv.key();
      if (key == kId) continue;
      pybind11::str pkey(key);
      if (key == "children" && kv.value().is_array()) {
        if (kids_[id]) {
          store_list(kv.value(), kids_[id]);
          if (PyDict_GetItem(d.ptr(), pkey.ptr()) != kids_[id].ptr()) d[pkey] = kids_[id];
        } else {
          pybind11::list fresh;
          store_list(kv.value(), fresh);
          d[pkey] = fresh;
        }
        continue;
      }
      auto was = before.find(key);
      if (was != before.end() && *was == kv.value()) continue;
      PyObject* cur = PyDict_GetItem(d.ptr(), pkey.ptr());
      const bool same_kind = cur && ((PyList_Check(cur) && kv.value().is_array()) ||
                                     (PyDict_Check(cur) && kv.value().is_object() && !core::is_tuple(kv.value()) &&
                                      !core::is_set(kv.value())));
      if (same_kind) core::py::update_in_place(cur, kv.value());
      else d[pkey] = core::py::to_python(kv.value());
    }
    return d;
  }

  pybind11::object store_new_item(const Json& item) {
    core::DepthGuard guard;
    pybind11::dict d;
    for (const auto& kv : item.items()) {
      if (kv.key() == "children" && kv.value().is_array()) {
        pybind11::list fresh;
        store_list(kv.value(), fresh);
        d[pybind11::str(kv.key())] = fresh;
      } else {
        d[pybind11::str(kv.key())] = store_value(kv.value());
      }
    }
    return d;
  }

 private:
  std::vector<pybind11::object> dicts_;
  std::vector<pybind11::object> kids_;  // each item's original children list, or null
  std::vector<Json> originals_;   // each item's values before the pass (children aside)
};

}  // namespace terrain2
