// The resolution layer's own record types read from a caller's tables, and
// their host forms for the kit's table writer (core/py/tables.h): an
// interval is {type, start_line, end_line}, a class's raw bases (path,
// [base texts]), a reference key the tuple (scope id, symbol id, kind).
#pragma once
#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/dict.h"
#include "core/py/tables.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/tables.h"

namespace terrain2::bind::bind_values {

// One interval {type, start_line, end_line} of a caller's table; each
// message names the field as the caller's table calls it.
inline terrain2::resolve::InstanceInterval interval_in(pybind11::handle iv, const char* type_what,
                                                       const char* start_what, const char* end_what) {
  terrain2::resolve::InstanceInterval out;
  out.type = core::py::name_arg(core::py::get_item(iv, "type"), type_what);
  out.start_line = core::py::int_arg(core::py::get_item(iv, "start_line"), start_what);
  pybind11::object end = core::py::get_item(iv, "end_line");
  if (!end.is_none()) out.end_line = core::py::int_arg(end, end_what);
  return out;
}

}  // namespace terrain2::bind::bind_values

template <>
struct core::py::HostForm<terrain2::resolve::InstanceInterval> {
  static pybind11::object make(const terrain2::resolve::InstanceInterval& iv, PyStrings& s) {
    pybind11::dict d;
    d["type"] = s(iv.type);
    d["start_line"] = pybind11::int_(iv.start_line);
    d["end_line"] = host_value(iv.end_line, s);
    return d;
  }
};

template <>
struct core::py::HostForm<terrain2::resolve::RawBases> {
  static pybind11::object make(const terrain2::resolve::RawBases& b, PyStrings& s) {
    return pybind11::make_tuple(s(b.path), host_list(b.texts, s));
  }
};

template <>
struct core::py::HostForm<terrain2::resolve::StrTriple> {
  static pybind11::object make(const terrain2::resolve::StrTriple& k, PyStrings& s) {
    return pybind11::make_tuple(s(k.scope), s(k.symbol), s(k.kind));
  }
};
