/*
 * Gives checked access to structure items held as JSON objects and carries out the operations over
 * their tree. Reads go through as_item and get, on which need and its typed variants build, so a
 * wrong shape raises TypeError and a missing required key KeyError. The span lookups work on the
 * pointers that flatten_for_call_attribution collects, so the tree's lists must not grow or shrink
 * while such a flat list is in use. Recursive walks hold a DepthGuard, whereas
 * check_definition_nesting keeps its own stack.
 */
#include "terrain2/structure/items.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/depth.h"
#include "terrain2/constants.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

[[noreturn]] void missing(std::string_view key) { throw core::KeyError(std::string(key)); }

bool is_internal_key(std::string_view k) {
  for (auto i : kInternalItemKeys)
    if (k == i) return true;
  return false;
}

}  // namespace

Json new_item(std::size_t keys) {
  Json item = Json::object();
  item.get_ref<Json::object_t&>().reserve(keys);
  return item;
}

void reserve_keys(Json& item, std::size_t keys) {
  auto& obj = as_item(item).get_ref<Json::object_t&>();
  // The count is on top of the keys already there: an item with 10 keys asked for 4 more gets room
  // for at least 14.
  if (obj.capacity() < obj.size() + keys) obj.reserve(obj.size() + keys);
}

const Json& as_item(const Json& v) {
  // Being a JSON object is not enough: a value that core recognises as a tuple or a set is refused
  // as well.
  if (!v.is_object() || core::is_tuple(v) || core::is_set(v)) throw core::TypeError("a structure item must be a dict");
  return v;
}
Json& as_item(Json& v) {
  as_item(static_cast<const Json&>(v));
  return v;
}

const Json* get(const Json& item, std::string_view key) {
  auto it = as_item(item).find(key);
  return it == item.end() ? nullptr : &*it;
}
// The pointer leads into the item's own key storage, so adding a key that makes the storage grow
// leaves it dangling.
Json* get(Json& item, std::string_view key) {
  auto it = as_item(item).find(key);
  return it == item.end() ? nullptr : &*it;
}
const Json& need(const Json& item, std::string_view key) {
  const Json* v = get(item, key);
  if (!v) missing(key);
  return *v;
}
Json& need(Json& item, std::string_view key) {
  Json* v = get(item, key);
  if (!v) missing(key);
  return *v;
}

std::int64_t need_int(const Json& item, std::string_view key) {
  const Json& v = need(item, key);
  // Nothing is converted: a float such as 3.0 or a numeric string raises the TypeError below.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  throw core::TypeError("'" + std::string(key) + "' of a structure item must be an int");
}

const std::string& need_str(const Json& item, std::string_view key) {
  const Json& v = need(item, key);
  if (!v.is_string()) throw core::TypeError("'" + std::string(key) + "' of a structure item must be a str");
  return v.get_ref<const std::string&>();
}

Json& need_children(Json& item) {
  Json& c = need(item, "children");
  if (!c.is_array()) throw core::TypeError("'children' of a structure item must be a list");
  return c;
}
// Casting const away is sound because the other overload only reads and checks.
const Json& need_children(const Json& item) { return need_children(const_cast<Json&>(item)); }

// ---- flat view ------------------------------------------------------------

namespace {

// The flat view's walk over a JSON tree (J is Json or const Json).
template <class J>
struct JsonFlatOps {
  using List = J*;
  using Item = J*;
  template <class F>
  void each(List list, F&& f) const {
    if (!list->is_array()) throw core::TypeError("a structure tree must be a list");
    for (auto& item : *list) f(&as_item(item));
  }
  // A leaf must carry an empty "children" list too, since need_children raises KeyError when the
  // key is absent.
  List children(Item item) const { return &need_children(*item); }
};

template <class J, class Out>
void flatten_into(J& list, Out& out) {
  visit_preorder(JsonFlatOps<J>{}, &list, [&](J* item) { out.push_back(item); });
}

}  // namespace

