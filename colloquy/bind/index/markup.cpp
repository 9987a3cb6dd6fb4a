// The code index's anchor index of the project's markup, scanned once per
// index, and its three queries.
#include "colloquy/bind/index/code_index.h"

#include <string>
#include <vector>

#include "colloquy/index/markup.h"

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

namespace {

// The host's records of one table of the anchor index, in stored order.
class HostRecords final : public ix::MarkupRecords {
 public:
  core::Json field(std::size_t i, const char* key) override { return cp::from_python(cp::get_item(records[i], key)); }
  std::size_t count(std::size_t i, const char* key) override {
    py::object list = cp::lookup(records[i], py::str(key));
    return list ? py::len(list) : 0;
  }
  std::vector<py::object> records;
};

// The anchors' keys and names in stored order, with their cards.
std::vector<ix::AnchorName> anchor_names(PyCodeIndex& self, HostRecords& cards) {
  std::vector<ix::AnchorName> out;
  for (auto item : py::reinterpret_borrow<py::dict>(markup(self)["anchors"])) {
    std::string key = cp::name_arg(item.first, "an anchor key");
    out.push_back({std::move(key), cp::shown_text(cp::lookup(item.second, py::str("name")))});
    cards.records.push_back(py::reinterpret_borrow<py::object>(item.second));
  }
  return out;
}

py::object markup_list_files(PyCodeIndex& self) {
  py::object artifact = markup(self);
  std::vector<std::string> paths;
  HostRecords files;
  for (auto item : py::reinterpret_borrow<py::dict>(artifact["files"])) {
    paths.push_back(cp::name_arg(item.first, "a markup path"));
    files.records.push_back(py::reinterpret_borrow<py::object>(item.second));
  }
  const std::size_t anchors = paths.empty() ? 0 : py::len(artifact["anchors"]);
  return cp::to_python(ix::markup_files_answer(paths, files, anchors));
}

py::object markup_find_anchor(PyCodeIndex& self, const std::string& query) {
  HostRecords cards;
  const std::vector<ix::AnchorName> names = anchor_names(self, cards);
  return cp::to_python(ix::find_anchor_answer(query, names, cards));
}

// One anchor's card is the index's own.
py::object markup_get_definition(PyCodeIndex& self, const std::string& raw) {
  HostRecords cards;
  const std::vector<ix::AnchorName> names = anchor_names(self, cards);
  const ix::AnchorPick pick = ix::pick_anchor(raw, names);
  if (pick.hits.size() == 1) return cards.records[pick.hits.front()];
  return cp::to_python(ix::anchor_choice_answer(raw, pick, names, cards));
}

}  // namespace

void define_markup(CodeIndexClass& cls) {
  cls.def("markup", &markup, "The project's anchor index, scanned once per index.");
  def_typed<>(cls, "markup_list_files", markup_list_files, "The files that carry markup, with their counts.");
  def_typed<cp::name_arg>(cls, "markup_find_anchor", markup_find_anchor, "Anchors whose handle holds the query.",
                          py::arg("query"));
  def_typed<cp::name_arg>(cls, "markup_get_definition", markup_get_definition,
                          "One anchor's card: where it is declared, styled and grabbed.", py::arg("name_or_id"));
}

}  // namespace colloquy::bind::index
