// The code index's cards (a binding's, a definition's), the mention index
// over given files, and the answer linking.
#include "colloquy/bind/index/code_index.h"

#include <string>
#include <vector>

#include "colloquy/index/linkify.h"
#include "colloquy/index/mentions.h"

namespace colloquy::bind::index {

void define_cards(CodeIndexClass& cls) {
  def_typed<cp::host_arg>(
      cls, "_binding_card",
      [](PyCodeIndex& s, const py::object& bid) {
        const std::string id = query_name(bid, "bid");
        if (!s.core->bindings.contains(id)) {
          PyErr_SetObject(PyExc_KeyError, bid.ptr());
          throw py::error_already_set();
        }
        return on_host(ix::binding_card_of<Tree, IndexCalls>)(s, id);
      },
      "The declaration card of one binding id.", py::arg("bid"));
  def_typed<index_name>(cls, "get_definition", on_host(ix::definition_of<Tree, IndexCalls>),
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
      released([](const ix::CodeIndex& core, const std::string& html) {
        return ix::linkify(core.mention_index(), html);
      }),
      "The answer HTML with links defused and uniquely named code spans made navigation references.",
      py::arg("answer_html"));
}

}  // namespace colloquy::bind::index
