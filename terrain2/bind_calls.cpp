// Bindings of the fact-extraction walks over calls, control flow and CSS in
// Python strings. Node arguments are langpack nodes; the walks run in C++
// without the GIL and their records are converted afterwards.
#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/pybridge.h"
#include "core/tree.h"
#include "terrain2/bindings.h"
#include "terrain2/extract/calls.h"
#include "terrain2/extract/css.h"
#include "terrain2/extract/flow.h"

namespace py = pybind11;
using core::ts::Node;

namespace terrain2 {

namespace {

// A str argument as UTF-8 (a str with lone surrogates raises, as encoding it would).
std::string str_arg(py::handle obj, const char* what) {
  // Subclasses of str pass too; anything else, None included, raises a TypeError that names the
  // argument and the type received.
  if (!PyUnicode_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be str, not " + Py_TYPE(obj.ptr())->tp_name);
  Py_ssize_t n = 0;
  // The buffer belongs to the str object, so the text is copied out below. Passing the length
  // along keeps embedded NUL characters: "a\0b" arrives as three bytes, not one.
  const char* p = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!p) throw py::error_already_set();
  return std::string(p, static_cast<std::size_t>(n));
}

// Takes a Python int, and therefore also a bool, since bool subclasses int: True becomes 1. A
// float is refused rather than rounded.
std::int64_t int_arg(py::handle obj, const char* what) {
  if (!PyLong_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be int, not " + Py_TYPE(obj.ptr())->tp_name);
  const long long v = PyLong_AsLongLong(obj.ptr());
  // -1 is both a legal value and the error marker, so only a pending exception tells them apart.
  // An int of 2**63 does not fit and surfaces here as OverflowError.
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

}  // namespace

void bind_calls(py::module_& m) {
  m.def(
      "find_calls",
      [](const Node& root, const std::string& language) {
        // Declared outside the inner block so that the records outlive it: the GIL is back once
        // that block ends, and building Python objects needs it.
        core::Json out;
        {
          py::gil_scoped_release nogil;
          out = find_calls(root.raw, root.tree->source(), language);
        }
        return core::py::to_python(out);
      },
      py::arg("root"), py::arg("language"),
      "Call sites of a parsed file in pre-order: callee_path, start_byte, line, then _recv_dropped and args "
      "when they apply.");

  m.def(
      "collect_identifier_nodes",
      [](const Node& node, bool root, py::object dropped_out) {
        // The walk notes dropped texts in this native vector because a Python list must not be
        // touched while the GIL is released.
        std::vector<std::string> dropped;
        std::vector<TSNode> ids;
        {
          py::gil_scoped_release nogil;
          // A null pointer tells the walk that the caller wants no notes. The None test is a plain
          // pointer comparison, so it is fine without the GIL.
          ids = collect_identifier_nodes(node.raw, root, dropped_out.is_none() ? nullptr : &dropped);
        }
        // Texts are added through the object's own append, after whatever it already holds, and
        // only once the walk has finished.
        if (!dropped_out.is_none())
          for (const auto& t : dropped) dropped_out.attr("append")(t);
        py::list out;
        // A raw TSNode is only meaningful with its tree, so each result carries the tree of the
        // argument node.
        for (TSNode n : ids) out.append(py::cast(Node{node.tree, n}));
        return out;
      },
      py::arg("node"), py::arg("_root") = true, py::arg("dropped_out") = py::none(),
      "The name-part leaves that spell a callee, in source order; opaque subtrees skipped before the first "
      "name are noted in dropped_out.");

  m.def(
      "call_args_text",
      [](const Node& call_node) -> py::object {
        auto text = call_args_text(call_node.raw, call_node.tree->source());
        // No text gives None, which stays distinct from an empty string.
        if (!text) return py::none();
        return py::str(*text);
      },
      py::arg("call_node"), "The call's argument text, collapsed and capped, or None.");

  m.def(
      "_cpp_default_ctor", [](const Node& n) { return _cpp_default_ctor(n.raw); }, py::arg("n"),
      "Whether a C++ declaration default-constructs a plain user type (Widget w;).");

  m.def(
      "find_flow_statements",
      [](const Node& root) {
        core::Json out;
        {
          py::gil_scoped_release nogil;
          out = find_flow_statements(root.raw, root.tree->source());
        }
        return core::py::to_python(out);
      },
      py::arg("root"), "Jump statements and block headers as one-line texts, in pre-order.");

  m.def(
      "find_embedded_css",
      [](const Node& root, py::object /*source_text*/) {
        // The source_text argument is accepted but not read; the text comes from the tree that
        // root belongs to.
        std::vector<EmbeddedStylesheet> blocks;
        {
          py::gil_scoped_release nogil;
          blocks = find_embedded_css(root.raw, root.tree->source());
        }
        py::list out;
        // The base line is 0-based, the same convention _extract_css_rules takes, so a pair can be
        // passed on to it unchanged.
        for (auto& b : blocks) out.append(py::make_tuple(py::str(b.css_text), b.base_line));
        return out;
      },
      py::arg("root"), py::arg("source_text"),
      "(css text, 0-based base line) pairs of the stylesheets held in a Python tree's string literals.");

  m.def(
      "_extract_css_rules",
      [](py::handle css_text, py::handle base_line) {
        // Both arguments become native values before the GIL is released, so the walk below
        // touches no Python object.
        const std::string text = str_arg(css_text, "css_text");
        const std::int64_t base = int_arg(base_line, "base_line");
        core::Json out;
        {
          py::gil_scoped_release nogil;
          out = _extract_css_rules(text, base);
        }
        return core::py::to_python(out);
      },
      py::arg("css_text"), py::arg("base_line"),
      "The rules of a CSS text with file lines counted from base_line (0-based).");
}

}  // namespace terrain2
