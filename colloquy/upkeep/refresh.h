// The reindex entry (the second generation, falling back to or verified
// against the first) and the index refresh after a write and its restore,
// written once over any tree view: a session is a host object whose
// attributes are read and set. Host: call(name, args...), the agent's
// function `name` called; next_index(data, source_root, before), the agent's
// CodeIndex of data and source_root, made to replace the index `before`
// (None: none); note(line), a diagnostic line written;
// map_text(doc), a map's text as verify mode compares it;
// unless_failed(f, failure), f()'s value, or nullopt with `failure` set to
// the failure line when f ends in an ordinary error.
#pragma once
#include <optional>
#include <string>

#include "colloquy/upkeep/cache_rules.h"
#include "colloquy/upkeep/generation2.h"

namespace colloquy::upkeep {

// Drops the second generation's state, so its next call starts cold.
template <class Tree>
void wipe_state(const typename Tree::Value& session) {
  typename Tree::Value cache = parse_cache_of<Tree>(session);
  if (Tree::is_present(cache)) Tree::remove(cache, "v2state");
}

// The second generation's map, or (verify mode) the first's when the two
// differ.
template <class Tree, class Host>
typename Tree::Value second_or_verified(const typename Tree::Value& session, const typename Tree::Value& root,
                                        Host& host) {
  typename Tree::Value second = host.call("_incremental_analyze_v2", session, root);
  if (!verify_on()) return second;
  typename Tree::Value first = host.call("_incremental_analyze_v1", session, root);
  const std::string second_text = host.map_text(second);
  const std::optional<std::string> diverged = divergence(second_text, host.map_text(first));
  if (!diverged) return second;
  host.note(*diverged);
  wipe_state<Tree>(session);
  return first;
}

template <class Tree, class Host>
typename Tree::Value reindex_entry(const typename Tree::Value& session, const typename Tree::Value& root, Host& host) {
  if (second_generation_on()) {
    std::string failure;
    if (auto served = host.unless_failed([&] { return second_or_verified<Tree>(session, root, host); }, failure))
      return *served;
    host.note(failure);
    wipe_state<Tree>(session);
  }
  return host.call("_incremental_analyze_v1", session, root);
}

// Reindexes root and makes the session's new CodeIndex (the old one's source
// root and markup cache).
template <class Tree, class Host>
typename Tree::Value reindex_after_write(typename Tree::Value session, const typename Tree::Value& index,
                                         const typename Tree::Value& root, Host& host) {
  typename Tree::Value data = host.call("_incremental_analyze", session, root);
  typename Tree::Value fresh = host.next_index(data, Tree::member(index, "source_root"), index);
  Tree::set_attr(fresh, "markup_cache", Tree::member(index, "markup_cache"));
  if (!Tree::is_none(session)) Tree::set_attr(session, "index", fresh);
  return fresh;
}

// A new CodeIndex over a snapshot's raw map, made the session's index (the
// live one's markup cache kept).
template <class Tree, class Host>
typename Tree::Value restore_index(typename Tree::Value session, const typename Tree::Value& source_root,
                                   const typename Tree::Value& raw, Host& host) {
  if (Tree::is_none(session)) return host.next_index(raw, source_root, Tree::none());
  typename Tree::Value live = Tree::read_attr(session, "index", Tree::none());
  typename Tree::Value fresh = host.next_index(raw, source_root, live);
  if (!Tree::is_none(live)) Tree::set_attr(fresh, "markup_cache", Tree::member(live, "markup_cache"));
  Tree::set_attr(session, "index", fresh);
  return fresh;
}

}  // namespace colloquy::upkeep
