// The code index's cards (a binding's, a definition's), the mention index
// over given files, and the answer linking.
#include "colloquy/bind/index/code_index.h"

#include <string>
#include <vector>

#include "colloquy/index/cards.h"
#include "colloquy/index/linkify.h"
#include "colloquy/index/mentions.h"
#include "colloquy/index/tree_sources.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::index {

namespace {

// What a card reads of the host's own tables, converted one entry at a time.
auto host_sources(PyCodeIndex& self) {
  return ix::card_sources<cp::HostTree>([&self](const char* name) { return member(self, name); });
}

// The binding card's note, through the module's tool-name aliasing at use.
std::string binding_note() {
  static const char* const kNote =
      "read_source the scope for context; backflow its function for where these values come from";
  py::object aliased = py::module_::import("colloquy").attr("_alias_text")(py::str(kNote));
  return cp::str_arg(aliased, "the aliased note");
}

}  // namespace

void define_cards(CodeIndexClass& cls) {
  def_typed<cp::host_arg>(
      cls, "_binding_card",
      [](PyCodeIndex& s, py::object bid) {
        const std::string id = query_name(bid, "bid");
        if (!s.core->bindings.contains(id)) {
          PyErr_SetObject(PyExc_KeyError, bid.ptr());
          throw py::error_already_set();
        }
        return ix::binding_card(*s.core, host_sources(s), id, binding_note());
      },
      "The declaration card of one binding id.", py::arg("bid"));
  def_typed<index_name>(
      cls, "get_definition",
      [](PyCodeIndex& s, const std::string& query) {
        return ix::definition(*s.core, host_sources(s), query, binding_note());
      },
      "What a symbol (or binding) is and what surrounds it.", py::arg("name_or_id"));
  def_typed<cp::host_arg>(
      cls, "_build_mention_index",
      [](PyCodeIndex& s, py::object files) {
        cp::GcPause pause;  // the map is many new containers
        std::vector<std::string> paths;
        for (py::handle rec : py::iter(files)) paths.push_back(cp::name_arg(cp::get_item(rec, "path"), "a file path"));
        return ix::mention_lists<cp::HostTree>(ix::build_mention_index(*s.core, paths));
      },
      "A new mention index over the node table and the given file records.", py::arg("files"));
  def_typed<cp::str_arg>(
      cls, "linkify",
      [](PyCodeIndex& s, const std::string& html) {
        return cp::nogil([&] { return ix::linkify(s.core->mention_index, html); });
      },
      "The answer HTML with links defused and uniquely named code spans made navigation references.",
      py::arg("answer_html"));
}

}  // namespace colloquy::bind::index
