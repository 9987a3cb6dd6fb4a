// langpack: grammar access for the host (get_parser(name).parse(bytes) gives
// a tree whose nodes keep the tree alive) and the per-file extraction
// (process(text, ProcessConfig(...)); see CONTRACT.md).
#include <array>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/buffers.h"
#include "core/py/gc.h"
#include "core/tree.h"
#include "platform/langpack/extract.h"
#include "platform/langpack/grammars.h"

namespace py = pybind11;
using core::ts::Node;
using core::ts::TreePtr;

namespace {

// Holds just the name, no parser state: each parse looks the grammar up again, so one object can
// serve many calls.
struct Parser {
  std::string language;
};

// Shares ownership of the tree with the Node objects made from it, so dropping the handle does not
// invalidate nodes still held.
struct TreeHandle {
  TreePtr tree;
};

// Turns a null node into None, so the navigation methods can pass on a lookup that found nothing
// without testing it themselves. A real node is paired with the tree pointer that keeps it valid.
py::object wrap(const TreePtr& tree, TSNode n) {
  if (core::ts::is_null(n)) return py::none();
  return py::cast(Node{tree, n});
}

// Gives (row, column), both 0-based; tree-sitter counts the column in bytes, not characters.
py::tuple point(TSPoint p) { return py::make_tuple(p.row, p.column); }

// Python forms of the extraction. Attributes hold Python objects so that
// repeated reads give the same objects (item.children is one list).
struct DefinitionItem {
  // Items of the same kind from one extraction share this str object.
  py::object kind;  // a str: the kind name
  py::object name;
  langpack::Span span;
  py::list children;
};

struct ImportItem {
  py::object source;
  bool is_wildcard;
};

struct ProcessResult {
  py::list structure;
  py::list imports;
};

// Builds the item objects bottom-up over the flat pre-order list (children
// come after their parent), so no nesting depth can exhaust the stack.
ProcessResult result_of(const langpack::Extraction& x) {
  // One str per kind is made up front and indexed by the enumerator's value, so kKindCount has to
  // cover every Kind or the lookup below would run past the array.
  std::array<py::str, langpack::kKindCount> kinds;
  for (int k = 0; k < langpack::kKindCount; ++k) kinds[k] = py::str(langpack::kind_name(static_cast<langpack::Kind>(k)));
  std::vector<py::object> objs(x.items.size());
  // The test reads i before decrementing it, so three items are visited as 2, 1, 0 and an empty
  // list skips the body, with no unsigned index used after wrapping.
  for (std::size_t i = x.items.size(); i-- > 0;) {
    const langpack::Definition& d = x.items[i];
    py::list children(d.children.size());
    // A child's index is larger than its parent's, so its object already exists. With item 0
    // owning children 1 and 2, objects 2 and 1 are built first and item 0 then links to both.
    // Going forward would put empty handles in the list.
    for (std::size_t j = 0; j < d.children.size(); ++j) children[j] = objs[d.children[j]];
    objs[i] = py::cast(DefinitionItem{kinds[static_cast<int>(d.kind)], py::str(d.name), d.span, std::move(children)});
  }
  ProcessResult out;
  // Only the top-level objects are listed here; nested ones are reached through their parents'
  // children lists, which hold references to them.
  for (std::uint32_t t : x.top) out.structure.append(objs[t]);
  for (const langpack::Import& imp : x.imports) out.imports.append(py::cast(ImportItem{py::str(imp.source), imp.is_wildcard}));
  return out;
}

// Goes through Python's own repr, so quotes and escapes in names come out as Python would print
// them.
std::string repr_str(const py::object& o) { return py::repr(o).cast<std::string>(); }

// Copies the bytes into a C++ string while the GIL is still held, because the lambda runs without
// it and must not touch Python objects. Other Python threads can run during the parse.
TreeHandle parse(const Parser& p, py::bytes source) {
  std::string src = source;
  return TreeHandle{core::py::nogil([&] { return langpack::parse(p.language, std::move(src)); })};
}

// Works in three steps: convert the text with the GIL held, extract without it, then build the
// Python result once the GIL is held again. Moving result_of inside the lambda would create Python
// objects without the lock.
ProcessResult process(py::str text, const langpack::ProcessConfig& config) {
  std::string source = core::py::str_arg(text, "text");  // raises on lone surrogates
  return result_of(core::py::nogil([&] { return langpack::process(std::move(source), config); }));
}

// Reuses a parsed tree instead of parsing again, with the same GIL split as process. A config
// whose language differs from the tree's raises ValueError.
ProcessResult process_tree(const TreeHandle& tree, const langpack::ProcessConfig& config, bool enter_all) {
  return result_of(core::py::nogil([&] { return langpack::process_tree(*tree.tree, config, enter_all); }));
}

// Checks the name here so that a bad one fails when the parser is requested, not at its first
// parse.
Parser get_parser(const std::string& name) {
  if (!langpack::grammar(name)) throw core::ValueError("no grammar for language '" + name + "'");
  return Parser{name};
}

using NodeClass = py::class_<Node>;

// What a node is: its type, flags, id, extent and text.
void bind_node_properties(NodeClass& cls) {
  // The flags is_error and has_error differ: the first is about the node itself, the second also
  // covers errors anywhere below it. The id is the node's address as an integer, so it identifies
  // a node only within a living tree.
  cls.def_property_readonly("type", [](const Node& n) { return std::string(core::ts::type(n.raw)); })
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
        // Slices the tree's own source by the node's range and returns bytes, not str, which keeps
        // byte offsets usable for indexing.
        return core::py::bytes_of(core::ts::node_bytes(n.tree->source(), n.raw));
      });
}

