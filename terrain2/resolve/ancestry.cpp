/*
 * Turns parsed file records into class ancestry. Class ids and raw base texts are gathered per
 * file, merged in record order, and each text is then resolved to a class id against read-only
 * name, import and module-scope tables. Only after that are several declarations of one type
 * linked to each other, because partners are appended behind the bases already resolved. The link
 * pairs are kept apart from the bases, so that a member lookup can cross them while the
 * inheritance rows leave them out.
 */
#include "terrain2/resolve/ancestry.h"

#include <algorithm>
#include <vector>

#include "core/depth.h"
#include "core/text.h"
#include "deepcall/deepcall.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/evidence.h"
#include "terrain2/resolve/family.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/symbols.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

using core::Json;
namespace rec = records;

namespace {

// A value of another type compares unequal here and never reaches get_ref, which needs a string.
bool is_text(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

// Handles one level of items and recurses for the next. The path goes down unchanged because each
// id is built from the item's own qualified_name: path "a.py" and name "Outer.Inner" give
// "a.py::Outer.Inner".
void collect_items(const Json& items, const std::string& path, IdSet& class_ids, RawExtends& raw) {
  // Taken at each level, since the recursion goes as deep as the input nests.
  core::DepthGuard guard;
  for (const Json& item : items) {
    std::string id = path + "::" + rec::need_str(item, "qualified_name");
    const Json& type = rec::need(item, "type");
    // A type that is not a string counts as a class too.
    if (!(type.is_string() && is_function_kind(type.get_ref<const std::string&>()))) {
      class_ids.insert(id);
      const Json& extends = rec::list_or_empty(rec::get(item, "extends"), "extends");
      if (!extends.empty()) {
        // The id was declared before in this file, so the texts are united in first-seen order: A,
        // B followed by B, C gives A, B, C.
        if (RawBases* have = raw.find(id)) {
          for (const Json& t : extends) {
            const std::string& text = rec::as_str(t, "a base text");
            if (std::find(have->texts.begin(), have->texts.end(), text) == have->texts.end())
              have->texts.push_back(text);
          }
        } else {
          // The path is stored beside the texts because they are resolved later, away from the
          // record, and the lookup starts from the declaring file.
          RawBases entry{path, {}};
          for (const Json& t : extends) entry.texts.push_back(rec::as_str(t, "a base text"));
          raw.set(id, std::move(entry));
        }
      }
    }
    // Runs for functions as well, so a class nested in a function body is still collected.
    collect_items(rec::list_or_empty(rec::get(item, "children"), "children"), path, class_ids, raw);
  }
}

// The path and the qualified name of an id, split at its first "::".
bool split_id(std::string_view id, std::string_view& path, std::string_view& qualified) {
  // "a.rb::Foo::Bar" gives "a.rb" and "Foo::Bar". Both views borrow from the id, which must
  // outlive them.
  const auto k = id.find("::");
  if (k == std::string_view::npos) return false;
  path = id.substr(0, k);
  qualified = id.substr(k + 2);
  return true;
}

// Makes b a base of a, in one direction. The pair is recorded even when b was in the list already,
// so a declared base that is also a partner counts as a link.
void link(ClassBases& class_bases, PairSet& links, const std::string& a, const std::string& b) {
  auto& list = class_bases[a];
  if (std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
  links.insert({a, b});
}

// Presents the ancestry tables as the graph that walk_class_chain expects. Ids are views into the
// tables, which must therefore stay unchanged during a walk.
struct TableChain {
  using Id = std::string_view;
  using Result = const std::string*;
  const ClassBases& bases;
  const MemberTable& members;
  ChainSeen& seen;

  // Insertion fails for a class seen before, which ends cycles. Merged declarations always form
  // one, as each is a base of the other.
  bool visit(Id c) { return seen.insert(c).second; }
  Result member(Id c, std::string_view method) const { return members.find({c, method}); }
  // The stack pops from its end, so bases X, Y are pushed as Y, X and X is visited first. A class
  // without an entry pushes nothing.
  void push_bases(Id c, std::vector<Id>& stack) const {
    if (const auto* list = bases.find(c))
      for (auto it = list->rbegin(); it != list->rend(); ++it) stack.emplace_back(*it);
  }
};

}  // namespace

void collect_raw_extends(const Json& f, IdSet& class_ids, RawExtends& raw) {
  const std::string& path = rec::need_str(f, "path");
  // Declared outside the call so that whatever plain_structure puts in it lives until the walk is
  // done.
  Json held;
  collect_items(rec::list_or_empty(rec::plain_structure(f, held), "structure"), path, class_ids, raw);
}

// The arguments must go first, as separators inside them would mislead the searches from the
// right: "pkg.Base[typing.T]" is cut to "pkg.Base" and then gives "Base", where the uncut text
// would give "T]". The result can be empty, as for "(x)", and callers check for that.
std::string_view base_bare_name(std::string_view text) {
  const auto cut = text.find_first_of("<[(");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  text = core::text::strip(text);
  if (const auto dot = text.rfind('.'); dot != std::string_view::npos) text = text.substr(dot + 1);
  if (const auto sep = text.rfind("::"); sep != std::string_view::npos) text = text.substr(sep + 2);
  return text;
}

std::optional<std::string> BaseResolver::class_named(std::string_view simple, std::string_view file_path) const {
  const std::vector<std::string>* cands = classes_.candidates(simple);
  if (!cands || cands->empty()) return std::nullopt;
  // A class in the same file wins over an import; if there are several, the first in candidate
  // order is taken.
  for (const auto& c : *cands)
    if (rec::in_file(c, file_path)) return c;
  if (const StrPair* b = bindings_.binding(file_path, simple)) {
    // Spelled like a class id, so a binding to file "lib/a.py" and name "Base" looks for
    // "lib/a.py::Base".
    const std::string want = b->first + "::" + b->second;
    for (const auto& c : *cands)
      if (rec::untagged(c) == want) return c;
  }
  // Unique by name among the classes of the file's language family.
  const FamilyCount only = count_in_family(*cands, path_family(file_path));
  // With two or more classes of that name the base stays unresolved, rather than being tied to an
  // arbitrary one.
  if (only.count == 1) return *only.first;
  return std::nullopt;
}

// Follows a module-level assignment such as Base = pkg.Other. Each definition of the name must
// lead to the same class; a single entry of another kind, or one that does not resolve, rejects
// the alias as a whole.
std::optional<std::string> BaseResolver::alias_base(std::string_view simple, std::string_view file_path) const {
  const Json* entries = defs_.entries(file_path, simple);
  const Json& list = rec::list_or_empty(entries, "a definition list");
  if (list.empty()) return std::nullopt;
  std::optional<std::string> target;
  bool several = false;
  for (const Json& e : list) {
    if (const Json* aug = rec::get(e, "aug"); aug && rec::truthy(*aug)) return std::nullopt;
    const Json* kind = rec::get(e, "kind");
    if (!kind || !(is_text(*kind, "name") || is_text(*kind, "subscript"))) return std::nullopt;
    const Json* rhs = rec::get(e, "rhs");
    // A missing or null rhs becomes empty text, which the check on the bare name below turns into
    // no result.
    const std::string_view text = rhs && !rhs->is_null() ? std::string_view(rec::as_str(*rhs, "rhs")) : "";
    const std::string_view name = base_bare_name(text);
    // An assignment to its own name would only repeat the class lookup that operator() has already
    // tried without success.
    if (name.empty() || name == simple) return std::nullopt;
    // Calls class_named and not operator(), which keeps this to one hop: two aliases that name
    // each other cannot recurse.
    auto cls = class_named(name, file_path);
    if (!cls) return std::nullopt;
    if (!target) {
      target = std::move(cls);
    } else if (*target != *cls) {
      several = true;
    }
  }
  if (several) return std::nullopt;
  return target;
}

std::optional<std::string> BaseResolver::operator()(std::string_view name, std::string_view file_path) const {
  const std::string_view simple = base_bare_name(name);
  if (simple.empty()) return std::nullopt;
  if (auto cls = class_named(simple, file_path)) return cls;
  return alias_base(simple, file_path);
}

ModuleDefs module_defs_of(const Json& results) {
  ModuleDefs out;
  for (const Json& f : rec::list_or_empty(&results, "results")) {
    const std::string& path = rec::need_str(f, "path");
    const Json& scopes = rec::map_or_empty(rec::get(f, "_scope_defs"), "_scope_defs");
    // A record without a module scope still gets an entry, with no names in it.
    const Json& module = rec::map_or_empty(rec::get(scopes, "<module>"), "the module scope");
    OrderedMap<std::string, const Json*> names;
    names.reserve(module.size());
    for (const auto& kv : module.items()) names.set(kv.key(), &kv.value());
    out.set(path, std::move(names));
  }
  return out;
}

ClassAncestry build_class_ancestry(const Json& results, const NameIndex& top_level_classes,
                                   const NameBindings& name_bindings, unsigned threads) {
  ClassAncestry a;
  RawExtends raw;
  const Json& list = rec::list_or_empty(&results, "results");
  {
    // Per-file shares, merged in record order: a class declared again keeps
    // its first place and file and gains the base texts it lacked.
    struct Share {
      IdSet class_ids;
      RawExtends raw;
    };
    // Each task writes only the slot of its own record, so the workers need no lock.
    std::vector<Share> shares(list.size());
    deepcall::parallel_for(list.size(), threads,
                           [&](std::size_t i) { collect_raw_extends(list[i], shares[i].class_ids, shares[i].raw); });
    // The sums are upper bounds, as an id present in two shares is counted twice.
    std::size_t ids = 0, raws = 0;
    for (const Share& s : shares) ids += s.class_ids.size(), raws += s.raw.size();
    a.class_ids.reserve(ids);
    raw.reserve(raws);
    for (Share& s : shares) {
      a.class_ids.absorb(std::move(s.class_ids));
      raw.absorb(std::move(s.raw), [](RawBases& have, RawBases&& more) {
        for (std::string& text : more.texts)
          if (std::find(have.texts.begin(), have.texts.end(), text) == have.texts.end())
            have.texts.push_back(std::move(text));
      });
    }
  }
  // The lookups and the resolver keep references to these tables, so the tables are built first
  // and stay alive until the resolving is done.
  const ModuleDefs defs = module_defs_of(list);
  const NameIndexLookup classes(top_level_classes);
  const NameBindingsLookup bindings(name_bindings);
  const ModuleDefsTableLookup module_defs(defs);
  const BaseResolver resolve_base(classes, bindings, module_defs);
  // Each class's bases resolve on their own against tables nobody changes.
  std::vector<std::vector<std::string>> resolved(raw.size());
  deepcall::parallel_for(raw.size(), threads, [&](std::size_t i) {
    const RawBases& bases = raw.entry(i).value;
    for (const auto& text : bases.texts)
      if (auto id = resolve_base(text, bases.path)) resolved[i].push_back(std::move(*id));
  });
  // Stored serially in the order of raw, so the thread count does not affect the table. A class
  // with no resolved base gets no entry.
  for (std::size_t i = 0; i < resolved.size(); ++i)
    if (!resolved[i].empty()) a.class_bases.set(raw.entry(i).key, std::move(resolved[i]));
  a.merged_links = merge_ancestry_links(list, a.class_ids, a.class_bases, classes);
  return a;
}

PairSet merge_ancestry_links(const Json& results, const IdSet& class_ids, ClassBases& class_bases,
                              const ClassLookup& top_level_classes) {
  struct FileInfo {
    std::size_t order;
    bool ruby;
  };
  PairSet links;
  const Json& list = rec::list_or_empty(&results, "results");
  OrderedMap<std::string, FileInfo> files;
  // Each file's path and language read once: 'r' Ruby, 's' Rust.
  std::vector<const std::string*> paths;
  std::vector<char> kinds;
  paths.reserve(list.size());
  kinds.reserve(list.size());
  bool any_ruby = false;
  for (const Json& f : list) {
    paths.push_back(&rec::need_str(f, "path"));
    const Json& language = rec::need(f, "language");
    kinds.push_back(is_text(language, "ruby") ? 'r' : is_text(language, "rust") ? 's' : 0);
    any_ruby = kinds.back() == 'r' || any_ruby;
  }
  // Only Ruby declarations are looked up by their file.
  if (any_ruby) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto [info, fresh] = files.try_emplace(*paths[i]);
      // The size after insertion gives the place of first appearance: paths a, b, a number a as 0
      // and b as 1.
      if (fresh) info->order = files.size() - 1;
      // Set for repeated paths too, so the last record of a path decides its language while the
      // first decides its order.
      info->ruby = kinds[i] == 'r';
    }
  }

