/*
 * Answers one question about a class: what it derives from, directly and transitively, and what
 * derives directly from it. The name is resolved first, and a result that is not a single symbol
 * is returned as the answer. Otherwise the base table is walked upwards, gathering method names on
 * the way. That gathered set must be complete before the subclass rows are built, since each row's
 * overrides are found by intersecting with it.
 */
#include "colloquy/index/hierarchy.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "colloquy/index/checks.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"

namespace colloquy::index {

namespace {

// The shared static empty list lets callers keep a reference and iterate without a null check when
// the key has no entry.
const IdList& ids_or_none(const IdTable& table, const std::string& key) {
  static const IdList kNone;
  const IdList* list = table.find(key);
  return list == nullptr ? kNone : *list;
}

// Every ancestor that is a node, breadth first; an ancestor without a node
// is still walked through.
std::vector<std::string> ancestry_of(const CodeIndex& ix, const std::string& cid) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen{cid};
  const IdList& direct = ids_or_none(ix.bases_of, cid);
  std::deque<std::string> frontier(direct.begin(), direct.end());
  while (!frontier.empty()) {
    std::string id = std::move(frontier.front());
    frontier.pop_front();
    // Seeding the set with the start class ends inheritance cycles and keeps the class out of its
    // own ancestry. In a diamond, D from B and C, both from A, the second A is dropped here,
    // giving B, C, A.
    if (!seen.insert(id).second) continue;
    const IdList& bases = ids_or_none(ix.bases_of, id);
    frontier.insert(frontier.end(), bases.begin(), bases.end());
    // The move comes last because the lookups above still read the id.
    if (ix.has_node(id)) out.push_back(std::move(id));
  }
  return out;
}

Json subclass_row(const CodeIndex& ix, const std::string& id, const std::set<std::string>& inherited) {
  Json row = brief(ix, id);
  const std::set<std::string> declared = method_names(ix, id);
  std::vector<std::string> overrides;
  // Both inputs must be sorted alike, which the sets ensure: {close, open} against {open, read}
  // gives {open}.
  std::set_intersection(declared.begin(), declared.end(), inherited.begin(), inherited.end(),
                        std::back_inserter(overrides));
  if (!overrides.empty()) row["overrides"] = overrides;
  if (!ids_or_none(ix.subclasses_of, id).empty()) row["has_subclasses"] = true;
  return row;
}

}  // namespace

std::set<std::string> method_names(const CodeIndex& ix, const std::string& class_id) {
  std::set<std::string> out;
  for (const std::string& id : ids_or_none(ix.children_of, class_id)) {
    const Json node = *ix.node_value(id);
    if (is_text(optional(node, "UI_category"), "function")) out.insert(text(required(node, "label"), "a label"));
  }
  return out;
}

Json get_hierarchy(const CodeIndex& ix, const std::string& name_or_id) {
  Json target = resolve_one(ix, name_or_id);
  if (target.is_null()) return no_symbol_matching(name_or_id);
  if (!is_single(target)) return target;
  const std::string cid = target.at("id").get<std::string>();

  Json bases = Json::array();
  for (const std::string& id : ids_or_none(ix.bases_of, cid))
    if (ix.has_node(id)) bases.push_back(brief(ix, id));

  // Starts with the target's own methods, so a subclass redefining one of them counts as
  // overriding even if no ancestor has it.
  std::set<std::string> inherited = method_names(ix, cid);
  Json ancestry = Json::array();
  for (const std::string& id : ancestry_of(ix, cid)) {
    inherited.merge(method_names(ix, id));
    ancestry.push_back(brief(ix, id));
  }

  Json subclasses = Json::array();
  for (const std::string& id : ids_or_none(ix.subclasses_of, cid))
    if (ix.has_node(id)) subclasses.push_back(subclass_row(ix, id, inherited));

  Json out = Json::object();
  out["target"] = std::move(target);
  // Read before the moves below empty both arrays.
  const bool alone = bases.empty() && subclasses.empty();
  out["bases"] = std::move(bases);
  out["ancestry"] = std::move(ancestry);
  out["subclasses"] = std::move(subclasses);
  if (alone) out["note"] = "no resolved in-repo inheritance -- no base or subclass here (or not a class; check get_definition)";
  return out;
}

}  // namespace colloquy::index