std::vector<Json*> flatten_for_call_attribution(Json& tree) {
  std::vector<Json*> out;
  flatten_into(tree, out);
  return out;
}
std::vector<const Json*> flatten_for_call_attribution(const Json& tree) {
  std::vector<const Json*> out;
  flatten_into(tree, out);
  return out;
}

// ---- span lookups ---------------------------------------------------------

namespace {

// With items spanning [0, 100) and [10, 50), offset 20 finds the second, as 40 is less than 100,
// while offset 50 is outside it and finds the first. An item whose type is not a string counts as
// no function, so it can match ScopeFilter::Type.
std::ptrdiff_t lookup(const std::vector<Json*>& flat, std::int64_t offset, ScopeFilter f) {
  return innermost_enclosing(
      flat.size(), offset, f,
      [&](std::size_t i) -> const std::string* {
        const Json& t = need(*flat[i], "type");
        return t.is_string() ? &t.get_ref<const std::string&>() : nullptr;
      },
      [&](std::size_t i) { return std::pair{need_int(*flat[i], "start_byte"), need_int(*flat[i], "end_byte")}; });
}

std::optional<std::string> qual_of(const Json& item) { return need_str(item, "qualified_name"); }

}  // namespace

std::optional<std::string> enclosing_function(const std::vector<Json*>& flat, std::int64_t off) {
  const auto i = lookup(flat, off, ScopeFilter::Function);
  if (i < 0) return std::nullopt;
  return qual_of(*flat[static_cast<std::size_t>(i)]);
}

std::optional<std::string> enclosing_type(const std::vector<Json*>& flat, std::int64_t off) {
  const auto i = lookup(flat, off, ScopeFilter::Type);
  if (i < 0) return std::nullopt;
  return qual_of(*flat[static_cast<std::size_t>(i)]);
}

Json* enclosing_scope(const std::vector<Json*>& flat, std::int64_t off) {
  const auto i = lookup(flat, off, ScopeFilter::Any);
  return i < 0 ? nullptr : flat[static_cast<std::size_t>(i)];
}

// ---- receiver scopes ------------------------------------------------------

namespace {

// A map that keeps insertion order: setting a key again replaces its value but leaves it at its
// first position. The index holds positions rather than pointers, so it stays right when entries
// reallocates.
struct RecvMap {
  std::vector<std::pair<std::string, Json>> entries;
  std::unordered_map<std::string, std::size_t> index;
  void set(const std::string& k, Json v) {
    auto [it, fresh] = index.try_emplace(k, entries.size());
    if (fresh) entries.emplace_back(k, std::move(v));
    else entries[it->second].second = std::move(v);
  }
};

void collect_recv(const Json& list, const std::string* parent_qual, RecvMap& out) {
  core::DepthGuard guard;
  if (!list.is_array()) throw core::TypeError("a structure tree must be a list");
  for (const Json& item : list) {
    const Json* recv = get(item, "_recv");
    if (recv && truthy(*recv) && parent_qual && !parent_qual->empty())
      out.set(need_str(item, "qualified_name"), core::make_tuple(Json::array({*recv, *parent_qual})));
    const Json* kids = get(item, "children");
    // The qualified name is needed only where there are children to pass it to or a receiver to
    // record, so a plain leaf may lack one.
    if (kids && kids->is_array() && !kids->empty()) collect_recv(*kids, &need_str(item, "qualified_name"), out);
  }
}

}  // namespace

Json collect_recv_scopes(const Json& tree, const std::optional<std::string>& parent_qual) {
  RecvMap map;
  collect_recv(tree, parent_qual ? &*parent_qual : nullptr, map);
  Json out = Json::object();
  for (auto& [k, v] : map.entries) out[k] = std::move(v);
  return out;
}

// ---- cleanup --------------------------------------------------------------

