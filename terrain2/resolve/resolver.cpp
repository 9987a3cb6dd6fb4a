/*
 * Turns the call sites in per-file records into edges between symbol ids. call_tables builds the
 * lookup tables from all records, BundleView presents them through the TableView interface, and
 * resolve_callee tries one kind of evidence after another for a single callee, yielding a target,
 * contested ids or nothing. resolve_calls_for_file runs that for the calls of a record, writes the
 * outcome back into them and collects edges, which are then merged and made into rows. Lookups
 * hand out pointers into the tables and fill memos as they go, so the tables must outlive the view
 * and stay unchanged while it is in use.
 */
#include "terrain2/resolve/resolver.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "core/errors.h"
#include "core/packed.h"
#include "languages/languages.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/chunks.h"
#include "terrain2/resolve/evidence.h"
#include "terrain2/resolve/family.h"
#include "terrain2/resolve/instance_types.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/symbols.h"
#include "terrain2/structure/tags.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

using core::Json;
namespace rec = records;

// ---- the bundle ----

void take_symbols(ResolutionTables& t, SymbolTables&& s) {
  // The tables are moved, not copied, so `s` is spent afterwards and must not be read for them
  // again.
  t.nodes = std::move(s.nodes);
  t.top_level_by_name = std::move(s.top_level_by_name);
  t.members = std::move(s.members_by_parent_and_name);
  t.top_level_classes = std::move(s.top_level_classes_by_name);
  t.static_ids = std::move(s.static_ids);
}

ResolutionTables call_tables(const Json& results, unsigned threads) {
  ResolutionTables t;
  // The order matters: the ancestry step reads both the top-level classes and the name bindings,
  // and the instance types read the top-level classes, so these must be in `t` before those two
  // calls.
  take_symbols(t, build_symbol_indexes(results, threads));
  t.module_aliases = build_module_aliases(results);
  t.name_bindings = build_name_bindings(results);
  ClassAncestry a = build_class_ancestry(results, t.top_level_classes, t.name_bindings, threads);
  t.class_ids = std::move(a.class_ids);
  t.class_bases = std::move(a.class_bases);
  t.merged_links = std::move(a.merged_links);
  t.instance_of = infer_instance_types(results, t.top_level_classes, threads);
  return t;
}

// ---- candidates ----

namespace {
constexpr std::size_t kScanUpTo = 16;  // shorter lists are scanned, not indexed
}

bool Candidates::in_path(std::string_view id, std::string_view path) { return rec::in_file(id, path); }

// A list of 16 ids is still scanned; from 17 on, the lazily built indexes answer.
bool Candidates::indexed() const { return ids_->size() > kScanUpTo; }

// A null result has two meanings: the list is short and has no index, or the index holds nothing
// for this path. A caller has to ask indexed() to tell them apart, as count_in_file does.
const std::vector<std::uint32_t>* Candidates::file_positions(std::string_view path) const {
  if (!indexed()) return nullptr;
  if (!by_file_) {
    // Every "::" of an id ends a path the id lies in, so the index answers
    // the prefix test exactly whatever the paths hold.
    by_file_ = std::make_unique<std::unordered_map<std::string_view, std::vector<std::uint32_t>>>();
    // An id "a.py::C::f" is filed under "a.py" and under "a.py::C". Ids are visited in list order,
    // so the positions under a path ascend and the front one is the first match. The keys are
    // views into the ids, which therefore must not change once this is built.
    for (std::uint32_t i = 0; i < ids_->size(); ++i) {
      const std::string_view id = (*ids_)[i];
      for (std::size_t k = id.find("::"); k != std::string_view::npos; k = id.find("::", k + 1)) {
        auto& pos = (*by_file_)[id.substr(0, k)];
        if (pos.empty() || pos.back() != i) pos.push_back(i);
      }
    }
  }
  auto it = by_file_->find(path);
  return it == by_file_->end() ? nullptr : &it->second;
}

const std::string* Candidates::first_in_file(std::string_view path) const {
  const std::string* first = nullptr;
  count_in_file(path, &first);
  return first;
}

// Returns how many ids lie in `path` and sets `only` to the first of them, even when there are
// several. A caller that needs a unique match must therefore check that the count is 1;
// first_in_file relies on the pointer alone.
std::size_t Candidates::count_in_file(std::string_view path, const std::string** only) const {
  *only = nullptr;
  if (const auto* pos = file_positions(path)) {
    if (!pos->empty()) *only = &(*ids_)[pos->front()];
    return pos->size();
  }
  // With an index in use, no positions means no match, so the scan below is left to short lists.
  if (indexed()) return 0;
  std::size_t n = 0;
  for (const auto& id : *ids_)
    if (in_path(id, path) && n++ == 0) *only = &id;
  return n;
}

