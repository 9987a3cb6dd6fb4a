// Binding helpers: host values in and out of the resolution layers' C++
// tables and fragments, shared by the terrain2 binding files.
#pragma once
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/py/bridge.h"
#include "terrain2/bind/args.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/tables.h"

namespace terrain2::bind_values {

namespace py = pybind11;

// Host strings for table texts; each distinct text becomes one object,
// shared by every value that holds it. The cache keys view the UTF-8 text
// that each cached object keeps itself (for ASCII, its own characters), so
// a text given as a view may be freed or moved right after the call.
class PyStrings {
 public:
  explicit PyStrings(std::size_t expected = 0) { cache_.reserve(expected); }
  py::object operator()(std::string_view s) {
    if (const py::object* hit = cache_.find(s)) return *hit;
    // Lone surrogates (file names, see core::text::fsdecode) pass.
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
    if (!o) throw py::error_already_set();
    py::object made = py::reinterpret_steal<py::object>(o);
    Py_ssize_t n = 0;
    const char* own = PyUnicode_AsUTF8AndSize(o, &n);
    std::string_view key;
    if (own) {
      key = std::string_view(own, static_cast<std::size_t>(n));
    } else {
      // A text with lone surrogates has no UTF-8 form of its own: keep a copy.
      PyErr_Clear();
      key = owned_.emplace_back(s);
    }
    cache_.set(key, made);
    return made;
  }

 private:
  OrderedMap<std::string_view, py::object> cache_;  // keys view the values' own text or owned_
  std::deque<std::string> owned_;  // grows without moving its texts
};

inline void set_item(py::handle d, py::handle k, py::handle v) {
  if (PyObject_SetItem(d.ptr(), k.ptr(), v.ptr()) != 0) throw py::error_already_set();
}

inline void append(py::handle list, py::handle v) {
  if (PyList_Check(list.ptr())) {
    if (PyList_Append(list.ptr(), v.ptr()) != 0) throw py::error_already_set();
  } else {
    list.attr("append")(v);
  }
}

// The texts of a sequence of str objects.
inline std::vector<std::string> str_list(py::handle seq, const char* what) {
  std::vector<std::string> out;
  for (py::handle x : seq) out.push_back(bind_args::str_arg(x, what));
  return out;
}

// mapping[key], raising the mapping's own KeyError when absent.
inline py::object get_item(py::handle mapping, py::handle key) {
  PyObject* v = PyObject_GetItem(mapping.ptr(), key.ptr());
  if (!v) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(v);
}
inline py::object get_item(py::handle mapping, const char* key) { return get_item(mapping, py::str(key)); }

// mapping.get(key), or a null handle when absent or None (a None mapping
// reads as empty).
inline py::object lookup(py::handle mapping, py::handle key) {
  if (!mapping || mapping.is_none()) return py::object();
  PyObject* v = nullptr;
  if (PyDict_Check(mapping.ptr())) {
    v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (!v) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return py::object();
    }
    Py_INCREF(v);
  } else {
    v = PyObject_GetItem(mapping.ptr(), key.ptr());
    if (!v) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
      PyErr_Clear();
      return py::object();
    }
  }
  auto out = py::reinterpret_steal<py::object>(v);
  if (out.is_none()) return py::object();
  return out;
}

// del mapping[key] when present; whether it was.
inline bool discard(py::handle mapping, py::handle key) {
  if (PyObject_DelItem(mapping.ptr(), key.ptr()) == 0) return true;
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
  PyErr_Clear();
  return false;
}

// One record as a JSON value with only the keys a pass reads (a value that
// is not a dict is converted whole, so the pass reports it).
inline core::Json record_keys(py::handle r, std::initializer_list<const char*> keys) {
  if (!PyDict_Check(r.ptr())) return core::py::from_python(r);
  core::Json rec = core::Json::object();
  for (const char* k : keys) {
    PyObject* v = PyDict_GetItemString(r.ptr(), k);
    if (v) rec[k] = core::py::from_python(v);
  }
  return rec;
}

// Scope id -> variable -> [{type, start_line, end_line}].
inline py::dict instance_types_out(const InstanceTypes& t, PyStrings& s) {
  py::dict out;
  for (const auto& scope : t) {
    py::dict vars;
    for (const auto& var : scope.value) {
      py::list l;
      for (const auto& iv : var.value) {
        py::dict d;
        d["type"] = s(iv.type);
        d["start_line"] = py::int_(iv.start_line);
        d["end_line"] = iv.end_line ? py::object(py::int_(*iv.end_line)) : py::object(py::none());
        l.append(d);
      }
      set_item(vars, s(var.key), l);
    }
    set_item(out, s(scope.key), vars);
  }
  return out;
}

// {(caller id, callee id): [call sites]}.
inline py::dict edge_fragment_out(const EdgeFragment& frag, PyStrings& s) {
  py::dict out;
  for (const auto& e : frag) set_item(out, py::make_tuple(s(e.key.first), s(e.key.second)), core::py::to_python(e.value));
  return out;
}

// {(scope id, symbol id, kind): [lines]}.
inline py::dict refs_fragment_out(const RefsFragment& frag, PyStrings& s) {
  py::dict out;
  for (const auto& e : frag) {
    py::list lines;
    for (const core::Json& l : e.value) append(lines, core::py::to_python(l));
    set_item(out, py::make_tuple(s(e.key.scope), s(e.key.symbol), s(e.key.kind)), lines);
  }
  return out;
}

}  // namespace terrain2::bind_values
