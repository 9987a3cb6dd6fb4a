// Binding helpers: the resolution layers' C++ tables and fragments as host
// values, shared by the terrain2 binding files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/strings.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::bind_values {

namespace py = pybind11;
using core::py::PyStrings;

// Scope id -> variable -> [{type, start_line, end_line}].
inline py::dict instance_types_out(const rs::InstanceTypes& t, PyStrings& s) {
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
      core::py::set_item(vars, s(var.key), l);
    }
    core::py::set_item(out, s(scope.key), vars);
  }
  return out;
}

// {(caller id, callee id): [call sites]}.
inline py::dict edge_fragment_out(const rs::EdgeFragment& frag, PyStrings& s) {
  py::dict out;
  for (const auto& e : frag) core::py::set_item(out, py::make_tuple(s(e.key.first), s(e.key.second)), core::py::to_python(e.value));
  return out;
}

// {(scope id, symbol id, kind): [lines]}.
inline py::dict refs_fragment_out(const rs::RefsFragment& frag, PyStrings& s) {
  py::dict out;
  for (const auto& e : frag) {
    py::list lines;
    for (const core::Json& l : e.value) core::py::append(lines, core::py::to_python(l));
    core::py::set_item(out, py::make_tuple(s(e.key.scope), s(e.key.symbol), s(e.key.kind)), lines);
  }
  return out;
}

}  // namespace terrain2::bind::bind_values
