// Bindings of the fact-extraction walks over calls, control flow and CSS in
// Python strings. Node arguments are langpack nodes; the walks run in C++
// without the GIL and their records are converted afterwards.
#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/host_values.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/nodes.h"
#include "core/py/typed_functions.h"
#include "core/tree.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/layer.h"
#include "terrain2/extract/assignments.h"
#include "terrain2/extract/calls.h"
#include "terrain2/extract/css.h"
#include "terrain2/extract/flow.h"
#include "terrain2/extract/mentions.h"

namespace py = pybind11;
using core::ts::Node;

namespace terrain2::bind {

using core::py::int_arg;
using core::py::str_arg;

namespace {

auto py_find_calls(const Node& root, const std::string& language) {
  return core::py::to_python(core::py::nogil([&] { return ex::find_calls(root.raw, root.tree->source(), language); }));
}

// The walk may not touch host objects while the GIL is released, so skipped texts collect in a
// local vector and reach dropped_out only after the walk has returned.
auto py_collect_identifier_nodes(const Node& node, bool root, py::object dropped_out) {
  std::vector<std::string> dropped;
  // With None the walk gets a null pointer and has nowhere to note skipped subtrees.
  std::vector<std::string>* noted = dropped_out.is_none() ? nullptr : &dropped;
  auto ids = core::py::nogil([&] { return ex::collect_identifier_nodes(node.raw, root, noted); });
  // Texts are added through the object's own append, so what dropped_out already held stays in
  // place.
  if (!dropped_out.is_none())
    for (const auto& t : dropped) dropped_out.attr("append")(t);
  py::list out;
  // A raw tree-sitter node points into its tree, so each result is wrapped with the tree of the
  // node the walk began at.
  for (TSNode n : ids) out.append(py::cast(Node{node.tree, n}));
  return out;
}

// This is a single lookup made with the GIL held, unlike the walks. A missing text comes back as
// None, which keeps it apart from an empty argument list.
auto py_call_args_text(const Node& call_node) -> py::object {
  return core::py::str_or_none(ex::call_args_text(call_node.raw, call_node.tree->source()));
}

auto py_cpp_default_ctor(const Node& n) { return ex::cpp_default_ctor(n.raw); }

auto py_find_flow_statements(const Node& root) {
  return core::py::to_python(core::py::nogil([&] { return ex::find_flow_statements(root.raw, root.tree->source()); }));
}

// The walk reads the source held by the tree, so the result depends on root alone. Each pair is in
// the argument order of _extract_css_rules, and both count the base line from 0, so a pair can be
// passed on unchanged.
auto py_find_embedded_css(const Node& root, py::object /*source_text*/) {
  auto blocks = core::py::nogil([&] { return ex::find_embedded_css(root.raw, root.tree->source()); });
  py::list out;
  for (auto& b : blocks) out.append(py::make_tuple(py::str(b.css_text), b.base_line));
  return out;
}

// ---- the assignment and mention extraction. Node arguments
// are langpack nodes (None where the function accepts none); the walks run
// without the GIL and their records are converted afterwards.

using core::py::NodeArg;
using core::py::need_node;
using core::py::node_arg;

// The result is tied to the tree of the argument it was derived from, so n must be a node of that
// same tree.
py::object node_or_none(const NodeArg& of, TSNode n) { return core::py::node_or_none(of.tree, n); }

// The host set carries no order, so callers cannot rely on the order in which the names were
// found.
py::set to_set(const ex::NameSet& names) {
  py::set out;
  for (const std::string& s : names) out.add(py::str(s));
  return out;
}

// The row's own typed form when `cfg` is one of the MENTION_CONFIG rows
// (the shared tables, by identity); otherwise the given values, converted.
const languages::MentionRow& row_for(const py::handle& cfg, std::optional<languages::MentionRow>& converted) {
  // MENTION_CONFIG is looked up on the module at each call. Rows are compared by identity, so an
  // equal copy of a row is converted like any other dict. A row whose key the native tables lack
  // also falls through to the conversion.
  py::dict rows = py::module_::import("languages").attr("MENTION_CONFIG");
  for (auto item : rows) {
    if (item.second.is(cfg)) {
      if (const auto* row = languages::tables().mention_config.find(item.first.cast<std::string>())) return *row;
    }
  }
  if (!py::isinstance<py::dict>(cfg)) throw py::type_error("cfg must be a MENTION_CONFIG row (a dict)");
  // The returned reference points into the caller's optional here, so the caller must keep it
  // alive for as long as it uses the row. When a shared row matched, the optional stays empty.
  converted.emplace(ex::mention_row_from_json(core::py::from_python(cfg)));
  return *converted;
}

// A walk over a whole tree, run without the GIL; its records converted.
template <auto Walk>
py::object py_tree_walk(py::handle root, const std::string& language) {
  // The node is taken out of the Python handle before the GIL is released; inside the walk only
  // its C++ form is used. Any Walk given to this template must accept source, raw node and
  // language in that order.
  const NodeArg r = need_node(root, "root");
  return core::py::to_python(core::py::nogil([&] { return Walk(r.src(), r.raw, language); }));
}

// The recv value None arrives as an empty optional, which the extraction can tell from an empty
// name. The binding gives recv no default, so callers must pass it even when it is None.
auto py_self_field_write(py::handle target, const std::string& language, std::optional<std::string> recv) {
  const NodeArg t = node_arg(target, "target");
  return core::py::str_or_none(ex::self_field_write(t.src(), t.raw, language, recv));
}

auto py_find_mentions_generic(py::handle root, py::handle cfg, const std::string& language) {
  const NodeArg r = need_node(root, "root");
  std::optional<languages::MentionRow> converted;
  // Finding the row reads host objects and so comes before the GIL is released. The row may live
  // in the optional above, which stays in scope until the records are converted.
  const languages::MentionRow& row = row_for(cfg, converted);
  return core::py::to_python(core::py::nogil([&] { return ex::find_mentions_generic(r.src(), r.raw, row, language); }));
}

}  // namespace

// The converters in the angle brackets of def_typed_fn line up with the lambda's parameters and
// with the py::arg names after it, so the three must be changed together.
void bind_extract(py::module_& m) {
  using core::py::def_typed_fn;

  m.def("find_calls", &py_find_calls, py::arg("root"), py::arg("language"),
      "Call sites of a parsed file in pre-order: callee_path, start_byte, line, then _recv_dropped and args "
      "when they apply.");

  m.def("collect_identifier_nodes", &py_collect_identifier_nodes,
      py::arg("node"), py::arg("_root") = true, py::arg("dropped_out") = py::none(),
      "The name-part leaves that spell a callee, in source order; opaque subtrees skipped before the first "
      "name are noted in dropped_out.");

  m.def("call_args_text", &py_call_args_text,
      py::arg("call_node"), "The call's argument text, collapsed and capped, or None.");

  m.def("_cpp_default_ctor", &py_cpp_default_ctor, py::arg("n"),
      "Whether a C++ declaration default-constructs a plain user type (Widget w;).");

  m.def("find_flow_statements", &py_find_flow_statements,
      py::arg("root"), "Jump statements and block headers as one-line texts, in pre-order.");

  m.def("find_embedded_css", &py_find_embedded_css, py::arg("root"), py::arg("source_text"),
      "(css text, 0-based base line) pairs of the stylesheets held in a Python tree's string literals.");

  // The text arrives as a C++ string, so the parse can run without the GIL and without reading the
  // host's str.
  def_typed_fn<str_arg, int_arg>(m, "_extract_css_rules", [](const std::string& text, std::int64_t base) {
    return core::py::nogil([&] { return ex::extract_css_rules(text, base); });
  }, "The rules of a CSS text with file lines counted from base_line (0-based).",
      py::arg("css_text"), py::arg("base_line"));

  // The walk is a template argument, so each instance is a plain function with its walk fixed at
  // compile time.
  m.def("find_assignments", &py_tree_walk<ex::find_assignments>, py::arg("root"), py::arg("language"));

  // Gives a (target, value) tuple, both tied to the tree of n. Either part can be None on its own.
  def_typed_fn<need_node>(m, "_assign_parts", [](const NodeArg& a) {
    const ex::AssignParts p = ex::assign_parts(a.raw);
    return py::make_tuple(node_or_none(a, p.target), node_or_none(a, p.value));
  }, nullptr, py::arg("n"));
  def_typed_fn<node_arg>(m, "_rhs_unwrap", [](const NodeArg& v) { return node_or_none(v, ex::rhs_unwrap(v.raw)); },
      nullptr, py::arg("value"));
  def_typed_fn<node_arg>(m, "_rhs_kind", [](const NodeArg& v) { return std::string(ex::rhs_kind(v.raw)); },
      nullptr, py::arg("value"));
  def_typed_fn<node_arg>(m, "_match_case_capture_names",
      [](const NodeArg& a) { return ex::match_case_capture_names(a.src(), a.raw); }, nullptr, py::arg("node"));

  m.def("_self_field_write", &py_self_field_write, py::arg("target"), py::arg("language"), py::arg("recv"));

  // The type name and the variable name are independent: either can be None while the other is
  // set.
  def_typed_fn<node_arg>(m, "_receiver_type_name", [](const NodeArg& a) {
    const ex::ReceiverName r = ex::receiver_type_name(a.src(), a.raw);
    return py::make_tuple(core::py::str_or_none(r.type_name), core::py::str_or_none(r.var_name));
  }, nullptr, py::arg("recv_node"));
  def_typed_fn<node_arg>(m, "_simple_target_names",
      [](const NodeArg& a) { return ex::simple_target_names(a.src(), a.raw); }, nullptr, py::arg("target"));

  m.def("find_mentions", &py_tree_walk<ex::find_mentions>, py::arg("root"), py::arg("language"));

  def_typed_fn<need_node>(m, "_bound_names_of_function",
      [](const NodeArg& a) { return to_set(ex::bound_names_of_function(a.src(), a.raw)); }, nullptr, py::arg("fn_node"));
  def_typed_fn<need_node>(m, "_mtext", [](const NodeArg& a) { return ex::mtext(a.src(), a.raw); }, nullptr,
      py::arg("node"));

  m.def("_find_mentions_generic", &py_find_mentions_generic, py::arg("root"), py::arg("cfg"), py::arg("language"));

  // The cfg argument is passed through as the host object itself, because row_for recognises
  // shared rows by identity. The names are copied into a host set before the converted row goes
  // out of scope.
  def_typed_fn<need_node, core::py::host_arg>(m, "_bound_names_generic", [](const NodeArg& a, const py::object& cfg) {
    std::optional<languages::MentionRow> converted;
    return to_set(ex::bound_names_generic(a.src(), a.raw, row_for(cfg, converted)));
  }, nullptr, py::arg("fn_node"), py::arg("cfg"));
}

}  // namespace terrain2::bind