// Reaching other nodes of the tree: children, fields, parent, siblings.
void bind_node_navigation(NodeClass& cls) {
  cls.def_property_readonly("child_count", [](const Node& n) { return core::ts::child_count(n.raw); })
      .def_property_readonly("named_child_count", [](const Node& n) { return core::ts::named_child_count(n.raw); })
      .def_property_readonly("children", [](const Node& n) {
        // Each read builds a new list of new Node objects, so a loop should keep the list instead
        // of reading the attribute again. Each Node carries the tree pointer and can outlive the
        // list.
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
        // An index at or past the count gives None, not IndexError: with two children, child(2) is
        // None.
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
        // Start and end are offsets into the whole source, not relative to this node.
        return wrap(n.tree, core::ts::descendant_for_byte_range(n.raw, start, end));
      });
}

// Equality and hashing by tree and node, and the repr.
void bind_node_identity(NodeClass& cls) {
  cls.def("__eq__", [](const Node& a, py::object b) {
        // The type test comes first because the cast would throw for a foreign object; comparing a
        // node with None therefore gives False.
        return py::isinstance<Node>(b) && a == b.cast<const Node&>();
      })
      .def("__ne__", [](const Node& a, py::object b) {
        return !(py::isinstance<Node>(b) && a == b.cast<const Node&>());
      })
      .def("__hash__", [](const Node& n) {
        // Mixes the same two things equality uses, so separately built wrappers of one node land
        // in the same set or dict slot. Python treats a type with __eq__ but no __hash__ as
        // unhashable.
        return std::hash<const void*>()(n.raw.id) ^ std::hash<const void*>()(n.tree.get());
      })
      .def("__repr__", [](const Node& n) {
        const TSPoint s = core::ts::start_point(n.raw), e = core::ts::end_point(n.raw);
        return "<Node type=" + std::string(core::ts::type(n.raw)) + ", start_point=(" + std::to_string(s.row) + ", " +
               std::to_string(s.column) + "), end_point=(" + std::to_string(e.row) + ", " +
               std::to_string(e.column) + ")>";
      });
}

// Node objects: the tree they come from stays alive while one is held.
void bind_node(py::module_& m) {
  NodeClass cls(m, "Node");
  bind_node_properties(cls);
  bind_node_navigation(cls);
  bind_node_identity(cls);
}

