// Python bindings of the type shapes: bases, Go embedding, fields and the
// synthesized type items. Nodes are langpack nodes; None stands for a null
// node where the functions accept one.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include <pybind11/stl.h>

#include "core/pybridge.h"
#include "core/tree.h"
#include "terrain2/bindings.h"
#include "terrain2/declarations/synth.h"
#include "terrain2/declarations/types.h"

namespace py = pybind11;
using core::ts::Node;

namespace terrain2 {

namespace {

using OptNode = std::optional<Node>;

TSNode raw_of(const OptNode& n) { return n ? n->raw : TSNode{}; }
std::string_view src_of(const OptNode& n) { return n ? std::string_view(n->tree->source()) : std::string_view(); }

// The start bytes a caller hands in: the int members of any iterable (a
// set in practice). Members of other types, and ints beyond 64 bits, never
// equal a start byte and are passed over.
std::unordered_set<std::int64_t> start_bytes(const py::iterable& items) {
  std::unordered_set<std::int64_t> out;
  for (py::handle item : items) {
    if (py::isinstance<py::int_>(item)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
      if (!overflow) out.insert(v);
    }
  }
  return out;
}

}  // namespace

void bind_types(py::module_& m) {
  m.def("_split_top_level_commas", [](const std::string& text) { return _split_top_level_commas(text); },
        py::arg("text"));

  m.def("extract_bases", [](const OptNode& node) -> py::object {
    std::optional<std::vector<std::string>> bases;
    {
      py::gil_scoped_release nogil;
      bases = extract_bases(raw_of(node), src_of(node));
    }
    return bases ? py::cast(*bases) : py::none();
  }, py::arg("node"));

  m.def("_go_embedded_bases", [](const OptNode& body_owner) {
    return _go_embedded_bases(raw_of(body_owner), src_of(body_owner));
  }, py::arg("body_owner"));

  m.def("_field_text", [](const Node& n) { return _field_text(n.raw, n.tree->source()); }, py::arg("n"));

  m.def("extract_fields", [](const OptNode& node, const std::optional<std::string>& language) -> py::object {
    std::optional<std::vector<std::string>> fields;
    {
      py::gil_scoped_release nogil;
      fields = extract_fields(raw_of(node), src_of(node), language.value_or(""));
    }
    return fields ? py::cast(*fields) : py::none();
  }, py::arg("node"), py::arg("language"));

  m.def("synthesize_type_structures", [](const Node& root, const std::optional<std::string>& language,
                                         const py::iterable& taken_start_bytes) {
    const auto taken = start_bytes(taken_start_bytes);
    core::Json items;
    {
      py::gil_scoped_release nogil;
      items = synthesize_type_structures(root.raw, root.tree->source(), language.value_or(""), taken);
    }
    return core::py::to_python(items);
  }, py::arg("root"), py::arg("language"), py::arg("taken_start_bytes"));
}

}  // namespace terrain2
