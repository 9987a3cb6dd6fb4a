// The code index's cards (a binding's, a definition's), the mention index
// over given files, and the answer linking.
#include "colloquy/bind/index/code_index.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/index/linkify.h"
#include "colloquy/index/mentions.h"

namespace colloquy::bind::index {

namespace {

// Linking over the host's mention map, once it holds the index in place of
// the core: a text names the id of a list of one str.
std::string linkify_over(const py::object& mentions, const std::string& html) {
  std::string id;
  return ix::linkify(
      [&](std::string_view text) -> std::optional<std::string_view> {
        const py::str key = cp::str_of(text);
        PyObject* ids = PyDict_GetItemWithError(mentions.ptr(), key.ptr());
        if (ids == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          return std::nullopt;
        }
        if (!PyList_Check(ids) || PyList_GET_SIZE(ids) != 1 || !PyUnicode_Check(PyList_GET_ITEM(ids, 0)))
          return std::nullopt;
        id = cp::utf8(PyList_GET_ITEM(ids, 0));
        return std::string_view(id);
      },
      html);
}

}  // namespace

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
      [](PyCodeIndex& s, const std::string& html) {
        if (s.mentions_made) return linkify_over(s.mentions_made, html);
        const std::shared_ptr<ix::CodeIndex> core = s.core;
        return cp::nogil([&] { return ix::linkify(*core->mention_index(), html); });
      },
      "The answer HTML with links defused and uniquely named code spans made navigation references.",
      py::arg("answer_html"));
}

}  // namespace colloquy::bind::index
