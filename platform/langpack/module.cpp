// langpack: grammar access for the host. get_parser(name).parse(bytes) gives
// a tree whose nodes keep the tree alive.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/errors.h"
#include "core/pybridge.h"
#include "core/tree.h"
#include "platform/langpack/grammars.h"

namespace py = pybind11;
using core::ts::Node;
using core::ts::TreePtr;

namespace {

struct Parser {
  std::string language;
};

struct TreeHandle {
  TreePtr tree;
};

py::object wrap(const TreePtr& tree, TSNode n) {
  if (core::ts::is_null(n)) return py::none();
  return py::cast(Node{tree, n});
}

py::tuple point(TSPoint p) { return py::make_tuple(p.row, p.column); }

}  // namespace

PYBIND11_MODULE(langpack, m) {
  core::py::register_errors();
  m.doc() = "Grammar access: tree-sitter parsers for the engine's languages.";

  py::class_<Node>(m, "Node")
      .def_property_readonly("type", [](const Node& n) { return std::string(core::ts::type(n.raw)); })
      .def_property_readonly("is_named", [](const Node& n) { return core::ts::is_named(n.raw); })
      .def_property_readonly("is_missing", [](const Node& n) { return core::ts::is_missing(n.raw); })
      .def_property_readonly("is_error", [](const Node& n) { return core::ts::is_error(n.raw); })
      .def_property_readonly("has_error", [](const Node& n) { return core::ts::has_error(n.raw); })
      .def_property_readonly("id", [](const Node& n) { return reinterpret_cast<std::uintptr_t>(n.raw.id); })
      .def_property_readonly("start_byte", [](const Node& n) { return core::ts::start_byte(n.raw); })
      .def_property_readonly("end_byte", [](const Node& n) { return core::ts::end_byte(n.raw); })
      .def_property_readonly("start_point", [](const Node& n) { return point(core::ts::start_point(n.raw)); })
      .def_property_readonly("end_point", [](const Node& n) { return point(core::ts::end_point(n.raw)); })
      .def_property_readonly("text", [](const Node& n) {
        const auto b = core::ts::node_bytes(n.tree->source(), n.raw);
        return py::bytes(b.data(), b.size());
      })
      .def_property_readonly("child_count", [](const Node& n) { return core::ts::child_count(n.raw); })
      .def_property_readonly("named_child_count", [](const Node& n) { return core::ts::named_child_count(n.raw); })
      .def_property_readonly("children", [](const Node& n) {
        py::list out;
        for (TSNode c : core::ts::children(n.raw)) out.append(Node{n.tree, c});
        return out;
      })
      .def_property_readonly("named_children", [](const Node& n) {
        py::list out;
        for (TSNode c : core::ts::named_children(n.raw)) out.append(Node{n.tree, c});
        return out;
      })
      .def("child", [](const Node& n, uint32_t i) {
        return i < core::ts::child_count(n.raw) ? wrap(n.tree, core::ts::child(n.raw, i)) : py::none();
      })
      .def("named_child", [](const Node& n, uint32_t i) {
        return i < core::ts::named_child_count(n.raw) ? wrap(n.tree, core::ts::named_child(n.raw, i)) : py::none();
      })
      .def("child_by_field_name", [](const Node& n, const std::string& field) {
        return wrap(n.tree, core::ts::child_by_field(n.raw, field));
      })
      .def_property_readonly("parent", [](const Node& n) { return wrap(n.tree, core::ts::parent(n.raw)); })
      .def_property_readonly("prev_named_sibling", [](const Node& n) {
        return wrap(n.tree, core::ts::prev_named_sibling(n.raw));
      })
      .def_property_readonly("next_named_sibling", [](const Node& n) {
        return wrap(n.tree, core::ts::next_named_sibling(n.raw));
      })
      .def_property_readonly("prev_sibling", [](const Node& n) { return wrap(n.tree, core::ts::prev_sibling(n.raw)); })
      .def_property_readonly("next_sibling", [](const Node& n) { return wrap(n.tree, core::ts::next_sibling(n.raw)); })
      .def("descendant_for_byte_range", [](const Node& n, uint32_t start, uint32_t end) {
        return wrap(n.tree, core::ts::descendant_for_byte_range(n.raw, start, end));
      })
      .def("__eq__", [](const Node& a, py::object b) {
        return py::isinstance<Node>(b) && a == b.cast<const Node&>();
      })
      .def("__ne__", [](const Node& a, py::object b) {
        return !(py::isinstance<Node>(b) && a == b.cast<const Node&>());
      })
      .def("__hash__", [](const Node& n) {
        return std::hash<const void*>()(n.raw.id) ^ std::hash<const void*>()(n.tree.get());
      })
      .def("__repr__", [](const Node& n) {
        const TSPoint s = core::ts::start_point(n.raw), e = core::ts::end_point(n.raw);
        return "<Node type=" + std::string(core::ts::type(n.raw)) + ", start_point=(" + std::to_string(s.row) + ", " +
               std::to_string(s.column) + "), end_point=(" + std::to_string(e.row) + ", " +
               std::to_string(e.column) + ")>";
      });

  py::class_<TreeHandle>(m, "Tree")
      .def_property_readonly("root_node", [](const TreeHandle& t) { return Node{t.tree, t.tree->root()}; })
      .def_property_readonly("language", [](const TreeHandle& t) { return t.tree->language(); });

  py::class_<Parser>(m, "Parser")
      .def_property_readonly("language", [](const Parser& p) { return p.language; })
      .def("parse", [](const Parser& p, py::bytes source) {
        std::string src = source;
        TreePtr tree;
        {
          py::gil_scoped_release nogil;
          tree = langpack::parse(p.language, std::move(src));
        }
        return TreeHandle{tree};
      }, py::arg("source"));

  m.def("get_parser", [](const std::string& name) {
    if (!langpack::grammar(name)) throw core::ValueError("no grammar for language '" + name + "'");
    return Parser{name};
  }, py::arg("language"));
}
