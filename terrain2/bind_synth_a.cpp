// Python bindings of the C++ structure builder, the bound function
// expressions and the Go receiver pass. The receiver pass changes the
// caller's tree in place: every dict and children list keeps its identity
// and a moved method is the same dict in its owner's children.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/depth.h"
#include "core/errors.h"
#include "core/pybridge.h"
#include "core/tree.h"
#include "terrain2/bind_args.h"
#include "terrain2/bind_mirror.h"
#include "terrain2/bindings.h"
#include "terrain2/structure/cpp_builder.h"
#include "terrain2/structure/function_exprs.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/receiver_methods.h"

namespace py = pybind11;
using core::Json;
using core::ts::Node;

namespace terrain2 {

namespace {

using namespace bind_args;


}  // namespace

void bind_synth_a(py::module_& m) {
  m.def(
      "build_cpp_structure",
      [](const Node& root, py::object language) {
        // The language is turned into a native string while the GIL is still held, because the
        // builder reads it after the release.
        const std::string lang = str_arg(language, "language");
        Json tree;
        {
          py::gil_scoped_release nogil;
          // The result is a native tree with no ties to Python; the caller gets newly built
          // objects from the conversion after this block.
          tree = build_cpp_structure(root.raw, root.tree->source(), lang);
        }
        return core::py::to_python(tree);
      },
      py::arg("root"), py::arg("language"),
      "StructureItems (internal form) of a C++ file, read off its syntax tree.");

  m.def(
      "_cpp_def_name",
      [](const Node& node) -> py::object {
        const auto name = _cpp_def_name(node.raw, node.tree->source());
        // Both branches are wrapped as py::object because the conditional needs one common type,
        // and py::str and py::none differ.
        return name ? py::object(py::str(*name)) : py::object(py::none());
      },
      py::arg("node"), "The declared name of a C++ function definition or member declaration, or None.");

  m.def(
      "synthesize_function_expressions",
      [](const Node& root, py::object language, py::iterable taken_start_bytes) {
        const std::string lang = str_arg(language, "language");
        std::unordered_set<std::int64_t> taken;
        // Any iterable will do, and a generator is used up here. Duplicates collapse in the set.
        // The pass sees only this copy, so the caller's collection gains no new start bytes,
        // unlike with attach_constructors.
        for (py::handle v : taken_start_bytes) taken.insert(int_arg(v, "taken start byte"));
        Json items;
        {
          py::gil_scoped_release nogil;
          items = synthesize_function_expressions(root.raw, root.tree->source(), lang, taken);
        }
        return core::py::to_python(items);
      },
      py::arg("root"), py::arg("language"), py::arg("taken_start_bytes"),
      "Function items for the anonymous function expressions bound to a name.");

  m.def(
      "attach_receiver_methods",
      [](const Node& root, py::object language, py::handle structure_tree) {
        const std::string lang = str_arg(language, "language");
        // Called only for its check; the returned list is not needed. It comes first so that a
        // wrong argument is refused before anything is loaded.
        list_arg(structure_tree, "structure_tree");
        // One mirror must serve both the load and the store, as it is what links the native copy
        // to the caller's own objects.
        Mirror mirror;
        Json tree = mirror.load_list(structure_tree);
        // The pass edits the native copy with the GIL held. If it throws, store_list is not
        // reached and nothing is written back to the caller's list.
        attach_receiver_methods(root.raw, root.tree->source(), lang, tree);
        mirror.store_list(tree, structure_tree);
      },
      py::arg("root"), py::arg("language"), py::arg("structure_tree"),
      "Files receiver-declared methods under their type's item, in place.");
}

}  // namespace terrain2