// Finds the first id that equals `want` once its uid tags are stripped. `want` itself is compared
// as given, so it must come without tags.
const std::string* Candidates::first_untagged(std::string_view want) const {
  if (!indexed()) {
    for (const auto& id : *ids_)
      if (st::strip_uid_tags(id) == want) return &id;
    return nullptr;
  }
  if (!by_untagged_) {
    by_untagged_ = std::make_unique<std::unordered_map<std::string, std::uint32_t>>();
    // emplace keeps the position already stored for a text, so of several ids that differ only in
    // their tags the earliest wins, the same answer the scan gives.
    for (std::uint32_t i = 0; i < ids_->size(); ++i) by_untagged_->emplace(st::strip_uid_tags((*ids_)[i]), i);
  }
  auto it = by_untagged_->find(std::string(want));
  return it == by_untagged_->end() ? nullptr : &(*ids_)[it->second];
}

// Tells whether the ids differ only in their file part: "a.rb::M::C" and "b.rb::M::C" both leave
// "M::C" and give true. An id without "::" counts as an empty name, and an empty list gives true.
// The answer is computed once and kept.
bool Candidates::one_qualified_name() const {
  if (!one_qualified_) {
    auto qualified = [](std::string_view id) {
      const auto k = id.find("::");
      return k == std::string_view::npos ? std::string_view() : id.substr(k + 2);
    };
    bool same = true;
    const std::string_view first = ids_->empty() ? std::string_view() : qualified(ids_->front());
    for (const auto& id : *ids_)
      if (qualified(id) != first) {
        same = false;
        break;
      }
    one_qualified_ = same;
  }
  return *one_qualified_;
}

// ---- views ----

namespace {

// The chain walk over a view; ids are views into the tables and the start.
struct ViewChain {
  using Id = std::string_view;
  using Result = const std::string*;
  const TableView& t;
  ChainSeen& seen;

  // False for a class met before, so a walk that heeds it ends even when the bases form a cycle or
  // share an ancestor.
  bool visit(Id c) { return seen.insert(c).second; }
  Result member(Id c, std::string_view method) const { return t.member(c, method); }
  // Pushes the bases in reverse, which leaves the first base at the end of the vector, where a
  // stack is popped first.
  void push_bases(Id c, std::vector<Id>& stack) const {
    if (const auto* list = t.bases(c))
      for (auto it = list->rbegin(); it != list->rend(); ++it) stack.emplace_back(*it);
  }
};

// Adapts one file's table to the AliasMap interface. It holds a reference only, so it must not
// outlive the tables it was made from.
struct OrderedAliasMap final : AliasMap {
  explicit OrderedAliasMap(const OrderedMap<std::string, std::string>& m) : map(m) {}
  bool empty() const override { return map.empty(); }
  const std::string* find(std::string_view alias) const override { return map.find(alias); }
  const OrderedMap<std::string, std::string>& map;
};

struct OrderedBindingMap final : BindingMap {
  explicit OrderedBindingMap(const OrderedMap<std::string, StrPair>& m) : map(m) {}
  bool empty() const override { return map.empty(); }
  const StrPair* find(std::string_view local) const override { return map.find(local); }
  const OrderedMap<std::string, StrPair>& map;
};

}  // namespace

// Misses are remembered too: the memo stores the pointer even when it is null, and finding such an
// entry returns null without walking the bases again.
const std::string* TableView::chain(std::string_view cls, std::string_view method) const {
  if (const auto* hit = chain_memo_.find({cls, method})) return *hit;
  ChainSeen seen;
  ViewChain g{*this, seen};
  const std::string* hit = walk_class_chain(g, cls, method);
  chain_memo_.set({cls, method}, hit);
  return hit;
}

// Gathers the distinct methods that the classes called `name` lead to, in class order. Two classes
// that inherit the same method give one hit, and a name without classes is memoised as an empty
// list.
const std::vector<const std::string*>& TableView::chain_hits(std::string_view name, std::string_view method,
                                                             std::string_view family) const {
  // The family rides in the memo's first key, after a byte no name holds.
  std::string key(name);
  if (!family.empty()) key.append(1, '\0').append(family);
  if (const auto* have = hits_memo_.find({key, method})) return *have;
  std::vector<const std::string*> hits;
  if (const Candidates* cands = family_classes(name, family)) {
    std::unordered_set<std::string_view> kept;
    for (const auto& c : cands->ids())
      if (const std::string* hit = chain(c, method))
        if (kept.insert(*hit).second) hits.push_back(hit);
  }
  return *hits_memo_.try_emplace({key, method}).first = std::move(hits);
}

