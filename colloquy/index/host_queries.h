// The index's queries that read its host's own values, over any tree view
// and a host that gives them:
//   Value member(const char* name)        a member (a derived table made on first use)
//   void keep(const char* name, Value v)  a member replaced
//   bool aliasing()                       the tool-name aliasing switch, read at use
//   R released(F f)                       f() with the host's lock released
//   Value third_party(records, calls)     the sibling module's surface builder, looked up at each call
//   Value scan_markup(root, cache)        the sibling module's markup scan, looked up at each call
//   Value list_member(name)               a member that must be a list
//   names(items, what)                    the texts of items, as a query argument's (naming `what`)
//   root_path(root)                       the root as a path text
//   root_text()                           the member source_root as a path text, none without one
//   aliased_note(text)                    a card's note through the module's aliasing of texts, at use
//   skipped_names(root)                   the directory names a search skips under the root
//   Value project_files()                 every project file under the root, walked once
//   double grep_time_limit()              the module's search budget, read at use
// A binding id's refusal comes first where a query has no meaning on a value.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/index/binding_queries.h"
#include "colloquy/index/call_tree.h"
#include "colloquy/index/cards.h"
#include "colloquy/index/code_index.h"
#include "colloquy/index/dependencies.h"
#include "colloquy/index/grep.h"
#include "colloquy/index/listings.h"
#include "colloquy/index/markup_tree.h"
#include "colloquy/index/observed.h"
#include "colloquy/index/paths.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"
#include "colloquy/index/search.h"
#include "colloquy/index/skim.h"
#include "colloquy/index/source.h"
#include "colloquy/index/tree_sources.h"
#include "core/json.h"
#include "refiner/refiner.h"

