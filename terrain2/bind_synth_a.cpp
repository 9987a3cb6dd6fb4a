// Python bindings of the C++ structure builder, the bound function
// expressions and the Go receiver pass. The receiver pass changes the
// caller's tree in place: every dict and children list keeps its identity
// and a moved method is the same dict in its owner's children.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/depth.h"
#include "core/errors.h"
#include "core/pybridge.h"
#include "core/tree.h"
#include "terrain2/bindings.h"
#include "terrain2/structure/cpp_builder.h"
#include "terrain2/structure/function_exprs.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/receiver_methods.h"

namespace py = pybind11;
using core::Json;
using core::ts::Node;

namespace terrain2 {

namespace {

std::string utf8(py::handle s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!p) throw py::error_already_set();
  return std::string(p, static_cast<std::size_t>(n));
}

std::string str_arg(py::handle obj, const char* what) {
  if (!PyUnicode_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be str, not " + Py_TYPE(obj.ptr())->tp_name);
  return utf8(obj);
}

std::int64_t int_arg(py::handle obj, const char* what) {
  if (!PyLong_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be int, not " + Py_TYPE(obj.ptr())->tp_name);
  const long long v = PyLong_AsLongLong(obj.ptr());
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

py::list list_arg(py::handle obj, const char* what) {
  if (!PyList_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be a list, not " + Py_TYPE(obj.ptr())->tp_name);
  return py::reinterpret_borrow<py::list>(obj);
}

// The tree is converted to Json with a hidden id on every item; after the
// pass the Json is written back onto the very objects it came from.
class Mirror {
 public:
  static constexpr const char* kId = "\xFD";

  Json load_list(py::handle list) {
    core::DepthGuard guard;
    Json out = Json::array();
    for (py::handle v : py::reinterpret_borrow<py::list>(list)) out.push_back(load_value(v));
    return out;
  }

  Json load_value(py::handle v) { return PyDict_Check(v.ptr()) ? load_item(v) : core::py::from_python(v); }

  Json load_item(py::handle d) {
    core::DepthGuard guard;
    const std::size_t id = dicts_.size();
    dicts_.push_back(py::reinterpret_borrow<py::object>(d));
    kids_.emplace_back();
    originals_.emplace_back(Json::object());
    Json item = new_item(static_cast<std::size_t>(PyDict_Size(d.ptr())) + 8);
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d.ptr(), &pos, &k, &v)) {
      if (!PyUnicode_Check(k)) throw core::TypeError("keys must be str, not " + std::string(Py_TYPE(k)->tp_name));
      const std::string key = utf8(k);
      if (key == "children" && PyList_Check(v)) {
        kids_[id] = py::reinterpret_borrow<py::object>(v);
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
  void store_list(const Json& list, py::handle target) {
    core::DepthGuard guard;
    py::list items;
    for (const Json& v : list) items.append(store_value(v));
    if (PyList_SetSlice(target.ptr(), 0, PyList_GET_SIZE(target.ptr()), items.ptr()) != 0)
      throw py::error_already_set();
  }

  py::object store_value(const Json& v) {
    if (v.is_object() && v.contains(kId)) return store_item(v);
    if (v.is_object() && !core::is_tuple(v) && !core::is_set(v)) return store_new_item(v);
    return core::py::to_python(v);
  }

  py::object store_item(const Json& item) {
    core::DepthGuard guard;
    const std::size_t id = item[kId].get<std::size_t>();
    py::object d = dicts_[id];
    const Json& before = originals_[id];
    // Keys a pass removed (none of ours does, but keep the mirror exact).
    std::vector<py::object> gone;
    for (auto kv : py::reinterpret_borrow<py::dict>(d))
      if (!item.contains(utf8(kv.first))) gone.push_back(py::reinterpret_borrow<py::object>(kv.first));
    for (auto& k : gone) PyDict_DelItem(d.ptr(), k.ptr());
    for (const auto& kv : item.items()) {
      const std::string& key = kv.key();
      if (key == kId) continue;
      py::str pkey(key);
      if (key == "children" && kv.value().is_array()) {
        if (kids_[id]) {
          store_list(kv.value(), kids_[id]);
          if (PyDict_GetItem(d.ptr(), pkey.ptr()) != kids_[id].ptr()) d[pkey] = kids_[id];
        } else {
          py::list fresh;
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

  py::object store_new_item(const Json& item) {
    core::DepthGuard guard;
    py::dict d;
    for (const auto& kv : item.items()) {
      if (kv.key() == "children" && kv.value().is_array()) {
        py::list fresh;
        store_list(kv.value(), fresh);
        d[py::str(kv.key())] = fresh;
      } else {
        d[py::str(kv.key())] = store_value(kv.value());
      }
    }
    return d;
  }

 private:
  std::vector<py::object> dicts_;
  std::vector<py::object> kids_;  // each item's original children list, or null
  std::vector<Json> originals_;   // each item's values before the pass (children aside)
};

}  // namespace

void bind_synth_a(py::module_& m) {
  m.def(
      "build_cpp_structure",
      [](const Node& root, py::object language) {
        const std::string lang = str_arg(language, "language");
        Json tree;
        {
          py::gil_scoped_release nogil;
          tree = build_cpp_structure(root.raw, root.tree->source(), lang);
        }
        return core::py::to_python(tree);
      },
      py::arg("root"), py::arg("language"),
      "StructureItems (internal form) of a C++ file, read off its syntax tree.");

  m.def(
      "_cpp_def_name",
      [](const Node& node) -> py::object {
        const auto name = _cpp_def_name(node.raw, node.tree->source());
        return name ? py::object(py::str(*name)) : py::object(py::none());
      },
      py::arg("node"), "The declared name of a C++ function definition or member declaration, or None.");

  m.def(
      "synthesize_function_expressions",
      [](const Node& root, py::object language, py::iterable taken_start_bytes) {
        const std::string lang = str_arg(language, "language");
        std::unordered_set<std::int64_t> taken;
        for (py::handle v : taken_start_bytes) taken.insert(int_arg(v, "taken start byte"));
        Json items;
        {
          py::gil_scoped_release nogil;
          items = synthesize_function_expressions(root.raw, root.tree->source(), lang, taken);
        }
        return core::py::to_python(items);
      },
      py::arg("root"), py::arg("language"), py::arg("taken_start_bytes"),
      "Function items for the anonymous function expressions bound to a name.");

  m.def(
      "attach_receiver_methods",
      [](const Node& root, py::object language, py::handle structure_tree) {
        const std::string lang = str_arg(language, "language");
        list_arg(structure_tree, "structure_tree");
        Mirror mirror;
        Json tree = mirror.load_list(structure_tree);
        attach_receiver_methods(root.raw, root.tree->source(), lang, tree);
        mirror.store_list(tree, structure_tree);
      },
      py::arg("root"), py::arg("language"), py::arg("structure_tree"),
      "Files receiver-declared methods under their type's item, in place.");
}

}  // namespace terrain2
