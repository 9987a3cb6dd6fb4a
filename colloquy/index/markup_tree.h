// The markup queries over the anchor index as any tree view holds it: its
// file records and anchor cards read in stored order, one anchor's card
// handed back as it is.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "colloquy/index/markup.h"

namespace colloquy::index {

template <class Tree>
class TreeRecords final : public MarkupRecords {
 public:
  Json field(std::size_t i, const char* key) override { return Tree::as_json(Tree::item(records[i], key)); }
  std::size_t count(std::size_t i, const char* key) override {
    const typename Tree::Value list = Tree::find(records[i], key);
    return Tree::is_present(list) ? Tree::length(list) : 0;
  }
  std::vector<typename Tree::Value> records;
};

// The anchors' keys and names in stored order, their cards kept in `cards`.
template <class Tree>
std::vector<AnchorName> anchor_names(const typename Tree::Value& artifact, TreeRecords<Tree>& cards) {
  std::vector<AnchorName> out;
  const auto add = [&](const typename Tree::Key& key, const typename Tree::Value& card) {
    std::string k = Tree::name_of(key, "an anchor key");
    out.push_back({std::move(k), Tree::label(Tree::find(card, "name"))});
    cards.records.push_back(card);
  };
  Tree::each_entry(Tree::item(artifact, "anchors"), add);
  return out;
}

template <class Tree>
Json markup_list_files(const typename Tree::Value& artifact) {
  std::vector<std::string> paths;
  TreeRecords<Tree> files;
  const auto add = [&](const typename Tree::Key& key, const typename Tree::Value& rec) {
    paths.push_back(Tree::name_of(key, "a markup path"));
    files.records.push_back(rec);
  };
  Tree::each_entry(Tree::item(artifact, "files"), add);
  const std::size_t anchors = paths.empty() ? 0 : Tree::length(Tree::item(artifact, "anchors"));
  return markup_files_answer(paths, files, anchors);
}

template <class Tree>
Json markup_find_anchor(const typename Tree::Value& artifact, const std::string& query) {
  TreeRecords<Tree> cards;
  const std::vector<AnchorName> names = anchor_names<Tree>(artifact, cards);
  return find_anchor_answer(query, names, cards);
}

// One anchor's card is the index's own.
template <class Tree>
typename Tree::Value markup_get_definition(const typename Tree::Value& artifact, const std::string& raw) {
  TreeRecords<Tree> cards;
  const std::vector<AnchorName> names = anchor_names<Tree>(artifact, cards);
  const AnchorPick pick = pick_anchor(raw, names);
  if (pick.hits.size() == 1) return cards.records[pick.hits.front()];
  return Tree::json(anchor_choice_answer(raw, pick, names, cards));
}

}  // namespace colloquy::index
