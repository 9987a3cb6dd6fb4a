// The code index's queries on symbols: the query arguments, rows and the
// observed stamps, name resolution and search, and the call tree, callers
// and hierarchy.
#include "colloquy/bind/index/code_index.h"

#include <optional>
#include <string>
#include <vector>

#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/call_tree.h"
#include "colloquy/index/callers.h"
#include "colloquy/index/hierarchy.h"
#include "colloquy/index/paths.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"
#include "colloquy/index/search.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/host_values.h"

namespace colloquy::bind::index {

namespace cp = core::py;

// --- query arguments -------------------------------------------------------

// A symbol name argument: a text as it is, a number as its printed form;
// any other value raises TypeError naming the argument.
std::string query_name(py::handle obj, const char* what) {
  if (PyUnicode_Check(obj.ptr())) return cp::utf8(obj);
  if (PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr())) return cp::utf8(py::str(obj));
  cp::wrong_type(obj, what, "str");
}

// A name the model gave a query, an absolute path inside the project root
// taken as the root-relative path the index keys files by.
std::string index_name(PyCodeIndex& self, py::handle obj, const char* what) {
  return ix::root_relative_name(query_name(obj, what), cp::opt_fs_path_arg(member(self, "source_root"), "source_root"));
}

namespace {

// --- rows and stamps -------------------------------------------------------

}  // namespace

std::string node_id_arg(py::handle id) {
  if (!PyUnicode_Check(id.ptr())) {
    PyErr_SetObject(PyExc_KeyError, id.ptr());
    throw py::error_already_set();
  }
  return cp::name_arg(id, "node_id");
}

namespace {

py::str span(PyCodeIndex& self, py::handle node_id) {
  return cp::str_of(ix::span(*self.core, node_id_arg(node_id)));
}

// The row's "observed" is the host record's own value.
py::dict brief(PyCodeIndex& self, py::handle node_id) {
  py::dict row = cp::to_python(ix::brief(*self.core, node_id_arg(node_id)));
  py::object record = self.at("nodes")[node_id];
  py::object observed = cp::lookup(record, py::str("observed"));
  if (observed) row["observed"] = observed;
  else cp::discard(row, py::str("observed"));
  return row;
}

void clear_stamps(PyCodeIndex& self) {
  py::object nodes = self.at("nodes");
  py::str key("observed");
  for (py::handle id : py::iter(self.at("_observed_node_ids"))) {
    py::object record = cp::lookup(nodes, id);
    if (record && !record.is_none()) cp::discard(record, key);
    if (PyUnicode_Check(id.ptr())) ix::clear_observed(*self.core, cp::name_arg(id, "a node id"));
  }
  self.members["_observed_node_ids"] = py::set();
}

void stamp_all(PyCodeIndex& self, py::handle records, const char* reason) {
  if (!records) return;  // an absent list reads as empty
  py::object nodes = self.at("nodes");
  py::object stamped = self.at("_observed_node_ids");
  for (py::handle rec : py::iter(records)) {
    py::object callee = rec[py::str("callee")];
    if (!cp::contains(nodes, callee)) continue;
    py::dict stamp;
    stamp["reason"] = reason;
    nodes[callee][py::str("observed")] = stamp;
    cp::add(stamped, callee);
    if (PyUnicode_Check(callee.ptr())) ix::stamp_observed(*self.core, cp::name_arg(callee, "a node id"), reason);
  }
}

void apply_observed(PyCodeIndex& self, py::handle merged) {
  clear_stamps(self);
  py::dict record = cp::dict_arg(merged, "merged");
  stamp_all(self, cp::lookup(record, py::str("collapsed")), "collapse");
  stamp_all(self, cp::lookup(record, py::str("dynamic")), "dynamic");
}

// --- [resolution] ------------------------------------------------------------

// A core BriefRow for the host: its "observed" is the host record's own value.
py::object host_row(PyCodeIndex& self, const core::Json& row) {
  py::object out = cp::to_python(row);
  if (!row.contains("observed")) return out;
  py::object record = cp::lookup(self.at("nodes"), cp::str_of(row.at("id").get_ref<const std::string&>()));
  py::object observed = record ? cp::lookup(record, py::str("observed")) : py::object();
  if (observed) out[py::str("observed")] = observed;
  return out;
}

py::list host_rows(PyCodeIndex& self, const core::Json& rows) {
  py::list out;
  for (const core::Json& row : rows) out.append(host_row(self, row));
  return out;
}

py::list resolve_ids(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  return cp::str_list(cp::nogil([&] { return ix::resolve(*self.core, name); }));
}

py::object resolve_one(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  core::Json found = cp::nogil([&] { return ix::resolve_one(*self.core, name); });
  if (found.is_null()) return py::none();
  if (!found.contains("ambiguous")) return host_row(self, found);
  py::dict out;
  out["ambiguous"] = host_rows(self, found.at("ambiguous"));
  return out;
}

py::object resolve_line_locator(PyCodeIndex& self, py::handle text) {
  const std::string locator = index_name(self, text, "text");
  std::optional<std::string> id = cp::nogil([&] { return ix::resolve_line_locator(*self.core, locator); });
  if (!id) return py::none();
  return cp::str_of(*id);
}

py::list search_one(PyCodeIndex& self, py::handle q) {
  const std::string text = query_name(q, "q");
  return host_rows(self, cp::nogil([&] { return ix::search_one(*self.core, text); }));
}

// A text gives its rows, a list a dict of them keyed by first occurrence.
py::object search_symbols(PyCodeIndex& self, py::handle query) {
  if (PyUnicode_Check(query.ptr())) return search_one(self, query);
  if (!PyList_Check(query.ptr())) cp::wrong_type(query, "query", "str or a list");
  const std::vector<std::string> names = cp::name_items(query, "query");
  core::Json found = cp::nogil([&] { return ix::search_symbols(*self.core, names); });
  py::dict out;
  for (auto it = found.begin(); it != found.end(); ++it) out[cp::str_of(it.key())] = host_rows(self, *it);
  return out;
}

py::list resolve_binding(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = query_name(name_or_id, "name_or_id");
  return cp::str_list(cp::nogil([&] { return ix::resolve_binding(*self.core, name); }));
}

py::object binding_brief(PyCodeIndex& self, py::handle bid) {
  return cp::to_python(ix::binding_brief(*self.core, node_id_arg(bid)));
}

// --- [dispatch, call tree, callers, hierarchy] ---------------------------------

}  // namespace

