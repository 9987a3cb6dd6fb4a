// The code index's anchor index of the project's markup, scanned once per
// index, and its three queries.
#include "colloquy/bind/index/code_index.h"

#include <string>
#include <vector>

#include "colloquy/index/markup_tree.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::index {

// The anchor index of the project, scanned at most once per index.
py::object markup(PyCodeIndex& self) {
  py::object& kept = self.at("_markup");
  if (!kept.is_none()) return kept;
  py::object root = self.at("source_root");
  if (root.is_none()) {
    py::dict empty;
    empty["files"] = py::dict();
    empty["anchors"] = py::dict();
    kept = empty;
  } else {
    kept = py::module_::import("colloquy").attr("pinmark").attr("analyze_directory")(
        root, py::arg("cache") = self.at("markup_cache"));
  }
  return kept;
}

void define_markup(CodeIndexClass& cls) {
  cls.def("markup", &markup, "The project's anchor index, scanned once per index.");
  def_typed<>(
      cls, "markup_list_files", [](PyCodeIndex& s) { return ix::markup_list_files<cp::HostTree>(markup(s)); },
      "The files that carry markup, with their counts.");
  def_typed<cp::name_arg>(
      cls, "markup_find_anchor",
      [](PyCodeIndex& s, const std::string& query) { return ix::markup_find_anchor<cp::HostTree>(markup(s), query); },
      "Anchors whose handle holds the query.", py::arg("query"));
  def_typed<cp::name_arg>(
      cls, "markup_get_definition",
      [](PyCodeIndex& s, const std::string& raw) { return ix::markup_get_definition<cp::HostTree>(markup(s), raw); },
      "One anchor's card: where it is declared, styled and grabbed.", py::arg("name_or_id"));
}

}  // namespace colloquy::bind::index
