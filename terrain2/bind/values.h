// The host forms of the resolution layer's own record types, for the kit's
// table writer (core/py/tables.h): an interval is {type, start_line,
// end_line}, a class's raw bases (path, [base texts]), a reference key the
// tuple (scope id, symbol id, kind).
#pragma once
#include <pybind11/pybind11.h>

#include "core/py/tables.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/tables.h"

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
