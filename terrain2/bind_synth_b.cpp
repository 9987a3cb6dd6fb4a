// Python bindings of the passes that file synthesized members under an
// existing item: constructors, Rust trait signatures, Ruby accessors.
#include <cstdint>
#include <unordered_set>

#include <pybind11/pybind11.h>

#include "core/pybridge.h"
#include "core/tree.h"
#include "terrain2/bindings.h"
#include "terrain2/structure/constructors.h"
#include "terrain2/structure/ruby_accessors.h"
#include "terrain2/structure/rust_trait_sigs.h"

namespace py = pybind11;

namespace terrain2 {

namespace {

using core::ts::Node;

// Accepts a list or a subclass of it; a tuple raises TypeError. The result is a new reference to
// the same object, not a copy, so later writes through it reach the caller's list.
py::list list_arg(py::handle v, const char* what) {
  if (!py::isinstance<py::list>(v)) throw py::type_error(std::string(what) + " must be a list");
  return py::reinterpret_borrow<py::list>(v);
}

// Runs `pass` over a copy of the caller's tree and writes the result back
// into the caller's own dicts and lists.
template <class Pass>
void in_place(py::handle structure_tree, Pass&& pass) {
  py::list tree = list_arg(structure_tree, "structure_tree");
  core::Json t = core::py::from_python(tree);
  // Changes land in the copy first. If the pass throws, the write-back below is skipped and the
  // caller's tree stays as it was.
  pass(t);
  core::py::update_in_place(tree, t);
}

}  // namespace

void bind_synth_b(py::module_& m) {
  m.def(
      "attach_constructors",
      [](const Node& root, const std::string& language, py::handle structure_tree, py::handle taken_start_bytes) {
        std::unordered_set<std::int64_t> taken;
        for (py::handle v : py::reinterpret_borrow<py::iterable>(taken_start_bytes))
          if (py::isinstance<py::int_>(v)) {
            int overflow = 0;
            // An int outside the 64-bit range, such as 2**63, sets the overflow flag instead of
            // raising. It is left out of the native set but stays in the caller's, which is only
            // ever added to.
            const long long b = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
            if (!overflow) taken.insert(b);
          }
        // Snapshot taken before the pass, so that the start bytes it adds can be told apart
        // afterwards. With {10} passed in and 42 added by the pass, only 42 is handed back.
        const std::unordered_set<std::int64_t> before = taken;
        in_place(structure_tree, [&](core::Json& t) {
          // The set is captured by reference, so the pass both reads it and extends it.
          attach_constructors(root.raw, root.tree->source(), language, t, taken);
        });
        py::object add = taken_start_bytes.attr("add");
        // Runs after the tree has been written back, so a pass that throws leaves the caller's set
        // untouched as well. The order of the additions is unspecified, as the native set is
        // unordered.
        for (const std::int64_t b : taken)
          if (!before.count(b)) add(b);
      },
      py::arg("root"), py::arg("language"), py::arg("structure_tree"), py::arg("taken_start_bytes"),
      "Files Java and C# constructors under their containing items, in place; adds their start bytes to the "
      "taken set.");
  m.def(
      "attach_rust_trait_sigs",
      [](const Node& root, py::handle structure_tree) {
        // No taken set is involved here: the tree is the only thing this pass hands back.
        in_place(structure_tree, [&](core::Json& t) { attach_rust_trait_sigs(root.raw, root.tree->source(), t); });
      },
      py::arg("root"), py::arg("structure_tree"), "Files Rust trait method signatures under their trait, in place.");
  m.def(
      "attach_ruby_accessors",
      [](const Node& root, py::handle structure_tree) {
        in_place(structure_tree, [&](core::Json& t) { attach_ruby_accessors(root.raw, root.tree->source(), t); });
      },
      py::arg("root"), py::arg("structure_tree"),
      "Files the methods of Ruby attr_* calls under their class or module, in place.");
}

}  // namespace terrain2
