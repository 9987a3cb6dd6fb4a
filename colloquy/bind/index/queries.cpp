// The code index's queries on symbols: the query arguments, rows and the
// observed stamps, name resolution and search, and the call tree, callers
// and hierarchy.
#include "colloquy/bind/index/code_index.h"

#include <optional>
#include <string>
#include <vector>

#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/callers.h"
#include "colloquy/index/hierarchy.h"
#include "colloquy/index/observed.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::index {

// --- query arguments -------------------------------------------------------

std::string query_name(py::handle obj, const char* what) {
  if (PyUnicode_Check(obj.ptr())) return cp::utf8(obj);
  // A number is searched by its Python text, so 12 becomes "12" and 1.5 becomes "1.5". A bool is
  // an int to Python and so becomes "True" or "False".
  if (PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr())) return cp::utf8(py::str(obj));
  cp::wrong_type(obj, what, "str");
}

// Goes through member(), so a source_root assigned later through the property is the one used.
std::optional<std::string> root_text(PyCodeIndex& self) {
  return cp::opt_fs_path_arg(member(self, "source_root"), "source_root");
}

// Turns the argument into text first and then makes it relative to the source root, so a name
// given with the root in front and one without it reach the look-up in one form.
std::string index_name(PyCodeIndex& self, py::handle obj, const char* what) {
  return ix::root_relative_name(query_name(obj, what), root_text(self));
}

std::optional<std::string> opt_index_name(PyCodeIndex& self, py::handle obj, const char* what) {
  // None is split off here because query_name would refuse it with a type error; in an optional
  // argument it stands for no name.
  if (obj.is_none()) return std::nullopt;
  return index_name(self, obj, what);
}

// A non-text id raises KeyError with the object itself as the key, the way a dict look-up of a
// missing key fails, so callers handle a wrong id and an unknown one alike.
std::string node_id(py::handle id, const char* what) {
  if (!PyUnicode_Check(id.ptr())) {
    PyErr_SetObject(PyExc_KeyError, id.ptr());
    throw py::error_already_set();
  }
  return cp::name_arg(id, what);
}

// Looked up on the module at the time of the call, so an attribute the host has reassigned takes
// effect at once.
py::object module_attr(const char* name) { return py::module_::import("colloquy").attr(name); }

bool aliasing_on() { return cp::truthy(module_attr("TOOL_ALIASES_ON")); }

namespace {

// --- rows and stamps -------------------------------------------------------

void apply_observed(PyCodeIndex& self, py::handle merged) {
  py::object nodes = self.at("nodes");
  // A reference to the index's own slot: the result of the clearing is stored by the assignment
  // below, and the new run then stamps into that same slot. Clearing has to come first, as it
  // needs the old set to know which nodes were stamped.
  py::object& stamped = self.at("_observed_node_ids");
  stamped = ix::clear_stamps<cp::HostTree>(*self.core, nodes, stamped);
  ix::stamp_run<cp::HostTree>(*self.core, nodes, stamped, cp::dict_arg(merged, "merged"));
}

// --- resolution --------------------------------------------------------------

// A text gives its rows, a list a dict of them keyed by first occurrence.
py::object search_symbols(PyCodeIndex& self, py::handle query) {
  // Only a str or a list is accepted here. A number is refused, although _search_one takes one
  // through query_name.
  if (PyUnicode_Check(query.ptr())) return on_host(ix::searched_one<Tree, IndexCalls>)(self, cp::utf8(query));
  if (!PyList_Check(query.ptr())) cp::wrong_type(query, "query", "str or a list");
  return on_host(ix::searched_names<Tree, IndexCalls>)(self, cp::name_items(query, "query"));
}

py::set method_names(PyCodeIndex& self, py::handle class_id) {
  if (!PyUnicode_Check(class_id.ptr())) return py::set();  // no node has such an id
  return cp::str_set(ix::method_names(*self.core, cp::utf8(class_id)));
}

}  // namespace

// The converter sets how a name is read: index_name makes it relative to the source root,
// query_name keeps the text as given, and node_id answers a non-text with KeyError.
void define_queries(CodeIndexClass& cls) {
  using ix::ValueQuery;
  def_typed<node_id>(cls, "_span", direct(ix::span), "The line-span text of a node.", py::arg("node_id"));
  def_typed<node_id>(cls, "_brief", on_host(ix::brief_row<Tree, IndexCalls>), "The one-line row of a node.",
                     py::arg("node_id"));
  def_typed<cp::host_arg>(cls, "apply_observed", apply_observed,
                          "Replaces the observed stamps with those of the last traced run.", py::arg("merged"));
  // resolution
  def_typed<index_name>(cls, "_resolve", released(ix::resolve), "The node ids a name denotes, in resolution order.",
                        py::arg("name_or_id"));
  def_typed<index_name>(cls, "_resolve_one", on_host(ix::resolved_one<Tree, IndexCalls>),
                        "None, the row of the one match, or {'ambiguous': the first 20 rows}.", py::arg("name_or_id"));
  def_typed<index_name>(cls, "_resolve_line_locator", released(ix::resolve_line_locator),
                        "The innermost symbol at a 'path:line' locator, or None.", py::arg("text"));
  def_typed<cp::host_arg>(cls, "search_symbols", search_symbols,
                          "The rows of the symbols and bindings a name (or each name of a list) may mean.",
                          py::arg("query"));
  def_typed<query_name>(cls, "_search_one", on_host(ix::searched_one<Tree, IndexCalls>),
                        "The search rows of one name.", py::arg("q"));
  // Uses query_name, not index_name: an owner-qualified name is passed on without being made
  // relative to the source root.
  def_typed<query_name>(cls, "_resolve_binding", released(ix::resolve_binding),
                        "The binding ids an owner-qualified name denotes.", py::arg("name_or_id"));
  def_typed<node_id>(cls, "_binding_brief", direct(ix::binding_brief), "The one-line row of a binding.",
                     py::arg("bid"));
  // dispatch, call tree, callers, hierarchy
  def_typed<index_name, cp::host_arg, cp::flag_arg>(
      cls, "call_tree", on_host(ix::call_tree_of<Tree, IndexCalls>),
      "The transitive call closure of one symbol, capped.", py::arg("name_or_id"), py::arg("direction") = "forward",
      py::arg("include_candidates") = false);
  def_typed<index_name>(cls, "get_callers", refusing<ValueQuery::callers, ix::get_callers>(),
                        "The proven callers, possible callers through dispatch and overrides of one symbol.",
                        py::arg("name_or_id"));
  def_typed<index_name>(cls, "get_hierarchy", refusing<ValueQuery::hierarchy, ix::get_hierarchy>(),
                        "The bases, ancestry and subclasses of one type.", py::arg("name_or_id"));
  def_typed<cp::host_arg>(cls, "_method_names", method_names, "The labels of a class's function children.",
                          py::arg("class_id"));
}

}  // namespace colloquy::bind::index
