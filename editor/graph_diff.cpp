/*
 * Compares two GraphTables and reports the differences as JSON lists. Edges and symbols go through
 * missing_from once per direction, while const_values first flattens the scopes into ValueRef
 * entries that are matched by id and then compared by value. The lookups go through DistinctIndex,
 * which relies on the stored hashes, so both tables must be hashed the same way. Intermediate
 * results are views and pointers into the tables until they are copied into strings, so the tables
 * must stay alive and unchanged during static_diff.
 */
#include "editor/graph_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "core/quote.h"
#include "core/text.h"

namespace editor {

namespace {

constexpr std::string_view kModuleEnd = "::<module>";
constexpr std::string_view kCssMark = "::css::";

// Open-addressing index of the distinct entries of one vector, by hash and
// equality.
template <class T, class Eq>
class DistinctIndex {
 public:
  DistinctIndex(const std::vector<T>& items, Eq eq) : items_(items), eq_(eq) {
    // The size is a power of two so that mask_ can stand in for a modulo, and at least twice the
    // entry count, so an empty slot always remains to end a probe. 20 items get 64 slots.
    std::size_t size = 16;
    while (size < items.size() * 2) size <<= 1;
    mask_ = size - 1;
    slots_.assign(size, kEmpty);
    for (std::size_t k = 0; k < items.size(); ++k) insert(k);
  }

