// The code index's anchor index of the project's markup, scanned once per
// index, and its three queries.
#include "colloquy/bind/index/code_index.h"

#include <string>

#include "colloquy/index/markup_tree.h"

namespace colloquy::bind::index {

namespace {

// The project's anchor index, scanned at most once per index.
py::object markup(PyCodeIndex& self) {
  IndexCalls host{self};
  return ix::markup<Tree>(host);
}

}  // namespace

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