  // Ruby declarations, ordered by their files so that the partner order
  // does not hang on how the caller's set iterates.
  struct Member {
    std::size_t order;
    std::string_view id, qualified;
  };
  std::vector<Member> ruby;
  if (any_ruby) {
    for (const std::string& id : class_ids) {
      std::string_view path, qualified;
      if (!split_id(id, path, qualified)) continue;
      const FileInfo* info = files.find(path);
      if (info && info->ruby) ruby.push_back({info->order, id, qualified});
    }
  }
  std::stable_sort(ruby.begin(), ruby.end(), [](const Member& a, const Member& b) { return a.order < b.order; });
  OrderedMap<std::string, std::vector<std::string>> groups;
  // Grouped by qualified name across files: "a.rb::Foo" and "b.rb::Foo" meet under "Foo".
  for (const Member& m : ruby) groups[m.qualified].emplace_back(m.id);
  for (const auto& g : groups) {
    const auto& members = g.value;
    if (members.size() < 2) continue;
    // Links each member to all the others: three declarations give six pairs, and each gains the
    // other two as bases.
    for (const auto& cid : members) {
      auto& bases = class_bases[cid];
      for (const auto& o : members) {
        if (o == cid) continue;
        if (std::find(bases.begin(), bases.end(), o) == bases.end()) bases.push_back(o);
        links.insert({cid, o});
      }
    }
  }

  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (kinds[i] != 's') continue;
    const Json& f = list[i];
    const std::string& path = *paths[i];
    for (const Json& e : rec::list_or_empty(rec::get(f, "_impl_types"), "_impl_types")) {
      const std::string& q = rec::as_str(e, "an _impl_types entry");
      const std::string impl_id = path + "::" + q;
      const auto dot = q.rfind('.');
      // For "shapes.Circle" only "Circle" goes on, since the candidates are looked up by bare
      // name.
      const std::string bare = rec::untagged(dot == std::string::npos ? std::string_view(q)
                                                                       : std::string_view(q).substr(dot + 1));
      const std::vector<std::string>* cands = top_level_classes.candidates(bare);
      const std::string* only = nullptr;
      std::size_t n = 0;
      if (cands)
        for (const auto& c : *cands)
          if (c != impl_id && in_family(c, "rust")) {
            only = &c;
            ++n;
          }
      // No candidate, or more than one, leaves the impl block unlinked.
      if (n != 1) continue;
      const std::string type_id = *only;
      // Linked both ways, so a lookup that starts at the type finds the members of the impl block
      // and the reverse.
      link(class_bases, links, type_id, impl_id);
      link(class_bases, links, impl_id, type_id);
    }
  }
  return links;
}

Json build_inheritance_edges(const Json& results) {
  const Json& list = rec::list_or_empty(&results, "results");
  const SymbolTables symbols = build_symbol_indexes(list);
  const NameBindings bindings = build_name_bindings(list);
  const ClassAncestry a = build_class_ancestry(list, symbols.top_level_classes_by_name, bindings);
  return inheritance_rows(a.class_bases, a.merged_links);
}

Json inheritance_rows(const ClassBases& class_bases, const PairSet& merged_links) {
  Json rows = Json::array();
  for (const auto& [cls, bases] : class_bases)
    for (const auto& base : bases) {
      // The pair has a direction, and links hold both, so neither way shows up as inheritance.
      if (merged_links.contains({cls, base})) continue;
      rows.push_back(Json{{"subclass", cls}, {"base", base}});
    }
  return rows;
}

// A class already in `seen` is skipped together with its bases, so leftover entries can hide a
// member.
const std::string* resolve_on_class_chain(std::string_view cls_id, std::string_view method,
                                           const ClassBases& class_bases, const MemberTable& members,
                                           ChainSeen& seen) {
  TableChain g{class_bases, members, seen};
  return walk_class_chain(g, cls_id, method);
}

}  // namespace terrain2::resolve