// Narrows a list to the ids of one language family. With no list or no family the input comes back
// unchanged. The result can be a list of size 0 rather than null, so callers must look at its size
// before taking an id.
const Candidates* TableView::of_family(const Candidates* list, std::string_view family) const {
  if (!list || family.empty()) return list;
  // The slot stays null when the whole list belongs to the family; the original is then returned,
  // along with the indexes it has already built. The memo is keyed by the list's address, so a
  // list must stay where it is.
  auto [slot, fresh] = family_memo_.try_emplace({list, std::string(family)});
  if (fresh) {
    std::vector<std::string> kept;
    bool all = true;
    for (const auto& id : list->ids()) {
      if (in_family(id, family))
        kept.push_back(id);
      else
        all = false;
    }
    if (!all) slot->second = std::make_unique<Candidates>(std::move(kept));
  }
  return slot->second ? slot->second.get() : list;
}

HeldIds::HeldIds(NodeTable& nodes, MemberTable& members) {
  // The keys move over first, so that the parents' pointers are taken
  // where the entries no longer move.
  nodes_.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    nodes_.append_new(std::move(nodes.begin()[i].key), nullptr, nodes.hash_at(i));
  // Entry i of nodes_ matches entry i of `nodes`, since the loop above appended in order. The
  // source keys have been moved out by now, so only the parent values may be read from it here.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (const auto& parent = nodes.entry(i).value) nodes_.begin()[i].value = held(*parent);
  members_.reserve(members.size());
  // The new member keys are made of pointers and views, not owned strings, so each part is first
  // given a lasting home: parent and member ids through held(), the bare name through names_.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& [key, id] = members.entry(i);
    const StrPairView k{*held(key.first), names_.keep(key.second)};
    members_.append_new(k, held(id), members.hash_at(i));
  }
}

// Gives one lasting address for an id. A node's id points at its key in nodes_; another id is
// copied into others_ once, and later requests for it get the same copy. others_ must therefore
// keep its elements in place as it grows.
const std::string* HeldIds::held(const std::string& id) {
  if (const std::size_t i = nodes_.index_of(id); i < nodes_.size()) return &nodes_.entry(i).key;
  if (const auto* other = other_at_.find(id)) return *other;
  const std::string* kept = &others_.emplace_back(id);
  other_at_.set(*kept, kept);
  return kept;
}

// When the tables are read directly, null covers both an unknown id and a node that has no parent.
const std::string* BundleView::parent(std::string_view id) const {
  if (ids_) return ids_->parent(id);
  const auto* p = t_.nodes.find(id);
  return p && *p ? &**p : nullptr;
}

// Each list gets one Candidates object, found again by the list's address. Its lazy indexes are
// thus built once, and of_family, which keys its memo by the Candidates pointer, can recognise it.
const Candidates* BundleView::wrap(const IdList* list) const {
  if (!list) return nullptr;
  auto& slot = wrapped_[list];
  if (!slot) slot = std::make_unique<Candidates>(list->ids());
  return slot.get();
}

const Candidates* BundleView::functions(std::string_view name) const { return wrap(t_.top_level_by_name.find(name)); }
const Candidates* BundleView::classes(std::string_view name) const { return wrap(t_.top_level_classes.find(name)); }

const std::vector<InstanceInterval>* BundleView::intervals(std::string_view scope, std::string_view var) const {
  const auto* vars = t_.instance_of.find(scope);
  return vars ? vars->find(var) : nullptr;
}

// Null when the file has no aliases recorded; the alias step treats that like an empty map.
std::unique_ptr<AliasMap> BundleView::aliases_of(std::string_view file) const {
  const auto* m = t_.module_aliases.find(file);
  return m ? std::make_unique<OrderedAliasMap>(*m) : nullptr;
}

std::unique_ptr<BindingMap> BundleView::bindings_of(std::string_view file) const {
  const auto* m = t_.name_bindings.find(file);
  return m ? std::make_unique<OrderedBindingMap>(*m) : nullptr;
}

// ---- the evidence ladder ----

namespace {

bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The last component of an id: after its last "::", then after the last ".".
std::string_view last_component(std::string_view id) {
  // For "a.rb::M::C.run" the first cut leaves "C.run" and the second "run". An id with neither
  // separator comes back whole.
  const auto k = id.rfind("::");
  if (k != std::string_view::npos) id = id.substr(k + 2);
  const auto d = id.rfind('.');
  return d == std::string_view::npos ? id : id.substr(d + 1);
}

// Works out one query. It keeps references to the query and the view, so it must not outlive them.
// run() picks the steps by the shape of the callee and sets root_ and method_ for dotted callees;
// the steps for undotted ones must not read these, as they are still empty there.
class Ladder {
 public:
  Ladder(const CalleeQuery& q, const TableView& t)
      : q_(q),
        t_(t),
        langs_(languages::tables()),
        parent_id_(t.parent(q.caller_id)),
        family_(language_family(q.language)) {}

