// The code index's anchor index of the project's markup, scanned once per
// index, and its three queries.
#include "colloquy/bind/index/code_index.h"

#include <string>


namespace colloquy::bind::index {

void define_markup(CodeIndexClass& cls) {
  def_typed<>(cls, "markup", on_host(ix::markup_of<Tree, IndexCalls>),
              "The project's anchor index, scanned once per index.");
  def_typed<>(cls, "markup_list_files", on_host(ix::markup_files<Tree, IndexCalls>),
              "The files that carry markup, with their counts.");
  def_typed<cp::name_arg>(cls, "markup_find_anchor", on_host(ix::markup_anchors<Tree, IndexCalls>),
                          "Anchors whose handle holds the query.", py::arg("query"));
  def_typed<cp::name_arg>(cls, "markup_get_definition", on_host(ix::markup_card<Tree, IndexCalls>),
                          "One anchor's card: where it is declared, styled and grabbed.", py::arg("name_or_id"));
}

}  // namespace colloquy::bind::index
