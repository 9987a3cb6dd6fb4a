// The pieces of the incremental step that decide what an edit reaches (the
// name delta, the language cohorts, the affected set, the class ancestry
// with reuse) and the per-file builders that turn one affected record into
// its resolved fragment; step.h runs them over the caller's state.
#pragma once
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "terrain2/assemble/scope_tables.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

using StrSet = core::OrderedSet<std::string>;

// "cfam" for "c" and "cpp"; any other language names its own cohort.
std::string cohort(std::string_view language);
// Whether files of `language` are resolved again together.
bool in_cohort_langs(std::string_view language);

// The bare name of one tagged name: a member entry ("parent|name") gives the
// text after its last "|", any other the text after its first ":" (empty
// when it has none).
std::string_view bare_name(std::string_view tagged);

// The stored coupling metas, as the affected-set rule reads them.
struct MetaStore {
  virtual ~MetaStore() = default;
  virtual bool has(std::string_view key) const = 0;
  virtual std::string language(std::string_view key) const = 0;
  // Whether the file's referenced tokens hold at least one of `names`.
  virtual bool references_any(std::string_view key, const std::vector<std::string>& names) const = 0;
};

// The distinct cache keys of a set held in any tree view, each with its
// value, in code-point order (a host set's iteration order changes from run
// to run).
template <class Tree>
std::vector<std::pair<std::string, typename Tree::Value>> sorted_keys(const typename Tree::Value& keys,
                                                                      const char* what) {
  if (Tree::is_none(keys)) throw core::TypeError(std::string(what) + " must be a set of cache keys, not None");
  std::vector<std::pair<std::string, typename Tree::Value>> out;
  StrSet seen;
  Tree::each(keys, [&](const typename Tree::Value& k) {
    std::string text = Tree::name_of(Tree::key_of(k), "a cache key");
    if (seen.insert(text)) out.emplace_back(std::move(text), k);
  });
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// What references_any answers of a stored meta held in any tree view: its
// `referenced` tokens walked once against `names` when they are fewer
// (`delta` holds the names as a set, made again when their number changed:
// the names only grow), else each name (as `text(name)`) looked up in them.
template <class Tree, class Text>
bool referenced_any(const typename Tree::Value& meta, const std::vector<std::string>& names,
                    std::unordered_set<std::string>& delta, Text&& text) {
  const typename Tree::Value referenced = Tree::item(meta, "referenced");
  if (Tree::length(referenced) < names.size()) {
    if (delta.size() != names.size()) delta = std::unordered_set<std::string>(names.begin(), names.end());
    bool hit = false;
    Tree::each(referenced, [&](const typename Tree::Value& t) {
      if (!hit && Tree::is_text(t) && delta.count(Tree::text_of(t))) hit = true;
    });
    return hit;
  }
  for (const auto& name : names)
    if (Tree::holds(referenced, text(name))) return true;
  return false;
}

// The affected set of one step: the changed and import-affected keys, then
// every key of the walk without a meta, of a touched cohort, or referencing
// a name of the delta. Reads the inputs as they stand at each call.
struct AffectedRule {
  const std::vector<std::string>& ordered;
  const StrSet& changed;
  const StrSet& import_affected;
  const StrSet& cohort_buckets;
  const MetaStore& meta;

  StrSet operator()(const StrSet& delta) const;
};

// The class ancestry of one step. Classes of affected files are resolved
// again, pass by pass: whenever a pass finds classes whose bases differ from
// the previous step's, their bare names and those of every class below them
// (in the previous or the new ancestry) join `delta` and `grow_affected` is
// called, so the next pass takes the classes of newly affected files. Every
// other class keeps its previous bases, its entry taken over from
// `prev_bases` (which keeps it in place, empty: it no longer finds that
// class). Returns the class-bases table in resolution order, then the
// reused entries in the order of `raw`; taken_from[i] is the position in
// `prev_bases` of the entry that entry i was taken from, else kNotTaken.
inline constexpr std::size_t kNotTaken = static_cast<std::size_t>(-1);
rs::ClassBases ancestry_with_reuse(const rs::RawExtends& raw, rs::ClassBases& prev_bases,
                               const std::function<std::optional<std::string>(std::string_view, std::string_view)>& resolve_base,
                               const std::function<bool(std::string_view path)>& file_affected, StrSet& delta,
                               const std::function<void()>& grow_affected, std::vector<std::size_t>& taken_from);

// One affected file's resolved output.
struct FileFragment {
  rs::EdgeFragment edges;
  rs::RefsFragment refs;
  core::Json external;  // scope id -> external-call entries
  core::Json defs;
  core::Json flow;
};

// Runs the four per-file builders, in the order their scaffolding dictates,
// on `rec` (a copy of the pristine record, which they consume).
FileFragment build_file_fragment(core::Json& rec, const rs::TableView& tables, const rs::ModuleDefNamesLookup& module_def_names,
                                 const OwnerLookup& owners);

}  // namespace terrain2::assemble::incremental
