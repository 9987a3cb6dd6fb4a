// Python bindings of the declaration layer: the extra import finders and the
// definition metadata read off one syntax node. Nodes are langpack nodes; a
// node result keeps its tree alive.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>

#include <pybind11/stl.h>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/nodes.h"
#include "core/tree.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/layer.h"
#include "terrain2/declarations/decorators.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/declarations/docs.h"
#include "terrain2/declarations/imports.h"
#include "terrain2/declarations/synth.h"
#include "terrain2/declarations/types.h"

namespace py = pybind11;
using core::ts::Node;

namespace terrain2::bind {

namespace {

using OptNode = std::optional<Node>;
using OptLang = std::optional<std::string>;

TSNode raw_of(const OptNode& n) { return n ? n->raw : TSNode{}; }
std::string_view src_of(const OptNode& n) { return n ? std::string_view(n->tree->source()) : std::string_view(); }

py::object node_or_none(const Node& owner, TSNode n) { return core::py::node_or_none(owner.tree, n); }

// The host value of a reading: None for an empty optional, JSON by the
// bridge, any other value as cast.
template <class T>
py::object opt(const T& v) {
  if constexpr (requires { v.has_value(); }) return v ? opt(*v) : py::none();
  else if constexpr (std::is_same_v<T, core::Json>) return core::py::to_python(v);
  else return py::cast(v);
}

// A finder walks the whole tree; the walk runs without the GIL.
template <class Finder>
auto finder(Finder f) {
  return [f](const Node& root, const OptLang& language) {
    auto records = core::py::nogil([&] { return f(root.raw, root.tree->source(), language.value_or("")); });
    return core::py::to_python(records);
  };
}

// A reading of one node (None: a null node), and of one node in a language;
// a Free one runs without the GIL.
template <auto Read, bool Free = false>
py::object py_node_read(const OptNode& node) {
  const auto read = [&] { return Read(raw_of(node), src_of(node)); };
  if constexpr (Free) return opt(core::py::nogil(read));
  else return opt(read());
}

template <auto Read, bool Free = false>
py::object py_node_lang_read(const OptNode& node, const OptLang& language) {
  const auto read = [&] { return Read(raw_of(node), src_of(node), language.value_or("")); };
  if constexpr (Free) return opt(core::py::nogil(read));
  else return opt(read());
}

// The readings whose functions take more than these arguments.
auto read_binding_name(TSNode n, std::string_view src) { return dc::infer_binding_name(n, src); }
auto read_decorators(TSNode n, std::string_view src) { return dc::extract_decorators(n, src); }
auto read_doc(TSNode n, std::string_view src, std::string_view lang) { return dc::extract_doc(n, src, lang); }
auto read_fields(TSNode n, std::string_view src, std::string_view lang) { return dc::extract_fields(n, src, lang); }

// A node found from one node (None: none), of the same tree.
template <auto Find>
py::object py_node_find(const OptNode& node) {
  return node ? node_or_none(*node, Find(node->raw)) : py::none();
}

auto py_first_identifier_in(const Node& node) {
  return opt(dc::first_identifier_in(node.raw, node.tree->source()));
}

auto py_clean_doc_text(const std::string& text) { return opt(dc::clean_doc_text(text)); }

// ---- the type shapes: bases, Go embedding, fields and the
// synthesized type items. Nodes are langpack nodes; None stands for a null
// node where the functions accept one.

auto py_split_top_level_commas(const std::string& text) { return dc::split_top_level_commas(text); }

auto py_field_text(const Node& n) { return dc::field_text(n.raw, n.tree->source()); }

auto py_synthesize_type_structures(const Node& root, const std::optional<std::string>& language,
                                         const py::iterable& taken_start_bytes) {
  const auto taken = core::py::int_members(taken_start_bytes);
  auto items = core::py::nogil([&] {
    return dc::synthesize_type_structures(root.raw, root.tree->source(), language.value_or(""), taken);
  });
  return core::py::to_python(items);
}

}  // namespace

void bind_declarations(py::module_& m) {
  m.def("find_require_imports", finder(&dc::find_require_imports), py::arg("root"), py::arg("language"));
  m.def("find_reexport_imports", finder(&dc::find_reexport_imports), py::arg("root"), py::arg("language"));
  m.def("find_call_based_imports", finder(&dc::find_call_based_imports), py::arg("root"), py::arg("language"));
  m.def("find_statement_imports", finder(&dc::find_statement_imports), py::arg("root"), py::arg("language"));

  m.def("unwrap_definition", &py_node_find<dc::unwrap_definition>, py::arg("node"));
  m.def("recover_name", &py_node_read<dc::recover_name>, py::arg("node"));
  m.def("first_identifier_in", &py_first_identifier_in, py::arg("node"));
  m.def("infer_binding_name", &py_node_read<read_binding_name>, py::arg("node"));

  m.def("_find_params_node", &py_node_find<dc::find_params_node>, py::arg("node"));
  m.def("extract_parameter_names", &py_node_read<dc::extract_parameter_names>, py::arg("node"));
  m.def("extract_signature", &py_node_read<dc::extract_signature>, py::arg("node"));
  m.def("extract_return_type", &py_node_read<dc::extract_return_type>, py::arg("node"));
  m.def("_has_static_storage", &py_node_read<dc::has_static_storage>, py::arg("node"));
  m.def("extract_parameter_defaults", &py_node_lang_read<dc::extract_parameter_defaults>, py::arg("node"),
        py::arg("language"));

  m.def("_leading_string", &py_node_read<dc::leading_string>, py::arg("container"));
  m.def("_clean_doc_text", &py_clean_doc_text, py::arg("text"));
  m.def("extract_doc", &py_node_lang_read<read_doc>, py::arg("node"), py::arg("language"));

  m.def("extract_decorators", &py_node_read<read_decorators>, py::arg("node"));

  m.def("_split_top_level_commas", &py_split_top_level_commas, py::arg("text"));

  m.def("extract_bases", &py_node_read<dc::extract_bases, true>, py::arg("node"));

  m.def("_go_embedded_bases", &py_node_read<dc::go_embedded_bases>, py::arg("body_owner"));

  m.def("_field_text", &py_field_text, py::arg("n"));

  m.def("extract_fields", &py_node_lang_read<read_fields, true>, py::arg("node"), py::arg("language"));

  m.def("synthesize_type_structures", &py_synthesize_type_structures, py::arg("root"), py::arg("language"), py::arg("taken_start_bytes"));
}

}  // namespace terrain2::bind
