#include "core/py/record_reads.h"

#include <string>
#include <unordered_map>

#include "core/py/args.h"
#include "core/py/fields.h"
#include "core/py/host_values.h"
#include "core/py/json_text.h"

namespace core::py {

namespace {

// The str of a table's field name, made once: the names are the tables'
// literals, so each is known by its address. Used with the GIL held.
PyObject* name_str(const char* name) {
  static std::unordered_map<const char*, PyObject*> made;
  auto [it, fresh] = made.try_emplace(name, nullptr);
  if (fresh) {
    it->second = PyUnicode_InternFromString(name);
    if (!it->second) {
      made.erase(it);
      throw pybind11::error_already_set();
    }
  }
  return it->second;
}

// field_of, without making the name's str at each read nor an exception for
// an attribute the object lacks (a block of one type has none of another's
// fields). As with field_of, a failing attribute lookup reads as None.
pybind11::object field(pybind11::handle record, const char* name) {
  if (!record || record.is_none()) return pybind11::none();
  PyObject* key = name_str(name);
  PyObject* out = nullptr;
  if (PyDict_Check(record.ptr())) {
    out = PyDict_GetItemWithError(record.ptr(), key);
    if (!out && PyErr_Occurred()) PyErr_Clear();
    return out ? pybind11::reinterpret_borrow<pybind11::object>(out) : pybind11::none();
  }
  if (_PyObject_LookupAttr(record.ptr(), key, &out) < 0) PyErr_Clear();
  return out ? pybind11::reinterpret_steal<pybind11::object>(out) : pybind11::none();
}

bool has_fields(pybind11::handle v) {
  if (v.is_none()) return false;
  if (PyDict_Check(v.ptr())) return PyDict_Size(v.ptr()) > 0;
  if (pybind11::hasattr(v, "__dict__")) return truthy(v.attr("__dict__"));
  return truthy(v);
}

core::Json each(pybind11::handle values, const FieldRead& how, bool maps_only) {
  core::Json out = core::Json::array();
  for (pybind11::handle item : values)
    out.push_back(maps_only && !PyDict_Check(item.ptr()) ? core::Json() : read_fields(item, how.fields));
  return out;
}

}  // namespace

core::Json read_value(pybind11::handle v, const FieldRead& how) {
  switch (how.read) {
    case Read::text: return PyUnicode_Check(v.ptr()) ? core::Json(utf8(v)) : core::Json();
    case Read::str: return v.is_none() ? core::Json() : core::Json(name_arg(v, how.name));
    case Read::shown: return v.is_none() ? core::Json() : core::Json(str_text(v));
    case Read::shown_if: return truthy(v) ? core::Json(str_text(v)) : core::Json();
    case Read::id: return id_key(v);
    case Read::result:
      if (PyUnicode_Check(v.ptr())) return utf8(v);
      [[fallthrough]];
    case Read::json: {
      static const core::DumpOptions options = core::DumpOptions::spaced(true);
      return dumps_host(v, options, NonJson::as_text);
    }
    case Read::filled: return has_fields(v) ? read_fields(v, how.fields) : core::Json();
    case Read::items: return PyList_Check(v.ptr()) ? each(v, how, false) : core::Json();
    case Read::each:
    case Read::maps:
      if (PyUnicode_Check(v.ptr()) || !truthy(v)) return core::Json::array();
      return each(v, how, how.read == Read::maps);
  }
  return core::Json();
}

core::Json read_fields(pybind11::handle record, std::span<const FieldRead> fields) {
  core::Json out = core::Json::object();
  for (const FieldRead& f : fields) core::append_key(out, f.key ? f.key : f.name, read_value(field(record, f.name), f));
  return out;
}

}  // namespace core::py
