// The code index's cards (a binding's, a definition's), the mention index
// over given files, and the answer linking.
#include "colloquy/bind/index/code_index.h"

#include <string>
#include <vector>

#include "colloquy/index/cards.h"
#include "colloquy/index/linkify.h"
#include "colloquy/index/mentions.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"

namespace colloquy::bind::index {

namespace cp = core::py;

namespace {

// --- [cards, mentions, linking] ----------------------------------------------

// What a card reads of the host's own tables, converted one key at a time.
class HostCardSources final : public ix::CardSources {
 public:
  explicit HostCardSources(PyCodeIndex& self) : self_(self) {}

  core::Json binding_seq(const ix::Binding& b) const override {
    py::object names = cp::lookup(self_.at("defs"), cp::str_of(b.scope));
    return converted(cp::lookup(names, cp::str_of(b.name)), core::Json::array());
  }
  core::Json scope_defs(const std::string& scope) const override {
    return converted(cp::lookup(self_.at("defs"), cp::str_of(scope)), core::Json::object());
  }
  core::Json file_imports(const std::string& path) const override {
    return converted(cp::lookup(member(self_, "imports_by_file"), cp::str_of(path)), core::Json::array());
  }
  core::Json candidate_entries(const std::string& caller) const override {
    return converted(cp::lookup(member(self_, "candidates_by_caller"), cp::str_of(caller)), core::Json::array());
  }
  std::vector<std::string> candidate_callers(const std::string& id) const override {
    std::vector<std::string> out;
    py::object callers = cp::lookup(member(self_, "candidate_callers_of"), cp::str_of(id));
    if (!callers) return out;
    for (py::handle caller : py::iter(callers))
      if (PyUnicode_Check(caller.ptr())) out.push_back(cp::utf8(caller));
    return out;
  }

 private:
  static core::Json converted(const py::object& value, core::Json absent) {
    return value ? cp::from_python(value) : std::move(absent);
  }
  PyCodeIndex& self_;
};

// The binding card's note, through the module's tool-name aliasing at use.
std::string binding_note() {
  static const char* const kNote =
      "read_source the scope for context; backflow its function for where these values come from";
  py::object aliased = py::module_::import("colloquy").attr("_alias_text")(py::str(kNote));
  return cp::str_arg(aliased, "the aliased note");
}

py::object binding_card(PyCodeIndex& self, py::handle bid) {
  const std::string id = query_name(bid, "bid");
  if (!self.core->bindings.contains(id)) {
    PyErr_SetObject(PyExc_KeyError, bid.ptr());
    throw py::error_already_set();
  }
  return cp::to_python(ix::binding_card(*self.core, HostCardSources(self), id, binding_note()));
}

py::object get_definition(PyCodeIndex& self, py::handle name_or_id) {
  const std::string query = index_name(self, name_or_id, "name_or_id");
  return cp::to_python(ix::definition(*self.core, HostCardSources(self), query, binding_note()));
}

py::object build_mention_index(PyCodeIndex& self, py::handle files) {
  cp::GcPause pause;  // the map is many new containers
  std::vector<std::string> paths;
  for (py::handle rec : py::iter(files)) paths.push_back(cp::name_arg(cp::get_item(rec, "path"), "a file path"));
  return mention_table(ix::build_mention_index(*self.core, paths));
}

py::str linkify(PyCodeIndex& self, py::handle answer_html) {
  const std::string html = cp::str_arg(answer_html, "answer_html");
  return cp::str_of(cp::nogil([&] { return ix::linkify(self.core->mention_index, html); }));
}

}  // namespace

void define_cards(CodeIndexClass& cls) {
  // [cards, mentions, linking]
  cls.def("_binding_card", &binding_card, py::arg("bid"), "The declaration card of one binding id.");
  cls.def("get_definition", &get_definition, py::arg("name_or_id"),
          "What a symbol (or binding) is and what surrounds it.");
  cls.def("_build_mention_index", &build_mention_index, py::arg("files"),
          "A new mention index over the node table and the given file records.");
  cls.def("linkify", &linkify, py::arg("answer_html"),
          "The answer HTML with links defused and uniquely named code spans made navigation references.");
}

}  // namespace colloquy::bind::index