  const std::string* run() {
    const std::string_view callee = q_.callee;
    // Without class ids there are no bases to follow, so a bare "super" or "base" is then looked
    // up like an ordinary name.
    if ((callee == "super" || callee == "base") && t_.has_class_ids()) return bare_super();
    const auto dot = callee.find('.');
    if (dot == std::string_view::npos) return unqualified();
    // The cut is at the first dot: "a.b.c" gives root "a" and method "b.c". Steps that need the
    // last name have to cut again, as module_alias does.
    root_ = callee.substr(0, dot);
    method_ = callee.substr(dot + 1);
    if ((root_ == "super" || root_ == "base") && !method_.empty() && t_.has_class_ids()) return super_member();
    // For a self-like receiver, as for super, the answer is final even when null. The later steps
    // would take the receiver for a class or a module name. Below this line a miss moves on to the
    // next step.
    if (root_ == "self" || root_ == "cls" || root_ == "this" || root_ == "Self") return own_class();
    if (q_.language == "ruby" && !t_.classes_empty())
      if (const auto* hit = ruby_calls()) return hit;
    if (t_.has_instance_of() && q_.line)
      if (const auto* hit = typed_local()) return hit;
    if (const auto* hit = imported_class()) return hit;
    if (const auto* hit = class_name()) return hit;
    return module_alias();
  }

 private:
  // The class that encloses the caller: from its parent up to 50 steps
  // outward; nullptr when the climb ends off a class.
  const std::string* enclosing_class() const {
    const std::string* cls = parent_id_;
    // The step limit also ends a climb whose parent links form a loop. The loop can stop without
    // reaching a class, which is why the next line tests again.
    for (int guard = 0; cls && !t_.is_class(*cls) && guard < 50; ++guard) cls = t_.parent(*cls);
    return cls && t_.is_class(*cls) ? cls : nullptr;
  }

  // Constructor chaining, or Ruby's call of the overridden method.
  const std::string* bare_super() const {
    const std::string* cls = enclosing_class();
    if (!cls) return nullptr;
    const auto* bases = t_.bases(*cls);
    if (!bases) return nullptr;
    if (q_.language == "ruby") {
      // Ruby's bare super calls the method of the same name, so the name is taken from the
      // caller's own id, without its tags, and looked up along each base's chain.
      const std::string meth = st::strip_uid_tags(last_component(q_.caller_id));
      for (const auto& b : *bases)
        if (const auto* hit = t_.chain(b, meth)) return hit;
      return nullptr;
    }
    // Only the direct bases are asked, through member() and not chain(). For a base "a.ts::Base"
    // the names tried are "Base" and then "constructor".
    for (const auto& b : *bases) {
      const std::string base_name = st::strip_uid_tags(last_component(b));
      if (const auto* hit = t_.member(b, base_name)) return hit;
      if (const auto* hit = t_.member(b, "constructor")) return hit;
    }
    return nullptr;
  }

  // super.m / base.m: the bases' chains, never the caller's own class.
  const std::string* super_member() const {
    const std::string* cls = enclosing_class();
    if (!cls) return nullptr;
    if (const auto* bases = t_.bases(*cls))
      for (const auto& b : *bases)
        if (const auto* hit = t_.chain(b, method_)) return hit;
    return nullptr;
  }

  // self.m / cls.m / this.m / Self.m, optionally through one typed field.
  const std::string* own_class() const {
    if (!parent_id_ || parent_id_->empty()) return nullptr;
    if (!t_.has_class_ids()) return t_.member(*parent_id_, method_);
    const std::string* cls = enclosing_class();
    // A caller that is not inside a class still has a parent, and the name is looked up directly
    // in it, with no inheritance.
    if (!cls) return t_.member(*parent_id_, method_);
    const auto dot = method_.find('.');
    if (dot != std::string_view::npos && t_.has_instance_of()) {
      // For self.repo.save, method_ is "repo.save", so the field is "repo" and the real method
      // "save". The type comes from the last interval recorded for the field on the class; the
      // call's line is not consulted, as it is for locals.
      const std::string_view field = method_.substr(0, dot), real_method = method_.substr(dot + 1);
      const auto* ivs = t_.intervals(*cls, field);
      if (ivs && !ivs->empty())
        if (const auto* hit = t_.chain(ivs->back().type, real_method)) return hit;
    }
    return t_.chain(*cls, method_);
  }

