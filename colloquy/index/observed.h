// The observed stamps of the last traced run over any tree view: set on the
// host's own node records in place (and in the core's), and the rows that
// show a record's stamp as the record holds it.
#pragma once
#include <string>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The stamps of the ids in `stamped` taken off their records; a new empty
// set of stamped ids.
template <class Tree>
typename Tree::Value clear_stamps(CodeIndex& index, typename Tree::Value& nodes, const typename Tree::Value& stamped) {
  Tree::each(stamped, [&](const typename Tree::Value& id) {
    Tree::remove_in(nodes, id, "observed");
    if (Tree::is_text(id)) clear_observed(index, Tree::text_of(id));
  });
  return Tree::new_set();
}

// Each record's callee that is a node stamped {"reason": reason}, and added
// to `stamped`; an absent list stamps nothing.
template <class Tree>
void stamp_all(CodeIndex& index, typename Tree::Value& nodes, typename Tree::Value& stamped,
               const typename Tree::Value& records, const char* reason) {
  if (!Tree::is_present(records)) return;
  Tree::each(records, [&](const typename Tree::Value& rec) {
    const typename Tree::Value callee = Tree::item(rec, "callee");
    if (!Tree::has_key(nodes, callee)) return;
    typename Tree::Value stamp = Tree::new_map();
    Tree::set(stamp, "reason", Tree::text(reason));
    Tree::set_in(nodes, callee, "observed", stamp);
    Tree::add(stamped, callee);
    if (Tree::is_text(callee)) stamp_observed(index, Tree::text_of(callee), reason);
  });
}

// The stamps of a run's merged record (its "collapsed" and "dynamic" calls).
template <class Tree>
void stamp_run(CodeIndex& index, typename Tree::Value& nodes, typename Tree::Value& stamped,
               const typename Tree::Value& merged) {
  stamp_all<Tree>(index, nodes, stamped, Tree::find(merged, "collapsed"), "collapse");
  stamp_all<Tree>(index, nodes, stamped, Tree::find(merged, "dynamic"), "dynamic");
}

// A node's row with the record's own stamp (none when the record has none).
template <class Tree>
typename Tree::Value node_row(const Json& row, const typename Tree::Value& nodes, const std::string& id) {
  typename Tree::Value out = Tree::json(row);
  const typename Tree::Value observed = Tree::find(Tree::item(nodes, id), "observed");
  if (Tree::is_present(observed)) Tree::set(out, "observed", observed);
  else Tree::remove(out, "observed");
  return out;
}

// A row of the core's that shows a stamp, with the record's own value.
template <class Tree>
typename Tree::Value stamped_row(const Json& row, const typename Tree::Value& nodes) {
  typename Tree::Value out = Tree::json(row);
  if (!row.contains("observed")) return out;
  const typename Tree::Value record = Tree::find(nodes, row.at("id").get_ref<const std::string&>());
  const typename Tree::Value observed = Tree::is_present(record) ? Tree::find(record, "observed") : typename Tree::Value();
  if (Tree::is_present(observed)) Tree::set(out, "observed", observed);
  return out;
}

// The same for a list of rows.
template <class Tree>
typename Tree::Value stamped_rows(const Json& rows, const typename Tree::Value& nodes) {
  typename Tree::Value out = Tree::new_list();
  for (const Json& row : rows) Tree::append(out, stamped_row<Tree>(row, nodes));
  return out;
}

// A resolution's answer: none, the one match's row, or {"ambiguous": rows}.
template <class Tree>
typename Tree::Value resolved_row(const Json& found, const typename Tree::Value& nodes) {
  if (found.is_null()) return Tree::none();
  if (!found.contains("ambiguous")) return stamped_row<Tree>(found, nodes);
  typename Tree::Value out = Tree::new_map();
  Tree::set(out, "ambiguous", stamped_rows<Tree>(found.at("ambiguous"), nodes));
  return out;
}

// A map of row lists, each list shown as stamped_rows shows it.
template <class Tree>
typename Tree::Value stamped_row_lists(const Json& found, const typename Tree::Value& nodes) {
  typename Tree::Value out = Tree::new_map();
  for (auto it = found.begin(); it != found.end(); ++it) Tree::set(out, it.key(), stamped_rows<Tree>(*it, nodes));
  return out;
}

}  // namespace colloquy::index
