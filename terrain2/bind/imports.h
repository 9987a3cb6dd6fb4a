// Binding helper: a host FileRecord's imports as import resolution reads
// them, and the outcome written back onto the caller's ImportRecords.
#pragma once
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/py/writeback.h"
#include "core/py/args.h"
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::bind_imports {

namespace py = pybind11;

// One record as the resolution reads it, with its ImportRecords to write
// back into.
struct PyRecord : fp::ImportSources {
  std::vector<py::object> imports;
};

inline PyRecord read_record(py::handle r) {
  py::object rec = py::reinterpret_borrow<py::object>(r);
  PyRecord out;
  out.path = core::py::name_arg(rec["path"], "a record's 'path'");
  py::object lang = rec["language"];
  if (PyUnicode_Check(lang.ptr())) out.language = core::py::utf8(lang);
  for (py::handle imp : rec["imports"]) {
    py::object i = py::reinterpret_borrow<py::object>(imp);
    out.sources.push_back(core::py::name_arg(i["source"], "an import's 'source'"));
    out.imports.push_back(std::move(i));
  }
  return out;
}

// Assigns the outcome on the caller's ImportRecord; a "resolved" list that
// is already there is refilled, so it keeps its identity and its place.
inline void write_outcome(py::object& imp, const fp::ImportOutcome& o) {
  const core::Json resolved = o.resolved;
  PyObject* cur = PyDict_Check(imp.ptr()) ? PyDict_GetItemString(imp.ptr(), "resolved") : nullptr;
  if (cur && PyList_Check(cur)) {
    core::py::update_in_place(cur, resolved);
  } else {
    imp["resolved"] = core::py::to_python(resolved);
  }
  imp["local_intent"] = py::bool_(o.local_intent);
}

}  // namespace terrain2::bind::bind_imports
