/*
 * Turns the names a file mentions into references to the symbols they denote, then into sorted
 * records. For each file a resolver tries import aliases and bindings, the file's own top level
 * and last a name unique in the language family; the hits are grouped by scope, symbol and kind.
 * In a whole run the symbol tables and module-level names are built from the full record set
 * before the first file is resolved, and mentions leave their record as its turn comes.
 */
#include "terrain2/resolve/references.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "core/packed.h"
#include "terrain2/resolve/chunks.h"
#include "terrain2/resolve/evidence.h"
#include "terrain2/resolve/family.h"
#include "terrain2/resolve/records.h"
#include "terrain2/structure/tags.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

using core::Json;
namespace rec = records;

// ---- module-level names ----

void ModuleDefNames::set(std::string_view file, IdSet names) {
  by_file_.set(file, std::move(names));
  // The name index points at keys of `by_file_`, so a change drops it and the next definers() call
  // builds it anew.
  by_name_.reset();
}

bool ModuleDefNames::defines(std::string_view file, std::string_view name) const {
  const IdSet* names = by_file_.find(file);
  return names && names->contains(name);
}

// Counts the files of the family that bind the name at module level, and sets `first` to the first
// of them in table order, or to null. A file of unknown family counts too, and an empty `family`
// admits all files.
std::size_t ModuleDefNames::definers(std::string_view name, std::string_view family, const std::string** first) const {
  if (!by_name_) {
    by_name_ = std::make_unique<OrderedMap<std::string, std::vector<const std::string*>>>();
    for (const auto& e : by_file_)
      for (const auto& n : e.value) (*by_name_)[n].push_back(&e.key);
  }
  *first = nullptr;
  const auto* files = by_name_->find(name);
  if (!files) return 0;
  std::size_t count = 0;
  for (const std::string* file : *files) {
    if (!family.empty())
      if (const std::string_view f = path_family(*file); !f.empty() && f != family) continue;
    if (count++ == 0) *first = file;
  }
  return count;
}

ModuleDefNames module_def_names_of(const Json& results) {
  ModuleDefNames out;
  for (const Json& r : rec::list_or_empty(&results, "results")) {
    const std::string& path = rec::need_str(r, "path");
    IdSet names;
    const Json& defs = rec::map_or_empty(rec::get(r, "_scope_defs"), "_scope_defs");
    if (auto it = defs.find("<module>"); it != defs.end())
      for (auto n = it->begin(); it->is_object() && n != it->end(); ++n) names.insert(n.key());
    out.set(path, std::move(names));
  }
  return out;
}

// ---- the per-file pass ----

namespace {

class MentionResolver {
 public:
  // The family comes from the record's language field here, not from the path's suffix. The path
  // is kept as a view, so the caller's string must outlive the resolver.
  MentionResolver(const TableView& t, const ModuleDefNamesLookup& defs, const Json& f, std::string_view path)
      : t_(t),
        defs_(defs),
        path_(path),
        family_(language_family(language_of(f))),
        aliases_(t.aliases_of(path)),
        bindings_(t.bindings_of(path)),
        shadows_(f) {}

  // The symbol one mention of the file refers to.
  std::optional<std::string> resolve_one(std::string_view name) const {
    // For "a.b.c.d" the prefixes "a.b.c", "a.b" and "a" are tried in turn. If "a.b" is the alias,
    // "c" is looked up at the top level of its target and "d" is dropped; a miss there ends the
    // search.
    if (name.find('.') != std::string_view::npos) {
      // Longest alias prefix first; the first alias decides.
      if (aliases_ && !aliases_->empty())
        for (auto k = name.rfind('.'); k != std::string_view::npos;
             k = k == 0 ? std::string_view::npos : name.rfind('.', k - 1))
          if (const std::string* target = aliases_->find(name.substr(0, k))) {
            std::string_view next = name.substr(k + 1);
            return top_level_id(*target, next.substr(0, next.find('.')));
          }
      // Without an alias the first segment may be an imported name: "Dog.bark" then refers to what
      // Dog is bound to, not to bark.
      const StrPair* b = binding(name.substr(0, name.find('.')));
      if (!b) return std::nullopt;
      return top_level_id(b->first, b->second);
    }
    // A name an import binds is the import's (as for calls): no function
    // or class of this file, and, from outside the project, nothing of the
    // project's but the file's own binding of it.
    const bool* bound_in_repo = shadows_.find(name);
    // For a name bound by an import, the file's own module-level binding goes first. An import
    // from outside the project stops there; one from inside goes on to the binding table and then
    // to the unique search.
    if (bound_in_repo) {
      if (defs_.defines(path_, name)) return std::string(path_) + "::" + std::string(name);
      if (!*bound_in_repo) return std::nullopt;
    } else if (auto own = top_level_id(path_, name)) {
      return own;
    }
    if (const StrPair* b = binding(name)) return top_level_id(b->first, b->second);
    // Unique across the codebase, among files of the family: functions,
    // classes and module-level bindings together hold exactly one entry.
    const Candidates* fns = t_.family_functions(name, family_);
    const Candidates* cls = t_.family_classes(name, family_);
    const std::string* first_file = nullptr;
    const std::size_t n_fns = fns ? fns->size() : 0, n_cls = cls ? cls->size() : 0;
    const std::size_t n_mod = defs_.definers(name, family_, &first_file);
    // A sum of one means a single source holds the symbol, and the next step picks that source. A
    // function and a class of one name make two and resolve to nothing.
    if (n_fns + n_cls + n_mod != 1) return std::nullopt;
    std::string only = n_fns ? fns->ids().front() : n_cls ? cls->ids().front() : *first_file + "::" + std::string(name);
    // The import hides the file's own functions and classes, so a sole hit in this very file
    // cannot be what the name means.
    if (bound_in_repo && rec::in_file(only, path_)) return std::nullopt;
    return only;
  }