  // Ruby: Name.new reaches the class's initialize (or the class), and
  // name.call a callable defined directly in the caller.
  const std::string* ruby_calls() const {
    const std::string_view callee = q_.callee;
    if (ends_with(callee, ".new")) {
      // Drops the four characters of ".new" and keeps the part after the last dot, so "m.User.new"
      // looks for the class "User".
      std::string_view cls_name = callee.substr(0, callee.size() - 4);
      if (const auto d = cls_name.rfind('.'); d != std::string_view::npos) cls_name = cls_name.substr(d + 1);
      const std::string* target = nullptr;
      if (const Candidates* all = t_.classes(cls_name)) {
        const Candidates* cands = t_.of_family(all, family_);
        // A class in the caller's own file wins over the others, whatever their number. The family
        // filter matters only for the fallbacks that follow.
        target = all->first_in_file(q_.file_path);
        if (!target && cands->size() == 1) target = &cands->ids().front();
        // One class reopened in several files: any declaration leads to it.
        if (!target && cands->size() > 1 && cands->one_qualified_name()) target = &cands->ids().front();
      }
      if (target) {
        const auto* init = t_.chain(*target, "initialize");
        return init ? init : target;
      }
    }
    if (method_ == "call")
      if (const auto* hit = t_.member(q_.caller_id, root_)) return hit;
    return nullptr;
  }

  // A local whose type a constructor assignment of the same scope proves
  // at the call's line.
  const std::string* typed_local() const {
    const auto* ivs = t_.intervals(q_.caller_id, root_);
    if (!ivs) return nullptr;
    // The first interval that covers the line decides. If its type lacks the method, the result is
    // null and run() goes on to the next steps.
    for (const auto& iv : *ivs)
      if (iv.covers(*q_.line)) return t_.chain(iv.type, method_);
    return nullptr;
  }

  // A class the file imports by name: exactly one class of the imported
  // name in the imported file.
  const std::string* imported_class() const {
    if (!q_.name_bindings || q_.name_bindings->empty() || t_.classes_empty()) return nullptr;
    const StrPair* b = q_.name_bindings->find(root_);
    if (!b) return nullptr;
    // The binding holds the imported file and the name it has there, which can differ from the
    // local one: with A imported as B, root_ is "B" and the classes are looked up under "A".
    const Candidates* cands = t_.classes(b->second);
    if (!cands) return nullptr;
    const std::string* only = nullptr;
    if (cands->count_in_file(b->first, &only) != 1) return nullptr;
    return t_.chain(*only, method_);
  }

  // A class named by the receiver: the same file's, else the only one; with
  // several and none of them here, the distinct hits are contested.
  const std::string* class_name() const {
    if (t_.classes_empty() || method_.empty()) return nullptr;
    // A local of the caller with this name hides the class, so the receiver cannot be taken for
    // it.
    if (q_.caller_locals && !q_.caller_locals->empty() && q_.caller_locals->contains(root_)) return nullptr;
    const Candidates* all = t_.classes(root_);
    if (!all) return nullptr;
    const Candidates* cands = t_.of_family(all, family_);
    const std::string* target = all->first_in_file(q_.file_path);
    if (!target && cands->size() == 1) target = &cands->ids().front();
    if (target) return t_.chain(*target, method_);
    // Even a single distinct hit is contested here, not returned, because the class itself is
    // undecided. run() still tries module_alias afterwards; if that finds a target, the contested
    // ids are ignored by resolve_calls_for_file.
    if (cands->size() > 1 && q_.ambiguous_out)
      for (const std::string* hit : t_.chain_hits(root_, method_, family_)) q_.ambiguous_out->push_back(*hit);
    return nullptr;
  }

  // alias.f: exactly one top-level function, else class, of that name in
  // the aliased file.
  const std::string* module_alias() const {
    if (!q_.module_aliases || q_.module_aliases->empty()) return nullptr;
    const std::string_view callee = q_.callee;
    const auto d = callee.rfind('.');
    // The cut is at the last dot, so "pkg.util.load" looks for the alias "pkg.util" and the name
    // "load". A dot is certain to exist, as run() sends undotted callees elsewhere.
    const std::string* target = q_.module_aliases->find(callee.substr(0, d));
    if (!target || target->empty()) return nullptr;
    const std::string_view func = callee.substr(d + 1);
    const std::string* only = nullptr;
    if (const Candidates* fns = t_.functions(func); fns && fns->count_in_file(*target, &only) == 1) return only;
    if (!t_.classes_empty())
      if (const Candidates* cls = t_.classes(func); cls && cls->count_in_file(*target, &only) == 1) return only;
    return nullptr;
  }

  // Does nothing when the query has no list to fill, so steps may contest without checking.
  void contest(const std::string& a) const {
    if (q_.ambiguous_out) q_.ambiguous_out->push_back(a);
  }