  // The index of the entry equal to `x`, or npos.
  std::size_t find(const T& x) const {
    for (std::size_t s = x.hash & mask_;; s = (s + 1) & mask_) {
      const std::uint32_t k = slots_[s];
      if (k == kEmpty) return npos;
      if (items_[k].hash == x.hash && eq_(items_[k], x)) return k;
    }
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  void insert(std::size_t k) {
    const T& x = items_[k];
    for (std::size_t s = x.hash & mask_;; s = (s + 1) & mask_) {
      const std::uint32_t at = slots_[s];
      if (at == kEmpty) {
        slots_[s] = static_cast<std::uint32_t>(k);
        return;
      }
      // The first of equal entries keeps the slot. static_diff depends on this: const_values lists
      // the last binding first, so find returns that binding.
      if (items_[at].hash == x.hash && eq_(items_[at], x)) return;
    }
  }

  // Held by reference: the slots store positions in this vector, so it must outlive the index and
  // not change.
  const std::vector<T>& items_;
  Eq eq_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

// The members of `from` that `other` lacks (duplicates of `from` kept).
template <class T, class Eq>
std::vector<const T*> missing_from(const std::vector<T>& from, const std::vector<T>& other, Eq eq) {
  const DistinctIndex<T, Eq> index(other, eq);
  std::vector<const T*> out;
  for (const T& x : from)
    if (index.find(x) == DistinctIndex<T, Eq>::npos) out.push_back(&x);
  return out;
}

void cut(std::vector<std::string>& texts, std::size_t cap) {
  if (texts.size() > cap) texts.resize(cap);
}

core::Json text_list(std::vector<std::string> texts) {
  core::Json out = core::Json::array();
  for (std::string& t : texts) out.push_back(std::move(t));
  return out;
}

// edge_list: the pairs sorted by full caller, then full callee, each made
// "short caller -> short callee", the first `cap` kept.
core::Json edge_list(std::vector<const EdgePair*> pairs, std::size_t cap) {
  const auto key = [](const EdgePair* p) { return std::pair(p->caller, p->callee); };
  // Sorting by full ids brings equal pairs together for unique, and the cap then cuts in that
  // order, not in the order of the shortened texts.
  std::sort(pairs.begin(), pairs.end(), [&](const EdgePair* x, const EdgePair* y) { return key(x) < key(y); });
  pairs.erase(std::unique(pairs.begin(), pairs.end(), [&](const EdgePair* x, const EdgePair* y) { return key(x) == key(y); }),
              pairs.end());
  std::vector<std::string> texts;
  for (const EdgePair* p : pairs) {
    if (texts.size() == cap) break;
    texts.push_back(std::string(short_id(p->caller)) + " -> " + std::string(short_id(p->callee)));
  }
  return text_list(std::move(texts));
}

// Short ids of distinct ids, sorted, the first `cap` kept.
core::Json short_list(std::vector<std::string_view> ids, std::size_t cap) {
  std::sort(ids.begin(), ids.end());
  // Duplicates are dropped by full id only: "a/m.py::f" and "b/m.py::f" both stay and give two
  // equal "m.py::f" entries. Shortening can change the order, hence the second sort before the
  // cut.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (std::string_view id : ids) texts.emplace_back(short_id(id));
  std::sort(texts.begin(), texts.end());
  cut(texts, cap);
  return text_list(std::move(texts));
}

// A value id "<base>::<name>" kept as its two parts, with the hash of the
// whole text, so the tables are made without building the texts.
struct ValueRef {
  std::size_t hash;
  std::string_view base, name, value;

  std::size_t size() const { return base.size() + 2 + name.size(); }
  // Reads the joined text without building it: base "ab" and name "c" give ':' at 2 and 3 and
  // name[0] at 4.
  char at(std::size_t k) const {
    if (k < base.size()) return base[k];
    k -= base.size();
    return k < 2 ? ':' : name[k - 2];
  }
  std::string text() const { return std::string(base).append("::").append(name); }
};

// Calls can be chained: hashing "a" and then "b" from that result equals hashing "ab". A value id
// thus hashes the same however it is split into base and name.
std::size_t fnv(std::size_t h, std::string_view s) {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

bool same_value_id(const ValueRef& x, const ValueRef& y) {
  // Equal base lengths line the separators up, so the parts can be compared directly. Otherwise
  // different splits may spell one id: base "a" with name "b::c" and base "a::b" with name "c" are
  // both "a::b::c".
  if (x.base.size() == y.base.size()) return x.base == y.base && x.name == y.name;
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k)
    if (x.at(k) != y.at(k)) return false;
  return true;
}

// const_values: the value ids of the module and CSS rule scopes with their
// values, last binding first, so that the first of equal ids is the one a
// table keyed by id ends up holding.
std::vector<ValueRef> const_values(const GraphTables& t) {
  std::vector<ValueRef> out;
  for (auto s = t.scopes.rbegin(); s != t.scopes.rend(); ++s) {
    std::string_view base;
    // "m.py::<module>" is cut to "m.py", so a name x in it gets the id "m.py::x"; a CSS rule scope
    // keeps its full id as the base.
    if (core::text::ends_with(s->scope, kModuleEnd)) base = s->scope.substr(0, s->scope.size() - kModuleEnd.size());
    else if (s->scope.find(kCssMark) != std::string_view::npos) base = s->scope;
    else continue;
    const std::size_t h = fnv(fnv(0xCBF29CE484222325ull, base), "::");
    for (auto n = s->names.rbegin(); n != s->names.rend(); ++n) out.push_back({fnv(h, n->first), base, n->first, n->second});
  }
  return out;
}

}  // namespace

std::size_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

bool is_value_scope(std::string_view scope_id) {
  return core::text::ends_with(scope_id, kModuleEnd) || scope_id.find(kCssMark) != std::string_view::npos;
}

std::string_view short_id(std::string_view id) {
  const std::size_t cut = id.find_last_of("/\\");
  return cut == std::string_view::npos ? id : id.substr(cut + 1);
}

// Keys are set from the uncut differences: with cap 0 a difference still gives its key, holding an
// empty list, and keeps the note away.
core::Json static_diff(const GraphTables& before, const GraphTables& after, std::size_t cap) {
  core::Json out = core::Json::object();

  const auto same_pair = [](const EdgePair& x, const EdgePair& y) { return x.caller == y.caller && x.callee == y.callee; };
  if (auto added = missing_from(after.edges, before.edges, same_pair); !added.empty())
    out["edges_added"] = edge_list(std::move(added), cap);
  if (auto removed = missing_from(before.edges, after.edges, same_pair); !removed.empty())
    out["edges_removed"] = edge_list(std::move(removed), cap);

  const auto same_id = [](const SymbolId& x, const SymbolId& y) { return x.id == y.id; };
  const auto ids_of = [](const std::vector<const SymbolId*>& found) {
    std::vector<std::string_view> ids;
    ids.reserve(found.size());
    for (const SymbolId* s : found) ids.push_back(s->id);
    return ids;
  };
  if (auto added = missing_from(after.symbols, before.symbols, same_id); !added.empty())
    out["symbols_added"] = short_list(ids_of(added), cap);
  if (auto removed = missing_from(before.symbols, after.symbols, same_id); !removed.empty())
    out["symbols_removed"] = short_list(ids_of(removed), cap);

  const std::vector<ValueRef> old_values = const_values(before), new_values = const_values(after);
  const DistinctIndex<ValueRef, decltype(&same_value_id)> old_index(old_values, &same_value_id),
      new_index(new_values, &same_value_id);
  std::vector<std::string> changed, only_new, only_old;
  for (std::size_t k = 0; k < new_values.size(); ++k) {
    const ValueRef& v = new_values[k];
    if (new_index.find(v) != k) continue;  // an id held again by an earlier binding
    const std::size_t hit = old_index.find(v);
    if (hit == decltype(old_index)::npos) {
      only_new.push_back(v.text());
    } else if (old_values[hit].value != v.value) {
      // short_id returns a view into the temporary made by text(); it is copied into a string
      // within the same statement, before that temporary ends.
      changed.push_back(std::string(short_id(v.text())) + ": " + core::text::quoted(old_values[hit].value) + " -> " +
                        core::text::quoted(v.value));
    }
  }
  // Equal ids count once here too, through the entry that find returns; ids present on both sides
  // were handled in the loop above.
  for (std::size_t k = 0; k < old_values.size(); ++k)
    if (old_index.find(old_values[k]) == k && new_index.find(old_values[k]) == decltype(new_index)::npos)
      only_old.push_back(old_values[k].text());
  if (!changed.empty()) {
    std::sort(changed.begin(), changed.end());
    cut(changed, cap);
    out["values_changed"] = text_list(std::move(changed));
  }
  if (!only_new.empty()) out["constants_added"] = short_list({only_new.begin(), only_new.end()}, cap);
  if (!only_old.empty()) out["constants_removed"] = short_list({only_old.begin(), only_old.end()}, cap);

  if (out.empty()) out["note"] = "no structural change (edit was within existing bodies)";
  return out;
}

}  // namespace editor
