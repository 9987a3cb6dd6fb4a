// Python bindings of the structure tree: the builder, the unique-id tags,
// the file docstring, the span lookups and the passes that change a tree.
//
// Trees are lists of dicts. The passes that change a tree in place change
// the caller's own objects: every dict and children list keeps its
// identity, a moved item is the same dict in its new list, and only the
// values a pass rewrote are replaced. Lookups hand back the caller's dicts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/host_tree.h"
#include "core/py/host_values.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/typed_functions.h"
#include "core/py/writeback.h"
#include "core/tree.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/layer.h"
#include "terrain2/structure/builder.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/module_doc.h"
#include "terrain2/structure/renest.h"
#include "terrain2/structure/tags.h"
#include "terrain2/structure/tree_items.h"

namespace py = pybind11;
using core::Json;
using core::ts::Node;

namespace terrain2::bind {

namespace {

using core::py::HostTree;
using core::py::int_arg;
using core::py::list_arg;
using core::py::name_arg;
using core::py::utf8;

// ---- argument readers -----------------------------------------------------

py::handle item_arg(py::handle item, const char*) {
  // Dict subclasses pass too. The message is fixed, so the argument's name is not used.
  if (!PyDict_Check(item.ptr())) throw core::TypeError("a structure item must be a dict");
  return item;
}

std::string lang_arg(py::handle language, const char* what) {
  // None becomes an empty string, so the functions behind this reader need no separate case for a
  // missing language.
  return core::py::opt_name_arg(language, what).value_or("");
}

// A tree list as core values (the caller's tree is left as it is).
Json tree_arg(py::handle tree, const char* what) { return core::py::from_python(list_arg(tree, what)); }

// The fields an item's unique-id tag reads.
Json uid_view_arg(py::handle item, const char* what) {
  item_arg(item, what);
  Json view = Json::object();
  // Only these three fields are converted, so the cost does not grow with the item's children. An
  // absent field is left out of the view instead of being set to null.
  for (const char* key : {"type", "signature", "parameters"})
    if (PyObject* v = PyDict_GetItemString(item.ptr(), key)) view[key] = core::py::from_python(v);
  return view;
}

// A prefix: its text when it is a str, else none.
std::string prefix_arg(py::handle prefix, const char*) { return PyUnicode_Check(prefix.ptr()) ? utf8(prefix) : ""; }

// A root is taken by pointer (None: none), as the host's node object holds
// it: an optional's copy trips g++ 12's maybe-uninitialized check in some
// batched builds.
auto py_build_structure_tree(py::iterable items, const Node* root, py::object language, py::object prefix) {
  // The items are read into the pack while the GIL is held; the build itself then works from the
  // pack.
  st::PackItems pack;
  for (py::handle it : items)
    pack.top.push_back(st::add_pack_item<HostTree>(pack, py::reinterpret_borrow<py::object>(it)));
  const std::optional<std::string> lang = core::py::opt_name_arg(language, "language");
  const std::string pre = prefix.is_none() ? std::string() : name_arg(prefix, "prefix");
  // This is a view into the tree's source, not a copy, so the root's tree has to outlive the
  // build. Without a root, the source is empty and a zeroed node is passed.
  const std::string_view src = root ? std::string_view(root->tree->source()) : std::string_view();
  // The GIL is released for the build alone; the result is turned into Python objects after it is
  // taken back.
  return core::py::to_python(core::py::nogil(
      [&] { return st::build_structure_tree(pack, pack.top, root ? root->raw : TSNode{}, src, lang, pre); }));
}

auto py_extract_module_doc(const Node* root, py::object language) -> py::object {
  // Without a syntax tree there is nothing to read, so the result is None and not an error.
  if (!root) return py::none();
  const std::string lang = core::py::opt_name_arg(language, "language").value_or("");
  return core::py::str_or_none(st::extract_module_doc(root->raw, root->tree->source(), lang));
}

// The qualified name of the winner of a span lookup, or None.
template <st::ScopeFilter Filter>
py::object enclosing_qual(const py::list& flat, std::int64_t offset) {
  // The result is an index into the flat list, negative when no item passes the filter and holds
  // the offset. An index of 2 returns the qualified_name of flat[2].
  const auto i = st::innermost_in<HostTree>(flat, offset, Filter);
  if (i < 0) return py::none();
  return st::need_field<HostTree>(HostTree::nth(flat, static_cast<std::size_t>(i)), "qualified_name");
}

}  // namespace

// Each reader named in def_typed_fn's template list converts the argument at the same position
// before the function runs, so the readers must stay in the order of the parameters.
void bind_structure(py::module_& m) {
  using core::py::def_typed_fn;
  using core::py::host_arg;
  using core::py::opt_name_arg;

  m.def("build_structure_tree", &py_build_structure_tree,
      py::arg("items"), py::arg("root") = py::none(), py::arg("language") = py::none(), py::arg("prefix") = "",
      "StructureItems (internal form) for the language pack's definition items, names repaired and metadata "
      "read off each item's syntax node.");

  // The first reader has already cut the item down to the fields the tag needs, so the function
  // never sees the full dict.
  def_typed_fn<uid_view_arg, lang_arg>(m, "_uid_tag", [](const Json& view, const std::string& lang) {
    return st::uid_tag(view, lang);
  }, "The item's unique-id tag: #Kind, #Kind$hhhhhh or #Kind<arity>.", py::arg("item"), py::arg("language"));

  def_typed_fn<list_arg, lang_arg>(m, "tag_qualified_names", [](const py::list& tree, const std::string& lang) {
    // rewrite_tree runs the pass on core values and writes the changes back into the caller's
    // dicts, while the pass's own result comes out as the map.
    const st::UidMap map = core::py::rewrite_tree(tree, [&](Json& t) { return st::tag_qualified_names(t, lang); });
    return st::uid_map_json(map);
  }, "Tags every qualified name in place; returns untagged -> tagged qualified name.",
      py::arg("structure_tree"), py::arg("language"));

  def_typed_fn<name_arg>(m, "strip_uid_tags", [](const std::string& name) { return st::strip_uid_tags(name); },
      "The text with every unique-id tag removed.", py::arg("name"));

  m.def("extract_module_doc", &py_extract_module_doc,
      py::arg("root"), py::arg("language"), "The file's docstring or opening comment block, cleaned; or None.");

  // For a tree of A holding B, followed by C, the list is A, B, C. It holds the same dicts as the
  // tree, so a change made through one shows in the other.
  def_typed_fn<list_arg>(m, "flatten_for_call_attribution", [](const py::list& tree) {
    py::list out;
    st::visit_preorder(st::TreeFlatOps<HostTree>{}, tree, [&](const py::object& item) { out.append(item); });
    return out;
  }, "Every item of the tree in pre-order (the tree's own dicts).", py::arg("tree"));

  // The filter is a template argument, so this lookup and the next share one body and differ only
  // in which items may win.
  def_typed_fn<list_arg, int_arg>(m, "enclosing_function", &enclosing_qual<st::ScopeFilter::Function>,
      "Qualified name of the innermost Function/Method holding the offset, or None.",
      py::arg("flat_nodes"), py::arg("byte_offset"));
  def_typed_fn<list_arg, int_arg>(m, "enclosing_type", &enclosing_qual<st::ScopeFilter::Type>,
      "Qualified name of the innermost non-callable item holding the offset, or None.",
      py::arg("flat_nodes"), py::arg("byte_offset"));
  // Returns the item itself instead of its name, so it does not need a qualified_name, and any
  // kind of item can win.
  def_typed_fn<list_arg, int_arg>(m, "enclosing_scope", [](const py::list& flat, std::int64_t offset) -> py::object {
    const auto i = st::innermost_in<HostTree>(flat, offset, st::ScopeFilter::Any);
    return i < 0 ? py::object(py::none()) : py::object(flat[static_cast<std::size_t>(i)]);
  }, "The innermost item holding the offset, or None.", py::arg("flat_nodes"), py::arg("byte_offset"));

  // tree_arg converts the whole tree first, so the pass cannot touch the caller's dicts.
  def_typed_fn<tree_arg, opt_name_arg>(m, "_collect_recv_scopes",
      [](const Json& tree, const std::optional<std::string>& pq) { return st::collect_recv_scopes(tree, pq); },
      "Qualified name of each nested method with a receiver variable -> (receiver, owner's qualified name).",
      py::arg("tree"), py::arg("parent_qual") = py::none());

  def_typed_fn<tree_arg>(m, "strip_internal_fields", [](const Json& tree) { return st::strip_internal_fields(tree); },
      "A new tree in output form; the input is left unchanged.", py::arg("tree"));

  // The same write-back object has to load and store the item, since it ties the core values to
  // the dicts they came from. A prefix that is not a str counts as empty.
  def_typed_fn<item_arg, prefix_arg>(m, "requalify", [](py::handle item, const std::string& prefix) {
    core::py::TreeWriteBack back;
    Json j = back.load_item(item);
    st::requalify(j, prefix);
    back.store_item(j);
  }, "Rebuilds the qualified names of an item and its subtree below prefix, in place.",
      py::arg("item"), py::arg("prefix"));

  // The node is read through its start_byte and end_byte attributes, so any object that has both
  // as integers will do.
  def_typed_fn<list_arg, host_arg>(m, "innermost_container", [](const py::list& tree, const py::object& node) {
    const std::int64_t start = int_arg(node.attr("start_byte"), "start_byte");
    const std::int64_t end = int_arg(node.attr("end_byte"), "end_byte");
    return st::innermost_item<HostTree>(tree, start, end).value_or(py::none());
  }, "The item of the tree that most closely contains the node (bounds inclusive), or None.",
      py::arg("structure_tree"), py::arg("node"));

  // The pass returns nothing, so the caller sees its effect only in the list that was passed in.
  def_typed_fn<list_arg>(m, "_renest_contained_items",
      [](const py::list& tree) { core::py::rewrite_tree(tree, [](Json& t) { st::renest_contained_items(t); }); },
      "Files top-level items under the innermost item containing them, in place.", py::arg("structure_tree"));

  // Unlike the pass above, this one has a result, and the lambda must return it for the orphan
  // names to reach the caller.
  def_typed_fn<list_arg>(m, "_merge_rust_impls",
      [](const py::list& tree) { return core::py::rewrite_tree(tree, [](Json& t) { return st::merge_rust_impls(t); }); },
      "Folds Rust impl items into their type in place; returns the qualified names of orphan impls.",
      py::arg("structure_tree"));

  // Adds further bindings to the same module, so their names must not clash with those above.
  bind_structure_builders(m);
}

}  // namespace terrain2::bind