  // A callee without ".".
  const std::string* unqualified() const {
    const std::string_view callee = q_.callee;
    const std::string module_id = std::string(q_.file_path) + "::<module>";
    const bool implicit_this = langs_.implicit_this_langs.contains(q_.language);

    // The caller's containers, innermost first; the module level is left to
    // the steps below, which see classes too.
    std::string_view current = q_.caller_id;
    bool have = true;
    while (have && current != module_id) {
      // A class on the way out is searched only in languages where a bare name can mean a member
      // of the current object; elsewhere the climb passes over it. Functions and other containers
      // are searched directly, without inheritance.
      if (t_.has_class_ids() && t_.is_class(current)) {
        if (implicit_this)
          if (const auto* hit = t_.chain(current, callee)) return hit;
      } else if (const auto* hit = t_.member(current, callee)) {
        return hit;
      }
      const std::string* up = t_.parent(current);
      have = up != nullptr;
      if (have) current = *up;
    }

    // A name an import binds is the import's. Bound from outside the
    // project, no definition of the project is its target (the call is
    // external); bound from inside, a same-named definition of this file
    // is not.
    const bool* bound_in_repo = q_.import_names ? q_.import_names->find(callee) : nullptr;
    // The lookup has three outcomes: null when no import binds the name, false when it is bound
    // from outside the project, true when bound from inside.
    if (bound_in_repo && !*bound_in_repo) return nullptr;
    const bool shadowed = bound_in_repo != nullptr;

    // The file's own import of the name.
    if (q_.name_bindings && !q_.name_bindings->empty())
      if (const StrPair* b = q_.name_bindings->find(callee)) {
        // For a binding to "load" in "util.py" this is "util.py::load". It is compared with ids
        // stripped of their tags, so a tagged definition matches as well.
        const std::string want = b->first + "::" + b->second;
        if (const Candidates* fns = t_.functions(b->second))
          if (const auto* hit = fns->first_untagged(want)) return hit;
        if (!t_.classes_empty())
          if (const Candidates* cls = t_.classes(b->second))
            if (const auto* hit = cls->first_untagged(want)) return hit;
      }

    const Candidates* all_fns = t_.functions(callee);
    const Candidates* all_cls = t_.classes_empty() ? nullptr : t_.classes(callee);
    const bool shared_namespace = langs_.shared_namespace_langs.contains(q_.language);

    // The same file first.
    const std::string* same_fn = all_fns && !shadowed ? all_fns->first_in_file(q_.file_path) : nullptr;
    const std::string* same_cls = all_cls && !shadowed ? all_cls->first_in_file(q_.file_path) : nullptr;
    // Where functions and classes share one namespace, neither can be preferred and both are
    // contested. In other languages the function wins.
    if (same_fn && same_cls) {
      if (!shared_namespace) return same_fn;
      contest(*same_fn);
      contest(*same_cls);
      return nullptr;
    }
    if (same_fn) return same_fn;
    if (same_cls) return same_cls;

    // Unique across the codebase, among files of the caller's language
    // family; a file-local function of another file is refused by linkage.
    const Candidates* fns = t_.of_family(all_fns, family_);
    const Candidates* cls = t_.of_family(all_cls, family_);
    const std::size_t n_fns = fns ? fns->size() : 0, n_cls = cls ? cls->size() : 0;
    const std::string* fn_hit = nullptr;
    const std::string* refused = nullptr;
    // Functions and classes are judged by their own counts, so several functions of the name do
    // not bar a single class. A lone static function is set aside in `refused`, to be reported
    // only if nothing else is found.
    if (n_fns == 1) {
      const std::string& only = fns->ids().front();
      if (!t_.statics_empty() && t_.is_static(only))
        refused = &only;
      else
        fn_hit = &only;
    }
    const std::string* cls_hit = n_cls == 1 ? &cls->ids().front() : nullptr;
    // Skipping the same-file steps is not enough for a name bound by an import: the only candidate
    // in the codebase may still be this file's own definition, and it is dropped here.
    if (shadowed) {
      if (fn_hit && rec::in_file(*fn_hit, q_.file_path)) fn_hit = nullptr;
      if (cls_hit && rec::in_file(*cls_hit, q_.file_path)) cls_hit = nullptr;
    }
    if (fn_hit && cls_hit) {
      if (!shared_namespace) return fn_hit;
      contest(*fn_hit);
      contest(*cls_hit);
      return nullptr;
    }
    if (fn_hit) return fn_hit;
    if (cls_hit) return cls_hit;

    if (!q_.ambiguous_out) return nullptr;
    // With two or more candidates in the family, all of them are contested. A lone one is reported
    // only if linkage refused it; one dropped as this file's own leaves nothing to report.
    if (n_fns + n_cls > 1) {
      if (fns)
        for (const auto& id : fns->ids()) contest(id);
      if (cls)
        for (const auto& id : cls->ids()) contest(id);
    } else if (refused) {
      contest(*refused);
    }
    return nullptr;
  }