void bind_parser(py::module_& m) {
  // Each read of root_node makes a new wrapper; two of them compare equal but are not the same
  // object.
  py::class_<TreeHandle>(m, "Tree")
      .def_property_readonly("root_node", [](const TreeHandle& t) { return Node{t.tree, t.tree->root()}; })
      .def_property_readonly("language", [](const TreeHandle& t) { return t.tree->language(); });

  // Neither Tree nor Parser has a Python constructor: a Parser comes from get_parser, and a Tree
  // from its parse method.
  py::class_<Parser>(m, "Parser")
      .def_property_readonly("language", [](const Parser& p) { return p.language; })
      .def("parse", &parse, py::arg("source"));
}

// The extraction's result types.
void bind_process_types(py::module_& m) {
  py::class_<langpack::ProcessConfig>(m, "ProcessConfig")
      .def(py::init([](const std::string& language, bool structure, bool imports) {
             // Validates the language at construction. The fields are read-only in Python, so a
             // checked name cannot be swapped for an unknown one later.
             langpack::check_language(language);
             return langpack::ProcessConfig{language, structure, imports};
           }),
           py::arg("language"), py::arg("structure") = true, py::arg("imports") = true)
      .def_readonly("language", &langpack::ProcessConfig::language)
      .def_readonly("structure", &langpack::ProcessConfig::structure)
      .def_readonly("imports", &langpack::ProcessConfig::imports)
      .def("__repr__", [](const langpack::ProcessConfig& c) {
        return "ProcessConfig(language=" + repr_str(py::str(c.language)) + ", structure=" +
               (c.structure ? "True" : "False") + ", imports=" + (c.imports ? "True" : "False") + ")";
      });

  py::class_<langpack::Span>(m, "Span")
      .def_readonly("start_byte", &langpack::Span::start_byte)
      .def_readonly("end_byte", &langpack::Span::end_byte)
      .def_readonly("start_line", &langpack::Span::start_line)
      .def_readonly("end_line", &langpack::Span::end_line)
      .def("__repr__", [](const langpack::Span& s) {
        return "Span(start_byte=" + std::to_string(s.start_byte) + ", end_byte=" + std::to_string(s.end_byte) +
               ", start_line=" + std::to_string(s.start_line) + ", end_line=" + std::to_string(s.end_line) + ")";
      });

  py::class_<DefinitionItem>(m, "DefinitionItem")
      .def_readonly("kind", &DefinitionItem::kind)
      .def_readonly("name", &DefinitionItem::name)
      .def_readonly("span", &DefinitionItem::span)
      .def_readonly("children", &DefinitionItem::children)
      .def("__repr__", [](const DefinitionItem& d) {
        // Prints the number of children instead of their reprs, which keeps the output short and
        // avoids recursion on deeply nested items.
        return "DefinitionItem(kind=" + repr_str(d.kind) + ", name=" + repr_str(d.name) + ", span=(" +
               std::to_string(d.span.start_byte) + ", " + std::to_string(d.span.end_byte) +
               "), children=" + std::to_string(d.children.size()) + ")";
      });

  py::class_<ImportItem>(m, "ImportItem")
      .def_readonly("source", &ImportItem::source)
      .def_readonly("is_wildcard", &ImportItem::is_wildcard)
      .def("__repr__", [](const ImportItem& i) {
        return "ImportItem(source=" + repr_str(i.source) + ", is_wildcard=" + (i.is_wildcard ? "True" : "False") + ")";
      });

  // Read-only applies to the attributes, not to the lists: the same list object is returned each
  // time, so a caller's changes to it persist.
  py::class_<ProcessResult>(m, "ProcessResult")
      .def_readonly("structure", &ProcessResult::structure)
      .def_readonly("imports", &ProcessResult::imports);
}

}  // namespace

PYBIND11_MODULE(langpack, m) {
  core::py::register_errors();
  m.doc() = "Grammar access: tree-sitter parsers for the engine's languages.";

  // Node is registered before the types that return it, because pybind11 writes signatures at
  // definition time and shows raw C++ names for types it does not know yet.
  bind_node(m);
  bind_parser(m);
  bind_process_types(m);

  m.def("process", &process, py::arg("text"), py::arg("config"));
  // The shared-parse entry: extraction from a tree parsed by get_parser.
  m.def("_process_tree", &process_tree, py::arg("tree"), py::arg("config"), py::arg("enter_all") = false);
  m.def("get_parser", &get_parser, py::arg("language"));
}
