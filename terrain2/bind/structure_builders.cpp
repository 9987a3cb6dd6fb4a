// Python bindings of the language builders of the structure tree: the C++
// builder, the bound function expressions, the Go receiver pass and the
// passes that file synthesized members under an existing item. A pass that
// changes the caller's tree does it in place: every dict and children list
// keeps its identity and a moved item is the same dict in its new list.
#include <cstdint>
#include <string>
#include <unordered_set>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/py/args.h"
#include "core/py/host_values.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/writeback.h"
#include "core/tree.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/layer.h"
#include "terrain2/structure/constructors.h"
#include "terrain2/structure/cpp_builder.h"
#include "terrain2/structure/function_exprs.h"
#include "terrain2/structure/receiver_methods.h"
#include "terrain2/structure/ruby_accessors.h"
#include "terrain2/structure/rust_trait_sigs.h"

namespace py = pybind11;
using core::Json;
using core::ts::Node;

namespace terrain2::bind {

namespace {

using core::py::int_arg;
using core::py::list_arg;
using core::py::name_arg;

auto py_build_cpp_structure(const Node& root, py::object language) {
  const std::string lang = name_arg(language, "language");
  auto tree = core::py::nogil([&] { return st::build_cpp_structure(root.raw, root.tree->source(), lang); });
  return core::py::to_python(tree);
}

auto py_cpp_def_name(const Node& node) -> py::object {
  return core::py::str_or_none(st::cpp_def_name(node.raw, node.tree->source()));
}

auto py_synthesize_function_expressions(const Node& root, py::object language, py::iterable taken_start_bytes) {
  const std::string lang = name_arg(language, "language");
  std::unordered_set<std::int64_t> taken;
  for (py::handle v : taken_start_bytes) taken.insert(int_arg(v, "taken start byte"));
  auto items =
      core::py::nogil([&] { return st::synthesize_function_expressions(root.raw, root.tree->source(), lang, taken); });
  return core::py::to_python(items);
}

auto py_attach_receiver_methods(const Node& root, py::object language, py::handle structure_tree) {
  const std::string lang = name_arg(language, "language");
  list_arg(structure_tree, "structure_tree");
  core::py::rewrite_tree(structure_tree,
                         [&](core::Json& tree) { st::attach_receiver_methods(root.raw, root.tree->source(), lang, tree); });
}

// ---- the passes that file synthesized members under an existing item:
// constructors, Rust trait signatures, Ruby accessors ----

// Runs `pass` over a copy of the caller's tree and writes the result back
// into the caller's own dicts and lists.
template <class Pass>
void in_place(py::handle structure_tree, Pass&& pass) {
  py::list tree = list_arg(structure_tree, "structure_tree");
  core::Json t = core::py::from_python(tree);
  pass(t);
  core::py::update_in_place(tree, t);
}

auto py_attach_constructors(const Node& root, const std::string& language, py::handle structure_tree, py::handle taken_start_bytes) {
  std::unordered_set<std::int64_t> taken = core::py::int_members(taken_start_bytes);
  const std::unordered_set<std::int64_t> before = taken;
  in_place(structure_tree, [&](core::Json& t) {
    st::attach_constructors(root.raw, root.tree->source(), language, t, taken);
  });
  py::object add = taken_start_bytes.attr("add");
  for (const std::int64_t b : taken)
    if (!before.count(b)) add(b);
}

auto py_attach_rust_trait_sigs(const Node& root, py::handle structure_tree) {
  in_place(structure_tree, [&](core::Json& t) { st::attach_rust_trait_sigs(root.raw, root.tree->source(), t); });
}

auto py_attach_ruby_accessors(const Node& root, py::handle structure_tree) {
  in_place(structure_tree, [&](core::Json& t) { st::attach_ruby_accessors(root.raw, root.tree->source(), t); });
}

}  // namespace

void bind_structure_builders(py::module_& m) {
  m.def("build_cpp_structure", &py_build_cpp_structure, py::arg("root"), py::arg("language"),
      "StructureItems (internal form) of a C++ file, read off its syntax tree.");

  m.def("_cpp_def_name", &py_cpp_def_name,
      py::arg("node"), "The declared name of a C++ function definition or member declaration, or None.");

  m.def("synthesize_function_expressions", &py_synthesize_function_expressions,
      py::arg("root"), py::arg("language"), py::arg("taken_start_bytes"),
      "Function items for the anonymous function expressions bound to a name.");

  m.def("attach_receiver_methods", &py_attach_receiver_methods,
      py::arg("root"), py::arg("language"), py::arg("structure_tree"),
      "Files receiver-declared methods under their type's item, in place.");

  m.def("attach_constructors", &py_attach_constructors,
      py::arg("root"), py::arg("language"), py::arg("structure_tree"), py::arg("taken_start_bytes"),
      "Files Java and C# constructors under their containing items, in place; adds their start bytes to the "
      "taken set.");
  m.def("attach_rust_trait_sigs", &py_attach_rust_trait_sigs,
      py::arg("root"), py::arg("structure_tree"), "Files Rust trait method signatures under their trait, in place.");
  m.def("attach_ruby_accessors", &py_attach_ruby_accessors, py::arg("root"), py::arg("structure_tree"),
      "Files the methods of Ruby attr_* calls under their class or module, in place.");
}

}  // namespace terrain2::bind