  const CalleeQuery& q_;
  const TableView& t_;
  const languages::Tables& langs_;
  const std::string* parent_id_;
  std::string_view family_;  // name-matched candidates come from files of this family only
  std::string_view root_, method_;
};

}  // namespace

const std::string* resolve_callee(const CalleeQuery& q, const TableView& t) { return Ladder(q, t).run(); }

// ---- call edges ----

namespace {

// The keys of the caller's own scope-definition table, hashed on first use
// when the table is large.
class ScopeLocals final : public LocalNames {
 public:
  explicit ScopeLocals(const Json* defs) : defs_(defs) {}
  bool empty() const override { return !defs_ || defs_->empty(); }
  bool contains(std::string_view name) const override {
    if (empty()) return false;
    // Up to eight names are compared one by one; a larger table is hashed once, with views into
    // its keys, so it must stay unchanged while this object is used.
    if (defs_->size() <= 8) {
      for (auto it = defs_->begin(); it != defs_->end(); ++it)
        if (it.key() == name) return true;
      return false;
    }
    if (!index_) {
      index_ = std::make_unique<std::unordered_set<std::string_view>>();
      for (auto it = defs_->begin(); it != defs_->end(); ++it) index_->insert(it.key());
    }
    return index_->count(name) != 0;
  }

 private:
  const Json* defs_;
  mutable std::unique_ptr<std::unordered_set<std::string_view>> index_;
};

// The record's `_scope_defs` by scope key, each scope's locals made once.
// The table is read, never written, while the calls are marked; the scope
// names asked for come from the call records, which marking grows, so the
// cache keeps copies of them.
class ScopeDefs {
 public:
  explicit ScopeDefs(const Json& defs) {
    for (auto it = defs.begin(); it != defs.end(); ++it) by_scope_.try_emplace(it.key(), &*it);
  }
  // A scope without an entry gets an empty set of locals, not an error. The returned reference is
  // to a separately allocated object, so it stays valid when more scopes are added to the cache.
  const LocalNames& locals(std::string_view scope) {
    auto [made, fresh] = locals_.try_emplace(scope);
    if (!fresh) return **made;
    const Json* defs = nullptr;
    if (auto d = by_scope_.find(scope); d != by_scope_.end()) {
      defs = &rec::map_or_empty(d->second, "a scope's definitions");
    }
    *made = std::make_unique<ScopeLocals>(defs);
    return **made;
  }

 private:
  std::unordered_map<std::string_view, const Json*> by_scope_;  // views into the table's own keys
  OrderedMap<std::string, std::unique_ptr<ScopeLocals>> locals_;
};

}  // namespace

