/*
 * Links method nodes of the syntax tree to top-level items by start byte, and those items to their
 * owners by the receiver's type name. The work is planned over fixed indices first: owners, then
 * targets, then moves. Only then are items moved, the list rebuilt without the emptied entries,
 * and the children lists of the remaining items put in source order. Without a row for the
 * language, or without any target, the tree is left as it was.
 */
#include "terrain2/structure/receiver_methods.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/tree.h"
#include "languages/languages.h"
#include "terrain2/constants.h"
#include "terrain2/extract/assignments.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

using core::Json;

// What a receiver yields: the type name that looks up the owner, and the variable, if there is
// one, that ends up in "_recv".
struct Target {
  std::string type_name;
  std::optional<std::string> var_name;
};

// Start byte of every method node whose receiver names a type. Iterative
// with one cursor: the walk is not bounded by nesting depth.
std::unordered_map<std::int64_t, Target> receiver_targets(TSNode root, std::string_view src,
                                                          const languages::ReceiverMethod& row) {
  std::unordered_map<std::int64_t, Target> targets;
  if (ts_node_is_null(root)) return targets;
  core::ts::Cursor c(root);
  for (;;) {
    const TSNode n = c.node();
    if (row.method_node == ts_node_type(n)) {
      const TSNode recv = core::ts::field(n, row.receiver_field);
      ex::ReceiverName rn = ex::receiver_type_name(src, recv);
      if (rn.type_name && !rn.type_name->empty())
        targets[ts_node_start_byte(n)] = {std::move(*rn.type_name), std::move(rn.var_name)};
    }
    // Down first, then sideways; after a last sibling the loop climbs until some ancestor has a
    // next one. When parent() fails the cursor is back at the root, `more` stays false and the
    // walk ends.
    if (c.first_child()) continue;
    bool more = false;
    while (!(more = c.next_sibling()))
      if (!c.parent()) break;
    if (!more) break;
  }
  return targets;
}

}  // namespace

void attach_receiver_methods(TSNode root, std::string_view src, std::string_view language, Json& tree) {
  const languages::ReceiverMethod* row = languages::tables().receiver_method_nodes.find(language);
  if (!row || row->method_node.empty()) return;
  if (!tree.is_array()) throw core::TypeError("the structure tree must be a list");

  // Owners by name, before anything moves. Callables are kept out: a method
  // belongs under its type, never under a function that shares its name.
  std::unordered_map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Json& item = as_item(tree[i]);
    const Json* kids = get(item, "children");
    if (!kids || kids->is_null()) continue;
    const Json* type = get(item, "type");
    if (type && type->is_string() && is_function_kind(type->get_ref<const std::string&>())) continue;
    by_name[need_str(item, "name")] = i;
  }

  const auto targets = receiver_targets(root, src, *row);
  if (targets.empty()) return;

  // Which item goes under which owner; an item that is itself an owner of a
  // move stays put, so the moves never chain.
  std::vector<std::pair<std::size_t, std::size_t>> moves;
  std::vector<char> moving(tree.size(), 0), owning(tree.size(), 0);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Json* sb = get(tree[i], "start_byte");
    if (!sb || !sb->is_number_integer()) continue;
    const auto t = targets.find(sb->get<std::int64_t>());
    if (t == targets.end()) continue;
    const auto owner = by_name.find(t->second.type_name);
    if (owner == by_name.end() || owner->second == i) continue;
    moves.emplace_back(i, owner->second);
    moving[i] = 1;
    owning[owner->second] = 1;
  }

  std::vector<char> removed(tree.size(), 0);
  for (const auto& [i, o] : moves) {
    // The flags describe the whole plan. With moves 2 to 1 and 1 to 0, item 1 is both moving and
    // owning, so both moves are skipped and both items stay at the top level.
    if (owning[i] || moving[o]) continue;
    Json& item = tree[i];
    // Must be read before the item is moved out below. The lookup succeeds because the same start
    // byte was found in `targets` when the move was planned.
    const auto& var = targets.at(need_int(item, "start_byte")).var_name;
    if (var && !var->empty()) item["_recv"] = *var;
    Json& owner = tree[o];
    const std::string owner_qual = need_str(owner, "qualified_name");
    requalify(item, owner_qual);
    Json& kids = owner["children"];
    if (kids.is_null()) kids = Json::array();
    // Leaves an emptied value at tree[i]. The slot stays so that the other planned indices remain
    // valid, and `removed` drops it afterwards.
    kids.push_back(std::move(item));
    removed[i] = 1;
  }

  Json kept = Json::array();
  for (std::size_t i = 0; i < tree.size(); ++i)
    if (!removed[i]) kept.push_back(std::move(tree[i]));
  tree = std::move(kept);

  // Covers every remaining item, not just the owners, so a missing or null children value becomes
  // an empty list here.
  for (Json& item : tree) {
    Json& kids = item["children"];
    if (kids.is_null()) kids = Json::array();
    if (!kids.is_array()) throw core::TypeError("children must be a list");
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(kids.size());
    for (std::size_t k = 0; k < kids.size(); ++k) keys.emplace_back(need_int(kids[k], "start_byte"), k);
    // The index rises with k, so the pairs are sorted exactly when the start bytes never fall.
    // Starts 40, 10, 40 fail the test and become 10, 40, 40, with the two equal ones in their old
    // order.
    if (std::is_sorted(keys.begin(), keys.end())) continue;
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::array();
    for (const auto& [s, k] : keys) sorted.push_back(std::move(kids[k]));
    kids = std::move(sorted);
  }
}

}  // namespace terrain2::structure
