// Structure items (one map per definition) and the small operations over a
// file's item tree: the pre-order flat view, the three span lookups, the
// receiver scope map, the cleanup into output form, requalifying a moved
// subtree and the innermost container of a syntax node.
//
// Trees are Json arrays of Json objects. The operations check nothing beyond
// what they read: a missing key they need raises KeyError, a value of the
// wrong kind TypeError, as the same code over host dicts would.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/json.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

using core::Json;

// The keys left out of an item's output form ("children" comes back last).
inline constexpr std::string_view kInternalItemKeys[] = {"start_byte", "end_byte", "children",
                                                         "_recv",      "_static",  "_impl"};

// An empty item map with room for every key an item can get. Keys live in
// a vector whose entries are copied (not moved) when it grows, which would
// deep-copy the children list each time a key is added after it.
Json new_item(std::size_t keys = 24);
// The same room made in an existing item.
void reserve_keys(Json& item, std::size_t keys = 24);

// ---- reading items --------------------------------------------------------

// The item itself, checked to be a map.
const Json& as_item(const Json& v);
Json& as_item(Json& v);
// The value under `key`; KeyError when absent.
const Json& need(const Json& item, std::string_view key);
Json& need(Json& item, std::string_view key);
// The value under `key`, nullptr when absent.
const Json* get(const Json& item, std::string_view key);
Json* get(Json& item, std::string_view key);
// An integer value under `key`: KeyError when absent, TypeError otherwise.
std::int64_t need_int(const Json& item, std::string_view key);
// A string value under `key`: KeyError when absent, TypeError otherwise.
const std::string& need_str(const Json& item, std::string_view key);
using core::truthy;
// The item's children list; KeyError when absent, TypeError when not a list.
Json& need_children(Json& item);
const Json& need_children(const Json& item);

// ---- flat view ------------------------------------------------------------

// ---- walks over any tree of items ------------------------------------------
//
// A walk reaches the items through `ops` (handles Ops::List and Ops::Item),
// so that a host's own tree is walked by the same rule as a JSON tree; each
// ops type raises where its lists and items have the wrong form.

// Every item in pre-order (an item before its subtree): ops.each(list, f)
// calls f(item) for each item of a list, ops.children(item) is the item's
// children list.
template <class Ops, class Visit>
void visit_preorder(const Ops& ops, typename Ops::List list, Visit&& visit) {
  core::DepthGuard guard;
  ops.each(list, [&](typename Ops::Item item) {
    visit(item);
    visit_preorder(ops, ops.children(item), visit);
  });
}

// innermost_container's rule: the last item of the pre-order scan whose
// bounds hold [start, end] (both inclusive), children scanned only inside a
// holding item. ops.each(list, f) as above (nothing for a value that is no
// list), ops.span(item, s, e) reads both integer bounds (false when one is
// missing or no integer), ops.children(item) the children or a null handle.
template <class Ops>
void innermost_holding(const Ops& ops, typename Ops::List list, std::int64_t start, std::int64_t end,
                       typename Ops::Item& best) {
  core::DepthGuard guard;
  ops.each(list, [&](typename Ops::Item item) {
    std::int64_t s = 0, e = 0;
    if (!ops.span(item, s, e) || !(s <= start && end <= e)) return;
    best = item;
    if (auto kids = ops.children(item)) innermost_holding(ops, kids, start, end, best);
  });
}

// Every item of `tree` in pre-order (an item before its descendants), as
// pointers into the tree itself.
std::vector<Json*> flatten_for_call_attribution(Json& tree);
std::vector<const Json*> flatten_for_call_attribution(const Json& tree);

// ---- span lookups ---------------------------------------------------------

enum class ScopeFilter { Function, Type, Any };

// The innermost-item rule over any list of items: among the entries that pass
// the kind filter (read first) and hold `offset` (start_byte <= offset <
// end_byte), the one with the smallest span, the earliest on ties; -1 when
// none. `type_of(i)` gives entry i's type (nullptr when it is not a string),
// `span_of(i)` its (start_byte, end_byte); each raises for a missing key.
template <class TypeOf, class SpanOf>
std::ptrdiff_t innermost_enclosing(std::size_t n, std::int64_t offset, ScopeFilter filter, TypeOf&& type_of,
                                   SpanOf&& span_of) {
  std::ptrdiff_t best = -1;
  std::int64_t best_size = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (filter != ScopeFilter::Any) {
      const std::string* t = type_of(i);
      const bool fn = t && (*t == "Function" || *t == "Method");
      if (fn != (filter == ScopeFilter::Function)) continue;
    }
    const auto [s, e] = span_of(i);
    if (!(s <= offset && offset < e)) continue;
    const std::int64_t size = e - s;
    if (best < 0 || size < best_size) {
      best = static_cast<std::ptrdiff_t>(i);
      best_size = size;
    }
  }
  return best;
}

// The qualified name of the innermost enclosing Function/Method item, nullopt
// when there is none.
std::optional<std::string> enclosing_function(const std::vector<Json*>& flat_nodes, std::int64_t byte_offset);
// The same for the innermost item that is not a Function/Method.
std::optional<std::string> enclosing_type(const std::vector<Json*>& flat_nodes, std::int64_t byte_offset);
// The innermost enclosing item of any kind, as it sits in the tree; nullptr
// when there is none.
Json* enclosing_scope(const std::vector<Json*>& flat_nodes, std::int64_t byte_offset);

// ---- receiver scopes, cleanup ---------------------------------------------

// Qualified name of every nested item with a non-empty "_recv" -> the tuple
// (receiver variable, qualified name of the item holding it), in pre-order.
// Top-level items make no entry when `parent_qual` is null or empty.
Json collect_recv_scopes(const Json& tree, const std::optional<std::string>& parent_qual = std::nullopt);

// A new tree in output form: every key but the internal ones, in the item's
// own order, then "children" (cleaned) last. `tree` is left as it is.
Json strip_internal_fields(const Json& tree);

// ---- nesting ---------------------------------------------------------------

// Held while one definition item is built; the items built inside it count
// one level deeper. RecursionError when this thread's count passes
// kMaxDefinitionNesting.
class NestingGuard {
 public:
  NestingGuard();
  ~NestingGuard() { --level_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  static thread_local int level_;
};

// RecursionError when items of `tree` nest deeper than kMaxDefinitionNesting
// (a top-level item is level 1). Reads no more than the children lists.
void check_definition_nesting(const Json& tree);

// ---- moving items ---------------------------------------------------------

// Sets the item's qualified_name to prefix + "." + name (to name alone when
// `prefix` is empty), then requalifies its children below the new name.
void requalify(Json& item, std::string_view prefix);

// The last item of a pre-order scan of `tree` whose byte range holds
// [start, end] with both bounds inclusive; an item without an integer
// start_byte or end_byte is passed over with its subtree, and children are
// scanned only inside a containing item. nullptr when none contains it.
Json* innermost_container(Json& tree, std::int64_t start, std::int64_t end);

}  // namespace terrain2::structure
