// The graph diff of an edit: the call edges, symbols, module constants and
// CSS declarations that one write added, removed or changed, between the
// three tables read from the refined maps before and after it.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text_arena.h"

namespace editor {

// Any hash of an id, for callers without one of their own. Equal ids must
// hash equal within the two tables that are compared.
std::size_t id_hash(std::string_view id);

struct EdgePair {
  std::size_t hash;  // of the pair: pair_hash of the two ids' hashes
  std::string_view caller, callee;
};

struct SymbolId {
  std::size_t hash;
  std::string_view id;
};

// A module or CSS rule scope: each name with a non-empty list of entries and
// the right-hand side of its last entry ("" when that entry has none).
struct ValueScope {
  std::string_view scope;
  std::vector<std::pair<std::string_view, std::string_view>> names;
};

inline std::size_t pair_hash(std::size_t caller, std::size_t callee) {
  return caller * 0x9E3779B97F4A7C15ull ^ (callee + 0x632BE59BD9B4E019ull + (caller << 6) + (caller >> 2));
}

// What the graph diff reads of one map. The views point into the tables' own
// copies made by keep(), or into texts that outlive the tables.
class GraphTables {
 public:
  std::vector<EdgePair> edges;
  std::vector<SymbolId> symbols;
  std::vector<ValueScope> scopes;

  // A copy of `text` that lives as long as the tables.
  std::string_view keep(std::string_view text) { return texts_.keep(text); }

 private:
  core::TextArena texts_;
};

// Scopes whose bindings count as values: module scopes (ids ending
// "::<module>") and CSS rule scopes (ids holding "::css::").
bool is_value_scope(std::string_view scope_id);

// The short form of an id: the text after its last "/" or "\".
std::string_view short_id(std::string_view id);

// The cap of each list of the map delta when the caller gives none.
inline constexpr std::size_t STATIC_DIFF_CAP = 10;

// The map delta: the seven lists that have a non-empty difference, in their
// fixed order, each cut to `cap` entries; the note alone when none has.
core::Json static_diff(const GraphTables& before, const GraphTables& after, std::size_t cap);

}  // namespace editor
