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

std::size_t count_of(py::handle record, const char* key) {
  py::object list = cp::lookup(record, py::str(key));
  return list ? py::len(list) : 0;
}

py::dict markup_list_files(PyCodeIndex& self) {
  py::object artifact = markup(self);
  py::dict rows;
  for (auto item : py::reinterpret_borrow<py::dict>(artifact["files"])) {
    py::dict row;
    row["source"] = cp::get_item(item.second, "source");
    for (const char* key : {"elements", "rules", "js_refs"}) row[key] = count_of(item.second, key);
    rows[item.first] = row;
  }
  py::dict out;
  if (py::len(rows) == 0) {
    out["note"] = cp::str_of(ix::kNoMarkup);
    return out;
  }
  out["markup_files"] = rows;
  out["total_anchors"] = py::len(artifact["anchors"]);
  return out;
}

// The anchors' keys and names in stored order, with their cards.
std::vector<ix::AnchorName> anchor_names(const py::dict& anchors, std::vector<py::object>& cards) {
  std::vector<ix::AnchorName> out;
  for (auto item : anchors) {
    out.push_back({cp::name_arg(item.first, "an anchor key"), cp::shown_text(cp::lookup(item.second, py::str("name")))});
    cards.push_back(py::reinterpret_borrow<py::object>(item.second));
  }
  return out;
}

py::dict markup_find_anchor(PyCodeIndex& self, const py::object& query) {
  const std::string q = cp::name_arg(query, "query");
  py::dict anchors = markup(self)["anchors"];
  std::vector<py::object> cards;
  const std::vector<ix::AnchorName> names = anchor_names(anchors, cards);
  py::dict out;
  const std::vector<std::size_t> hits = ix::find_anchors(q, names);
  if (hits.empty()) {
    out["note"] = cp::str_of(ix::no_anchor_note(q));
    return out;
  }
  py::list matches;
  for (std::size_t i : hits) {
    py::dict row;
    row["key"] = cp::str_of(names[i].key);
    row["kind"] = cp::get_item(cards[i], "kind");
    row["name"] = cp::get_item(cards[i], "name");
    for (const char* key : {"declared", "styled", "grabbed"}) row[key] = count_of(cards[i], key);
    matches.append(row);
  }
  out["matches"] = matches;
  return out;
}

py::object markup_get_definition(PyCodeIndex& self, const py::object& name_or_id) {
  const std::string raw = cp::name_arg(name_or_id, "name_or_id");
  py::dict anchors = markup(self)["anchors"];
  std::vector<py::object> cards;
  const std::vector<ix::AnchorName> names = anchor_names(anchors, cards);
  const ix::AnchorPick pick = ix::pick_anchor(raw, names);
  if (pick.hits.size() == 1) return cards[pick.hits.front()];
  py::dict out;
  if (pick.hits.empty()) {
    out["error"] = cp::str_of(ix::no_anchor_error(raw));
    return out;
  }
  py::list rows;
  for (std::size_t i : pick.hits) {
    py::dict row;
    row["key"] = cp::str_of(names[i].key);
    row["kind"] = cp::get_item(cards[i], "kind");
    rows.append(row);
  }
  out["ambiguous"] = rows;
  return out;
}

}  // namespace

void define_markup(CodeIndexClass& cls) {
  cls.def("markup", &markup, "The project's anchor index, scanned once per index.");
  cls.def("markup_list_files", &markup_list_files, "The files that carry markup, with their counts.");
  cls.def("markup_find_anchor", &markup_find_anchor, py::arg("query"), "Anchors whose handle holds the query.");
  cls.def("markup_get_definition", &markup_get_definition, py::arg("name_or_id"),
          "One anchor's card: where it is declared, styled and grabbed.");
}

}  // namespace colloquy::bind::index