// The answer for a binding id to a query that has no meaning on a value.
std::optional<py::object> value_refusal(PyCodeIndex& self, const std::string& name, ix::ValueQuery query) {
  const bool on = cp::truthy(py::module_::import("colloquy").attr("TOOL_ALIASES_ON"));
  std::optional<core::Json> answer = ix::value_query_refusal(*self.core, name, query, on);
  if (!answer) return std::nullopt;
  return cp::to_python(*answer);
}

bool aliasing_on() { return cp::truthy(py::module_::import("colloquy").attr("TOOL_ALIASES_ON")); }

namespace {

py::object call_tree(PyCodeIndex& self, py::handle name_or_id, py::handle direction, py::handle include_candidates) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  if (auto refused = value_refusal(self, name, ix::ValueQuery::call_tree)) return *refused;
  std::optional<std::string> dir;  // another type never matches
  if (PyUnicode_Check(direction.ptr())) dir = cp::utf8(direction);
  const bool candidates = cp::truthy(include_candidates);
  return cp::to_python(cp::nogil([&] { return ix::call_tree(*self.core, name, dir, candidates); }));
}

py::object get_callers(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  if (auto refused = value_refusal(self, name, ix::ValueQuery::callers)) return *refused;
  return cp::to_python(cp::nogil([&] { return ix::get_callers(*self.core, name); }));
}

py::object get_hierarchy(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  if (auto refused = value_refusal(self, name, ix::ValueQuery::hierarchy)) return *refused;
  return cp::to_python(cp::nogil([&] { return ix::get_hierarchy(*self.core, name); }));
}

py::set method_names(PyCodeIndex& self, py::handle class_id) {
  py::set out;
  if (!PyUnicode_Check(class_id.ptr())) return out;  // no node has such an id
  for (const std::string& label : ix::method_names(*self.core, cp::utf8(class_id))) cp::add(out, cp::str_of(label));
  return out;
}

}  // namespace

void define_queries(CodeIndexClass& cls) {
  cls.def("_span", &span, py::arg("node_id"), "The line-span text of a node.");
  cls.def("_brief", &brief, py::arg("node_id"), "The one-line row of a node.");
  cls.def("apply_observed", &apply_observed, py::arg("merged"),
          "Replaces the observed stamps with those of the last traced run.");
  // [resolution]
  cls.def("_resolve", &resolve_ids, py::arg("name_or_id"), "The node ids a name denotes, in resolution order.");
  cls.def("_resolve_one", &resolve_one, py::arg("name_or_id"),
          "None, the row of the one match, or {'ambiguous': the first 20 rows}.");
  cls.def("_resolve_line_locator", &resolve_line_locator, py::arg("text"),
          "The innermost symbol at a 'path:line' locator, or None.");
  cls.def("search_symbols", &search_symbols, py::arg("query"),
          "The rows of the symbols and bindings a name (or each name of a list) may mean.");
  cls.def("_search_one", &search_one, py::arg("q"), "The search rows of one name.");
  cls.def("_resolve_binding", &resolve_binding, py::arg("name_or_id"),
          "The binding ids an owner-qualified name denotes.");
  cls.def("_binding_brief", &binding_brief, py::arg("bid"), "The one-line row of a binding.");

  // [dispatch, call tree, callers, hierarchy]
  cls.def("call_tree", &call_tree, py::arg("name_or_id"), py::arg("direction") = "forward",
          py::arg("include_candidates") = false, "The transitive call closure of one symbol, capped.");
  cls.def("get_callers", &get_callers, py::arg("name_or_id"),
          "The proven callers, possible callers through dispatch and overrides of one symbol.");
  cls.def("get_hierarchy", &get_hierarchy, py::arg("name_or_id"),
          "The bases, ancestry and subclasses of one type.");
  cls.def("_method_names", &method_names, py::arg("class_id"), "The labels of a class's function children.");
}

}  // namespace colloquy::bind::index
