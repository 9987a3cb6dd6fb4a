// Binding of the per-file coupling meta.
//
// Only the keys the meta reads are converted from the caller's record; the
// record itself is never written.
#include "terrain2/bind_coupling.h"

#include <initializer_list>
#include <string>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/pybridge.h"
#include "terrain2/bindings.h"

namespace py = pybind11;
using core::Json;

namespace terrain2 {

namespace {

constexpr std::initializer_list<const char*> kMetaKeys = {
    "path", "language", "structure", "calls", "mentions", "imports", "_scope_defs", "_static_fns", "_impl_types"};

// A dict record keeps only kMetaKeys; anything else is converted whole so the
// reader rejects it with the usual type error.
Json record_in(py::handle record) {
  if (!PyDict_Check(record.ptr())) return core::py::from_python(record);
  Json out = Json::object();
  for (const char* k : kMetaKeys) {
    PyObject* v = PyDict_GetItemString(record.ptr(), k);
    if (v) out[k] = core::py::from_python(v);
  }
  return out;
}

py::set str_set(const OrderedSet<std::string>& items) {
  py::set out;
  for (const std::string& s : items) out.add(core::py::str_of(s));  // paths may hold lone surrogates
  return out;
}

}  // namespace

py::dict coupling_meta_to_python(const CouplingMeta& meta) {
  py::dict out;
  out["def_names"] = str_set(meta.def_names);
  out["member_names"] = str_set(meta.member_names);
  out["referenced"] = str_set(meta.referenced);
  out["language"] = py::str(meta.language);
  return out;
}

void bind_coupling(py::module_& m) {
  m.def(
      "_file_coupling_meta",
      [](py::handle record) {
        const Json rec = record_in(record);
        CouplingMeta meta;
        {
          py::gil_scoped_release nogil;
          meta = _file_coupling_meta(rec);
        }
        return coupling_meta_to_python(meta);
      },
      py::arg("record"),
      "One file's coupling meta {def_names, member_names, referenced, language} from its pristine record.");
}

}  // namespace terrain2