namespace colloquy::index {

// The refusal a binding id gets for `query`, else answer() made with the
// host's lock released.
template <class Tree, class Host, class Answer>
typename Tree::Value unless_value(const CodeIndex& index, Host& host, const std::string& name, ValueQuery query,
                                  Answer&& answer) {
  if (std::optional<Json> refused = value_query_refusal(index, name, query, host.aliasing()))
    return Tree::json(*refused);
  return Tree::json(host.released(std::forward<Answer>(answer)));
}

// A query on a name that a binding id gets a refusal for.
template <ValueQuery Q, Json (*Query)(const CodeIndex&, const std::string&)>
struct Refusing {
  template <class Tree, class Host>
  static typename Tree::Value run(const CodeIndex& index, Host& host, const std::string& name) {
    return unless_value<Tree>(index, host, name, Q, [&] { return Query(index, name); });
  }
};

// A listing of a name, or of the whole repository without one.
template <ValueQuery Q, Json (*List)(const CodeIndex&, const std::optional<std::string>&, bool)>
struct NamedListing {
  template <class Tree, class Host>
  static typename Tree::Value run(const CodeIndex& index, Host& host, const std::optional<std::string>& name) {
    const bool aliasing = host.aliasing();
    if (!name) return Tree::json(host.released([&] { return List(index, name, aliasing); }));
    return unless_value<Tree>(index, host, *name, Q, [&] { return List(index, name, aliasing); });
  }
};

template <class Tree, class Host>
typename Tree::Value call_tree_of(const CodeIndex& index, Host& host, const std::string& name,
                                  const typename Tree::Value& direction, bool candidates) {
  std::optional<std::string> dir;  // another type never matches
  if (Tree::is_text(direction)) dir = Tree::text_of(direction);
  return unless_value<Tree>(index, host, name, ValueQuery::call_tree,
                            [&] { return call_tree(index, name, dir, candidates); });
}

template <class Tree, class Host>
typename Tree::Value trace_path_between(const CodeIndex& index, Host& host, const std::string& from,
                                        const std::string& to) {
  for (const std::string* end : {&from, &to})
    if (std::optional<Json> refused = value_query_refusal(index, *end, ValueQuery::trace_path, host.aliasing()))
      return Tree::json(*refused);
  return Tree::json(host.released([&] { return trace_path(index, from, to); }));
}

// One skim page from the member `skims_full`; offset() reads the page offset.
template <class Tree, class Host>
typename Tree::Value skim_page(const CodeIndex& index, Host& host, const std::string& name,
                               const std::function<std::int64_t()>& offset) {
  if (std::optional<Json> refused = value_query_refusal(index, name, ValueQuery::skim, host.aliasing()))
    return Tree::json(*refused);
  const typename Tree::Value skims = host.member("skims_full");
  const auto skim_of = [&](const std::string& id) -> std::optional<std::string> {
    const typename Tree::Value text = Tree::find(skims, id);
    if (!Tree::is_text(text)) return std::nullopt;
    return Tree::text_of(text);
  };
  return Tree::json(skim_source(index, name, skim_of, offset, refiner::skims::kMaxSteps));
}

// The dependency listing: the project's surface without a name, else one
// target's, made by the host's surface builder.
template <class Tree, class Host>
typename Tree::Value list_dependencies(const CodeIndex& index, Host& host, const std::optional<std::string>& name) {
  using Value = typename Tree::Value;
  const bool aliasing = host.aliasing();
  if (!name || name->empty()) {
    const bool other_files = Tree::truthy(host.member("other_files"));
    return whole_dependencies<Tree>(host.member("third_party"), other_files, aliasing);
  }
  if (std::optional<Json> refused = value_query_refusal(index, *name, ValueQuery::dependencies, host.aliasing()))
    return Tree::json(*refused);
  const DependencyTarget t = host.released([&] { return dependency_target(index, *name); });
  if (!t.answer.is_null()) return Tree::json(t.answer);
  const Value files = Tree::find(host.member("raw"), "files");
  const auto surface_of = [&](const Value& records, const Value& calls) { return host.third_party(records, calls); };
  return target_dependencies<Tree>(t, files, host.member("external_calls"), aliasing, surface_of);
}

// The unlisted-file listing with the index's own lists in their places.
template <class Tree, class Host>
typename Tree::Value list_unlisted_files(const CodeIndex&, Host& host) {
  const typename Tree::Value other = host.member("other_files"), skipped = host.member("skipped_dirs");
  const bool unlisted = Tree::truthy(other), excluded = Tree::truthy(skipped);
  const Json unindexed = unlisted ? Json(Tree::as_json(host.member("unindexed"))) : Json();
  typename Tree::Value out = Tree::json(unlisted_answer(unlisted, excluded, unindexed, host.aliasing()));
  if (unlisted) Tree::set(out, "unlisted_files", other);
  if (excluded) Tree::set(out, "excluded_dirs", skipped);
  return out;
}

// The project's anchor index, scanned at most once per index (an empty one
// without a root).
template <class Tree, class Host>
typename Tree::Value markup(Host& host) {
  using Value = typename Tree::Value;
  Value kept = host.member("_markup");
  if (!Tree::is_none(kept)) return kept;
  const Value root = host.member("source_root");
  if (Tree::is_none(root)) {
    kept = Tree::new_map();
    Tree::set(kept, "files", Tree::new_map());
    Tree::set(kept, "anchors", Tree::new_map());
  } else {
    kept = host.scan_markup(root, host.member("markup_cache"));
  }
  host.keep("_markup", kept);
  return kept;
}

// The files one search reads (search_paths): the analyzed files (the rows
// of files_meta), the markup files and, for a map without analyzed files,
// every project file.
template <class Tree, class Host>
std::vector<std::string> search_list(Host& host, const typename Tree::Value& root) {
  std::vector<std::string> analyzed;
  const auto add = [&](const typename Tree::Value& row) { analyzed.push_back(Tree::label(Tree::find(row, "path"))); };
  Tree::each(host.list_member("files_meta"), add);
  const std::vector<std::string> skipped = host.skipped_names(root);
  const std::vector<std::string> markup_paths = host.names(Tree::item(markup<Tree>(host), "files"), "a markup path");
  std::vector<std::string> project;
  if (analyzed.empty()) project = host.names(host.project_files(), "a path");
  return search_paths(analyzed, markup_paths, project, skipped);
}

// The project regex search (none without a root): the path filter taken
// root-relative, the module's time limit, and the files search_list gives.
template <class Tree, class Host>
typename Tree::Value grep_answer(const CodeIndex& index, Host& host, std::string pattern,
                                 std::optional<std::string> path, std::int64_t context,
                                 const typename Tree::Value& multiline) {
  const typename Tree::Value root = host.member("source_root");
  if (Tree::is_none(root)) {
    typename Tree::Value out = Tree::new_map();
    Tree::set(out, "error", Tree::text("no source root available for a raw text search"));
    return out;
  }
  GrepRequest request;
  request.pattern = std::move(pattern);
  request.root = host.root_path(root);
  if (path) request.path_filter = root_relative_name(*path, request.root);
  request.context = clamp_context(context);
  request.multiline = Tree::truthy(multiline);
  request.time_limit_s = host.grep_time_limit();
  request.search_paths = search_list<Tree>(host, root);
  return Tree::json(host.released([&] { return grep(index, std::move(request)); }));
}

// The anchor index's queries.
template <class Tree, class Host>
typename Tree::Value markup_of(const CodeIndex&, Host& host) {
  return markup<Tree>(host);
}
template <class Tree, class Host>
Json markup_files(const CodeIndex&, Host& host) {
  return markup_list_files<Tree>(markup<Tree>(host));
}
template <class Tree, class Host>
Json markup_anchors(const CodeIndex&, Host& host, const std::string& query) {
  return markup_find_anchor<Tree>(markup<Tree>(host), query);
}
template <class Tree, class Host>
typename Tree::Value markup_card(const CodeIndex&, Host& host, const std::string& raw) {
  return markup_get_definition<Tree>(markup<Tree>(host), raw);
}

// The source reads, under the root the host gives (none without one).
template <class Tree, class Host>
Json source_text(const CodeIndex& index, Host& host, const std::string& name, Line start, Line end, Line cap) {
  const std::optional<std::string> root = host.root_text();
  return host.released([&] { return read_source(index, root, name, start, end, cap); });
}
template <class Tree, class Host>
Json raw_file_text(const CodeIndex&, Host& host, const std::optional<std::string>& name, Line start, Line end) {
  const std::optional<std::string> root = host.root_text();
  if (!name) return Json();
  return host.released([&] { return read_raw_file(root, *name, start, end); });
}

// The cards: their sources the host's own tables, read entry by entry; the
// binding card's note as the host's aliasing gives it.
inline constexpr const char* kBindingCardNote =
    "read_source the scope for context; backflow its function for where these values come from";

template <class Tree, class Host>
Json binding_card_of(const CodeIndex& index, Host& host, const std::string& id) {
  const auto sources = card_sources<Tree>([&host](const char* name) { return host.member(name); });
  return binding_card(index, sources, id, host.aliased_note(kBindingCardNote));
}

template <class Tree, class Host>
Json definition_of(const CodeIndex& index, Host& host, const std::string& query) {
  const auto sources = card_sources<Tree>([&host](const char* name) { return host.member(name); });
  return definition(index, sources, query, host.aliased_note(kBindingCardNote));
}

// The rows of a node, a resolution and a search, each showing its record's
// own stamp.
template <class Tree, class Host>
typename Tree::Value brief_row(const CodeIndex& index, Host& host, const std::string& id) {
  return node_row<Tree>(brief(index, id), host.member("nodes"), id);
}

template <class Tree, class Host>
typename Tree::Value resolved_one(const CodeIndex& index, Host& host, const std::string& name) {
  const Json found = host.released([&] { return resolve_one(index, name); });
  return resolved_row<Tree>(found, host.member("nodes"));
}

template <class Tree, class Host>
typename Tree::Value searched_one(const CodeIndex& index, Host& host, const std::string& text) {
  const Json found = host.released([&] { return search_one(index, text); });
  return stamped_rows<Tree>(found, host.member("nodes"));
}

// Each name's rows, keyed by first occurrence.
template <class Tree, class Host>
typename Tree::Value searched_names(const CodeIndex& index, Host& host, const std::vector<std::string>& names) {
  const Json found = host.released([&] { return search_symbols(index, names); });
  return stamped_row_lists<Tree>(found, host.member("nodes"));
}

}  // namespace colloquy::index
