// Syntax-node arguments and results of the bindings: the host's node
// objects (core::ts::Node, bound by langpack), None where a function takes
// or gives no node.
#pragma once
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "core/tree.h"

namespace core::py {

// A node argument that may be None: a null raw node, and the tree (kept
// alive for the call) whose source the C++ side reads.
struct NodeArg {
  core::ts::TreePtr tree;
  TSNode raw{};
  std::string_view src() const { return tree ? std::string_view(tree->source()) : std::string_view(); }
};

inline NodeArg node_arg(const pybind11::handle& h, const char* what) {
  if (h.is_none()) return {};
  if (!pybind11::isinstance<core::ts::Node>(h))
    throw pybind11::type_error(std::string(what) + " must be a syntax node or None, not " +
                               pybind11::str(pybind11::type::of(h).attr("__name__")).cast<std::string>());
  const auto& n = h.cast<const core::ts::Node&>();
  return {n.tree, n.raw};
}

// A node argument that must be a node.
inline NodeArg need_node(const pybind11::handle& h, const char* what) {
  if (h.is_none()) throw pybind11::type_error(std::string(what) + " must be a syntax node, not None");
  return node_arg(h, what);
}

// Node n of `tree` as a host node object, None for a null node.
inline pybind11::object node_or_none(const core::ts::TreePtr& tree, TSNode n) {
  if (core::ts::is_null(n)) return pybind11::none();
  return pybind11::cast(core::ts::Node{tree, n});
}

}  // namespace core::py