Json strip_internal_fields(const Json& tree) {
  core::DepthGuard guard;
  if (!tree.is_array()) throw core::TypeError("a structure tree must be a list");
  Json out = Json::array();
  for (const Json& item : tree) {
    const Json& kids = need_children(item);
    // One key more than the source has, so that appending "children" last does not make the map
    // grow and copy its entries.
    Json clean = new_item(item.size() + 1);
    for (const auto& kv : item.items())
      if (!is_internal_key(kv.key())) clean[kv.key()] = kv.value();
    clean["children"] = strip_internal_fields(kids);
    out.push_back(std::move(clean));
  }
  return out;
}

// ---- nesting ---------------------------------------------------------------

thread_local int NestingGuard::level_ = 0;

NestingGuard::NestingGuard() {
  if (++level_ > kMaxDefinitionNesting) {
    // A constructor that throws gets no destructor call, so the count is taken back here;
    // otherwise level_ would stay one too high for the rest of the thread.
    --level_;
    throw core::RecursionError("maximum recursion depth exceeded");
  }
}

void check_definition_nesting(const Json& tree) {
  // Iterative: the tree may be deeper than the native stack allows.
  std::vector<std::pair<const Json*, int>> todo{{&tree, 1}};
  while (!todo.empty()) {
    // The pair is copied because pop_back destroys the entry on the stack.
    const auto [list, level] = todo.back();
    todo.pop_back();
    // An empty list is skipped before the level test, so an item exactly at the limit may have an
    // empty children list, and only a real child below it raises.
    if (!list->is_array() || list->empty()) continue;
    if (level > kMaxDefinitionNesting) throw core::RecursionError("maximum recursion depth exceeded");
    for (const Json& item : *list)
      if (const Json* kids = item.is_object() ? get(item, "children") : nullptr) todo.emplace_back(kids, level + 1);
  }
}

// ---- moving items ---------------------------------------------------------

void requalify(Json& item, std::string_view prefix) {
  core::DepthGuard guard;
  const std::string& name = need_str(item, "name");
  // For prefix "A", an item "B" with a child "f" becomes "A.B" and the child "A.B.f". The string
  // is built before any key is added, because growing the map would invalidate `name`.
  std::string qual = prefix.empty() ? name : std::string(prefix) + "." + name;
  if (!get(item, "qualified_name")) reserve_keys(item, 4);
  Json& q = item["qualified_name"];
  q = std::move(qual);
  // Looked up only after qualified_name is in place, since inserting that key could move the
  // children. The loop below adds keys to the children alone, so `kids` and `now` stay valid
  // throughout.
  Json* kids = get(item, "children");
  if (!kids || kids->is_null()) return;
  if (!kids->is_array()) throw core::TypeError("'children' of a structure item must be a list");
  const std::string& now = q.get_ref<const std::string&>();
  for (Json& child : *kids) requalify(as_item(child), now);
}

namespace {

bool int_key(const Json& item, std::string_view key, std::int64_t& out) {
  const Json* v = get(item, key);
  if (!v || !v->is_number_integer()) return false;
  out = v->get<std::int64_t>();
  return true;
}

// The container scan over a JSON tree.
struct JsonContainerOps {
  using List = Json*;
  using Item = Json*;
  template <class F>
  void each(List list, F&& f) const {
    // Unlike the flat view, this scan passes over a value that is not a list instead of raising,
    // so odd children simply end the descent.
    if (!list->is_array()) return;
    for (Json& item : *list) f(&as_item(item));
  }
  bool span(Item item, std::int64_t& s, std::int64_t& e) const {
    return int_key(*item, "start_byte", s) && int_key(*item, "end_byte", e);
  }
  List children(Item item) const { return get(*item, "children"); }
};

}  // namespace

// Since both bounds are inclusive and the last match wins, siblings at [0, 10] and [10, 20] both
// hold the range 10 to 10, and the later one is returned.
Json* innermost_container(Json& tree, std::int64_t start, std::int64_t end) {
  Json* best = nullptr;
  innermost_holding(JsonContainerOps{}, &tree, start, end, best);
  return best;
}

}  // namespace terrain2::structure
