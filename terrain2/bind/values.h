// The resolution layer's own record types as the kit's table reader and
// writer (core/py/tables.h) take them: an interval is {type, start_line,
// end_line}, a class's raw bases (path, [base texts]), a reference key the
// tuple (scope id, symbol id, kind), a coupling meta the dict {def_names,
// member_names, referenced, language} of three sets and a str.
#pragma once
#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/dict.h"
#include "core/py/tables.h"
#include "terrain2/assemble/coupling.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/tables.h"

// One interval {type, start_line, end_line} of a caller's table; each
// message names the field as the caller's table calls it.
template <>
struct core::py::HostRead<terrain2::resolve::InstanceInterval> {
  static terrain2::resolve::InstanceInterval read(pybind11::handle iv, Whats what) {
    terrain2::resolve::InstanceInterval out;
    out.type = name_arg(get_item(iv, "type"), what[0]);
    out.start_line = int_arg(get_item(iv, "start_line"), what[1]);
    pybind11::object end = get_item(iv, "end_line");
    if (!end.is_none()) out.end_line = int_arg(end, what[2]);
    return out;
  }
};

// A class's raw bases (path, [base texts]).
template <>
struct core::py::HostRead<terrain2::resolve::RawBases> {
  static terrain2::resolve::RawBases read(pybind11::handle b, Whats what) {
    terrain2::resolve::RawBases out;
    out.path = name_arg(get_item(b, pybind11::int_(0)), what[0]);
    out.texts = stored_names(get_item(b, pybind11::int_(1)), what[1]);
    return out;
  }
};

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

// Each name of a meta a str of its own: they seldom repeat within a meta,
// so a shared table of texts would only cost its look-ups.
template <>
struct core::py::HostForm<terrain2::assemble::CouplingMeta> {
  static pybind11::object make(const terrain2::assemble::CouplingMeta& m, PyStrings&) {
    const auto names = [](const core::OrderedSet<std::string>& items) {
      pybind11::set out;
      for (const std::string& t : items) add(out, str_of(t));  // paths may hold lone surrogates
      return out;
    };
    pybind11::dict d;
    d["def_names"] = names(m.def_names);
    d["member_names"] = names(m.member_names);
    d["referenced"] = names(m.referenced);
    d["language"] = pybind11::str(m.language);
    return d;
  }
};
