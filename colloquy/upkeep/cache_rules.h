// The parse cache's rules written once over any tree view (the host's tables
// are changed in place, their values shared by identity): what one file's
// analysis leaves in the tables, the row a walked other file is listed with,
// and the inventory keys of the map.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/upkeep/reindex.h"

namespace colloquy::upkeep {

template <class Tree>
struct CacheTablesOf {
  typename Tree::Value results, sig, unindexed;
};

// A parse cache's tables: a new empty cache, and an older one without
// `unindexed` given one.
template <class Tree>
typename Tree::Value new_parse_cache() {
  typename Tree::Value cache = Tree::new_map();
  for (const char* table : {"results", "sig", "unindexed"}) Tree::set(cache, table, Tree::new_map());
  return cache;
}
template <class Tree>
void add_missing_tables(typename Tree::Value& cache) {
  if (!Tree::has(cache, "unindexed")) Tree::set(cache, "unindexed", Tree::new_map());
}

// The session's parse cache (none: no session, no attribute, None); without
// one, the cache start() gives (absent: three empty tables) made the
// session's.
template <class Tree>
typename Tree::Value parse_cache_of(const typename Tree::Value& session) {
  if (Tree::is_none(session)) return {};
  typename Tree::Value cache = Tree::read_attr(session, "_parse_cache", Tree::none());
  return Tree::is_none(cache) ? typename Tree::Value() : cache;
}
template <class Tree, class Start>
typename Tree::Value session_cache(typename Tree::Value& session, Start&& start) {
  typename Tree::Value cache = parse_cache_of<Tree>(session);
  if (Tree::is_present(cache)) return cache;
  cache = start();
  if (!Tree::is_present(cache)) cache = new_parse_cache<Tree>();
  if (!Tree::is_none(session)) Tree::set_attr(session, "_parse_cache", cache);
  return cache;
}
template <class Tree>
typename Tree::Value session_cache(typename Tree::Value& session) {
  return session_cache<Tree>(session, [] { return typename Tree::Value(); });
}

// The cache's three tables (TypeError for one that is no map); an older
// cache without `unindexed` gets one.
template <class Tree>
CacheTablesOf<Tree> tables_of(typename Tree::Value cache) {
  constexpr const char* what = "a parse cache table";
  typename Tree::Value results = Tree::map_arg(Tree::item(cache, "results"), what);
  typename Tree::Value sig = Tree::map_arg(Tree::item(cache, "sig"), what);
  add_missing_tables<Tree>(cache);
  return {std::move(results), std::move(sig), Tree::map_arg(Tree::item(cache, "unindexed"), what)};
}

// The second generation's cold start: a state that never took a file in
// (no `meta`) takes every listed code file as changed, its stat value copied
// from the cache's table `sig` into the state's `sig2`. Whether it starts cold.
template <class Tree>
bool start_cold(const typename Tree::Value& state, const typename Tree::Value& keys, const typename Tree::Value& sig,
                typename Tree::Value& sig2) {
  if (Tree::truthy(Tree::item(state, "meta"))) return false;
  Tree::each(keys, [&](const typename Tree::Value& item) {
    const typename Tree::Key key = Tree::key_of(item);
    typename Tree::Value pair = Tree::find_at(sig, key);
    if (Tree::is_present(pair)) Tree::put(sig2, key, pair);
  });
  return true;
}

// Records the analysis of the file under `key` (the analyzer's status and
// payload) with its stat value: an "ok" status keeps the payload as the
// file's record; any other makes the file an unindexed row
// {path, reason[, error]}.
template <class Tree>
void record_outcome(CacheTablesOf<Tree>& t, const typename Tree::Key& key, const typename Tree::Value& status,
                    const typename Tree::Value& payload, const typename Tree::Value& stat, const std::string& rel) {
  Tree::put(t.sig, key, stat);
  if (Tree::is_text_of(status, "ok")) {
    Tree::put(t.results, key, payload);
    Tree::drop(t.unindexed, key);
    return;
  }
  Tree::drop(t.results, key);
  typename Tree::Value row = Tree::new_map();
  Tree::set(row, "path", Tree::path(rel));
  Tree::set(row, "reason", status);
  if (Tree::truthy(payload)) Tree::set(row, "error", payload);
  Tree::put(t.unindexed, key, row);
}

// The map's row for a walked other file: the cache's unindexed row copied
// (the cache's stays as recorded), another stored value as it is, else an
// "unrecorded" row.
template <class Tree>
typename Tree::Value other_row(const CacheTablesOf<Tree>& t, const typename Tree::Key& key, const std::string& rel) {
  typename Tree::Value stored = Tree::find_at(t.unindexed, key);
  if (Tree::is_present(stored)) return Tree::copy_or_same(stored);
  typename Tree::Value row = Tree::new_map();
  Tree::set(row, "path", Tree::path(rel));
  Tree::set(row, "reason", Tree::text("unrecorded"));
  return row;
}

// Adds the inventory keys to the map `doc`: other files (a tree-listed
// `prior` map's entries kept beside them), the unindexed `rows` under the
// analyzer's cap, and the skipped directories. The analyzer's helpers come
// from `host`: other_files_list(names), other_files_max(), skipped_dirs().
template <class Tree, class Host>
void add_inventory(typename Tree::Value& doc, const typename Tree::Value& prior, const std::vector<std::string>& other,
                   const typename Tree::Value& rows, Host& host) {
  const bool from_tree = Tree::truthy(Tree::find(prior, "other_files_from_tree"));
  std::vector<std::string> prior_other;
  if (from_tree) {
    const typename Tree::Value listed = Tree::find(prior, "other_files");
    if (Tree::is_present(listed)) prior_other = Tree::path_items(listed);
  }
  if (auto names = other_file_names(from_tree, prior_other, other))
    Tree::set(doc, "other_files", host.other_files_list(*names));
  if (from_tree) Tree::set(doc, "other_files_from_tree", Tree::flag(true));

  const std::size_t count = Tree::length(rows);
  if (count > 0) {
    const std::size_t cap = host.other_files_max();
    if (count <= cap) {
      Tree::set(doc, "unindexed", rows);
    } else {
      Tree::set(doc, "unindexed", Tree::slice(rows, cap));
      Tree::set(doc, "unindexed_total", Tree::number(static_cast<std::int64_t>(count)));
    }
  }
  typename Tree::Value skipped = host.skipped_dirs();
  if (Tree::truthy(skipped)) Tree::set(doc, "skipped_dirs", skipped);
}

}  // namespace colloquy::upkeep