// Resolves the calls of one record and marks them in place; `marks`, if given, receives the index
// and outcome of each call marked. Malformed input throws partway, and calls handled before that
// keep their marks.
EdgeFragment resolve_calls_for_file(Json& f, const TableView& t, std::vector<CallMark>* marks) {
  EdgeFragment fragment;
  const std::string path = rec::need_str(f, "path");
  const std::unique_ptr<AliasMap> aliases = t.aliases_of(path);
  const std::unique_ptr<BindingMap> bindings = t.bindings_of(path);
  const ImportShadows shadows(f);
  ScopeDefs scope_defs(rec::map_or_empty(rec::get(f, "_scope_defs"), "_scope_defs"));
  auto calls_it = f.find("calls");
  if (calls_it == f.end()) throw core::KeyError("calls");
  if (!calls_it->is_array()) throw core::TypeError("calls must be a list");
  Json* items = &*calls_it;
  const std::string* language = nullptr;
  std::vector<std::string> contested;

  for (std::size_t i = 0; i < items->size(); ++i) {
    Json& call = (*items)[i];
    const std::string& caller = rec::need_str(call, "caller");
    const std::string caller_id = path + "::" + caller;
    // A caller that is not in the symbol table could not be the start of an edge, so its calls are
    // left unmarked.
    if (!t.has_node(caller_id)) continue;
    // An opaque receiver names nothing: the external-call table reports it.
    if (const Json* dropped = rec::get(call, "_recv_dropped"); dropped && rec::truthy(*dropped)) continue;

    const std::string& callee = rec::need_str(call, "callee");
    const Json& line = rec::need(call, "line");
    // The line may be null. The call can still resolve, but the step that types locals by line is
    // skipped, and the site keeps the null.
    std::optional<std::int64_t> line_no;
    if (!line.is_null()) line_no = rec::as_int(line, "line");
    // The language is read when the first call gets this far, so a record whose calls are all
    // skipped earlier does not need one.
    if (!language) language = &rec::need_str(f, "language");

    // The vector is reused across calls, and a call that resolved may have left ids in it, so it
    // has to be emptied each time.
    contested.clear();
    CalleeQuery q;
    q.callee = callee;
    q.file_path = path;
    q.caller_id = caller_id;
    q.module_aliases = aliases.get();
    q.name_bindings = bindings.get();
    q.line = line_no;
    q.language = *language;
    q.ambiguous_out = &contested;
    q.caller_locals = &scope_defs.locals(caller);
    q.import_names = shadows.empty() ? nullptr : &shadows;
    const std::string* target = resolve_callee(q, t);

    if (!target) {
      if (contested.empty()) continue;
      // Several steps may contest the same id. Sorting first brings equal ids together for
      // unique() and fixes the order: b, a, b becomes a, b.
      std::sort(contested.begin(), contested.end());
      contested.erase(std::unique(contested.begin(), contested.end()), contested.end());
      Json list = Json::array();
      for (auto& id : contested) list.push_back(std::move(id));
      // The mark takes a copy of the list, so it must be made before the next line moves the list
      // into the call.
      if (marks) marks->push_back({i, list});
      call["ambiguous"] = std::move(list);
      continue;
    }
    // The site copies what it needs before the call is marked, since `line`, `indent` and `args`
    // refer into the call object that marking grows. A missing indent becomes 0, while missing
    // args are left out.
    Json site = Json::object();
    site["line"] = line;
    const Json* indent = rec::get(call, "indent");
    site["indent"] = indent ? *indent : Json(0);
    if (const Json* args = rec::get(call, "args")) site["args"] = *args;
    // A null value in the mark stands for a resolved call; an ambiguous one carries its list of
    // ids.
    if (marks) marks->push_back({i, Json()});
    call["resolved"] = true;
    auto [sites, fresh] = fragment.try_emplace(StrPairView{caller_id, *target});
    if (fresh) *sites = Json::array();
    sites->push_back(std::move(site));
  }
  return fragment;
}

// The view and its memos last for this one call. For many files, make one BundleView and use the
// overload that takes it, as resolve_call_edges does.
EdgeFragment resolve_calls_for_file(Json& f, const ResolutionTables& T) {
  const BundleView view(T);
  return resolve_calls_for_file(f, view);
}

void merge_edge_fragment(EdgeFragment& edges, EdgeFragment&& fragment) {
  // On an equal key the later sites replace the earlier ones and are not added to them. Keys begin
  // with the caller's file path, so this arises when two records share a path.
  edges.absorb(std::move(fragment), [](Json& have, Json&& later) { have = std::move(later); });
}

Json edge_records(const EdgeFragment& edges) {
  // The overload called below moves the strings and sites out of its argument, so a copy is given
  // up to keep the caller's edges whole.
  EdgeFragment copy = edges;
  return edge_records(std::move(copy));
}

Json edge_record(std::string caller, std::string callee, Json sites, bool packed) {
  Json r = Json::object();
  r["caller"] = std::move(caller);
  r["callee"] = std::move(callee);
  r["sites"] = std::move(sites);
  if (packed) return core::pack(r);
  return r;
}

// Rows follow the order in which the edges were first added; nothing is sorted here. The entries
// are moved from, so `edges` must not be read afterwards.
Json edge_records(EdgeFragment&& edges, unsigned threads, bool packed) {
  Json out = Json::array();
  auto& rows = out.get_ref<Json::array_t&>();
  // All rows exist before the work is split, so the array does not grow under the threads and each
  // index is written by one chunk only.
  rows.resize(edges.size());
  parallel_chunks(edges.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      auto& e = *(edges.begin() + static_cast<std::ptrdiff_t>(i));
      rows[i] = edge_record(std::move(e.key.first), std::move(e.key.second), std::move(e.value), packed);
    }
  });
  return out;
}

Json resolve_call_edges(Json& results, std::vector<std::vector<CallMark>>* marks) {
  if (!results.is_array()) throw core::TypeError("results must be a list of records");
  // The tables are built from every record before the first call is resolved, because a target may
  // lie in a later file. They must also outlive the view, which refers to them.
  const ResolutionTables T = call_tables(results);
  const BundleView view(T);
  EdgeFragment edges;
  for (Json& f : results) {
    std::vector<CallMark>* file_marks = nullptr;
    // A list is added for each record, even if none of its calls gets marked, so a `marks` that
    // starts empty lines up with `results` by index. The pointer is taken anew each round, as
    // growing the vector may move its elements.
    if (marks) file_marks = &marks->emplace_back();
    merge_edge_fragment(edges, resolve_calls_for_file(f, view, file_marks));
  }
  return edge_records(std::move(edges));
}

}  // namespace terrain2::resolve