 private:
  const StrPair* binding(std::string_view local) const {
    return bindings_ && !bindings_->empty() ? bindings_->find(local) : nullptr;
  }

  // The id under which `file` defines `name` at its top level.
  std::optional<std::string> top_level_id(std::string_view file, std::string_view name) const {
    // Functions are tried before classes, and a kind decides only with exactly one hit: two
    // functions of one name are passed over for a single class, then for a module-level name.
    for (const Candidates* c : {t_.functions(name), t_.classes(name)}) {
      if (!c) continue;
      const std::string* only = nullptr;
      std::size_t n = 0;
      c->each_in_file(file, [&](const std::string& id) {
        // The text after the path and "::", without its tag, must equal the whole name, so an item
        // with a longer qualified name does not count.
        if (st::strip_uid_tags(std::string_view(id).substr(file.size() + 2)) == name && n++ == 0) only = &id;
      });
      if (n == 1) return *only;
    }
    if (defs_.defines(file, name)) return std::string(file) + "::" + std::string(name);
    return std::nullopt;
  }

  static std::string_view language_of(const Json& f) {
    const Json* l = rec::get(f, "language");
    return l && l->is_string() ? std::string_view(l->get_ref<const std::string&>()) : std::string_view();
  }

  const TableView& t_;
  const ModuleDefNamesLookup& defs_;
  std::string_view path_;
  std::string_view family_;
  std::unique_ptr<AliasMap> aliases_;
  std::unique_ptr<BindingMap> bindings_;
  const ImportShadows shadows_;
};

}  // namespace

RefsFragment resolve_references_for_file(Json& f, const TableView& t, const ModuleDefNamesLookup& module_def_names) {
  RefsFragment fragment;
  // A copy, because removing the mentions below changes the record. Reading the path first also
  // means that a record without a usable path keeps its mentions.
  const std::string path = rec::need_str(f, "path");
  Json mentions = Json::array();
  if (auto it = f.find("mentions"); it != f.end()) {
    mentions = std::move(*it);
    f.erase(it);
  }
  const Json& list = rec::list_or_empty(&mentions, "mentions");
  const MentionResolver resolver(t, module_def_names, f, path);
  for (const Json& m : list) {
    const std::string& scope = rec::need_str(m, "scope");
    std::string scope_id = path + "::" + scope;
    if (!t.has_node(scope_id) && scope != "<module>") continue;
    const std::optional<std::string> symbol = resolver.resolve_one(rec::need_str(m, "name"));
    // A symbol never references itself from its own scope.
    if (!symbol || *symbol == scope_id) continue;
    // Kind and line are read only once the mention has resolved, so a gap in an unresolved one
    // raises nothing.
    const std::string& kind = rec::need_str(m, "kind");
    const Json& line = rec::need(m, "line");
    fragment[StrTripleView{scope_id, *symbol, kind}].push_back(line);
  }
  return fragment;
}

RefsFragment resolve_references_for_file(Json& f, const ResolutionTables& T, const ModuleDefNamesLookup& module_def_names) {
  const BundleView view(T);
  return resolve_references_for_file(f, view, module_def_names);
}

// A scope, symbol and kind met again, as when two records share a path, takes the later lines in
// place of the earlier ones; they are not joined.
void merge_refs_fragment(RefsFragment& refs, RefsFragment&& fragment) {
  refs.absorb(std::move(fragment), [](std::vector<Json>& have, std::vector<Json>&& later) { have = std::move(later); });
}

void distinct_lines(std::vector<std::int64_t>& lines) {
  // unique drops only neighbouring equals, so the sort comes first: 7, 3, 7 becomes 3, 7, 7 and
  // then 3, 7.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

Json reference_records(const RefsFragment& refs, unsigned threads, bool packed) {
  std::vector<const RefsFragment::Entry*> order;
  order.reserve(refs.size());
  for (const auto& e : refs) order.push_back(&e);
  // The keys are distinct, so the order is total and any sort gives it.
  parallel_sort(order, threads, [](const auto* a, const auto* b) {
    return reference_less(KeyTraits<StrTriple>::view(a->key), KeyTraits<StrTriple>::view(b->key));
  });
  Json out = Json::array();
  auto& rows = out.get_ref<Json::array_t&>();
  // All rows exist before the chunks start, so each chunk fills its own range and the array does
  // not grow meanwhile.
  rows.resize(order.size());
  parallel_chunks(order.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const RefsFragment::Entry* e = order[i];
      std::vector<std::int64_t> lines;
      lines.reserve(e->value.size());
      for (const Json& l : e->value) lines.push_back(rec::as_int(l, "line"));
      distinct_lines(lines);
      Json& r = rows[i];
      r = Json::object();
      r["scope"] = e->key.scope;
      r["symbol"] = e->key.symbol;
      r["kind"] = e->key.kind;
      r["sites"] = Json(lines);
      if (packed) r = core::pack(r);
    }
  });
  return out;
}

Json resolve_references(Json& results, std::size_t count) {
  if (!results.is_array()) throw core::TypeError("results must be a list of records");
  // The tables cover all records although only the first `count` have their mentions resolved, so
  // names defined in later records still take part.
  const ResolutionTables T = call_tables(results);
  const ModuleDefNames defs = module_def_names_of(results);
  const BundleView view(T);
  RefsFragment refs;
  count = std::min(count, results.size());
  for (std::size_t i = 0; i < count; ++i) merge_refs_fragment(refs, resolve_references_for_file(results[i], view, defs));
  return reference_records(refs);
}

}  // namespace terrain2::resolve
