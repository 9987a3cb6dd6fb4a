// The sources the cards and the forward walk read, over any tree view: the
// host's own tables looked up entry by entry, each value converted to a
// core value when it is read.
#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colloquy/index/cards.h"
#include "colloquy/index/flow_forward.h"

namespace colloquy::index {

// table(name) gives one of the index's tables (a derived one is made on its
// first use).
template <class Tree, class Table>
class TreeCardSources final : public CardSources {
 public:
  explicit TreeCardSources(Table table) : table_(std::move(table)) {}

  Json binding_seq(const Binding& b) const override {
    return converted(Tree::find(Tree::find(table_("defs"), b.scope), b.name), Json::array());
  }
  Json scope_defs(const std::string& scope) const override {
    return converted(Tree::find(table_("defs"), scope), Json::object());
  }
  Json file_imports(const std::string& path) const override {
    return converted(Tree::find(table_("imports_by_file"), path), Json::array());
  }
  Json candidate_entries(const std::string& caller) const override {
    return converted(Tree::find(table_("candidates_by_caller"), caller), Json::array());
  }
  std::vector<std::string> candidate_callers(const std::string& id) const override {
    std::vector<std::string> out;
    const typename Tree::Value callers = Tree::find(table_("candidate_callers_of"), id);
    if (!Tree::is_present(callers)) return out;
    Tree::each(callers, [&](const typename Tree::Value& caller) {
      if (Tree::is_text(caller)) out.push_back(Tree::text_of(caller));
    });
    return out;
  }

 private:
  static Json converted(const typename Tree::Value& value, Json absent) {
    return Tree::is_present(value) ? Tree::as_json(value) : std::move(absent);
  }
  Table table_;
};

template <class Tree, class Table>
TreeCardSources<Tree, Table> card_sources(Table table) {
  return TreeCardSources<Tree, Table>(std::move(table));
}

// The flow lines of the `flow` table, converted scope by scope on first use;
// locked(f) runs f where the tree's values may be read.
template <class Tree, class Locked>
class TreeFlowSources final : public FlowSources {
 public:
  TreeFlowSources(typename Tree::Value flow, Locked locked) : flow_(std::move(flow)), locked_(std::move(locked)) {}
  const Json* scope_flow(const std::string& scope) override {
    auto it = cache_.find(scope);
    if (it == cache_.end()) {
      std::optional<Json> converted;
      locked_([&] {
        const typename Tree::Value value = Tree::find(flow_, scope);
        if (Tree::is_present(value)) converted = Tree::as_json(value);
      });
      it = cache_.emplace(scope, std::move(converted)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  typename Tree::Value flow_;
  Locked locked_;
  std::unordered_map<std::string, std::optional<Json>> cache_;
};

}  // namespace colloquy::index
