#include "terrain2/structure/builder.h"

#include <algorithm>
#include <unordered_map>

#include "core/depth.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/tree.h"
#include "terrain2/constants.h"
#include "terrain2/declarations/decorators.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/declarations/docs.h"
#include "terrain2/declarations/types.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

using core::Json;

std::string_view node_type(TSNode n) { return ts_node_type(n); }

using core::ts::field;

// The definition node of an item: the smallest node spanning its whole byte
// range (a lookup by start byte alone would give the enclosing block for the
// first definition of a scope), climbed off leaf tokens. The search descends
// from the root along the nodes that hold the range, so it may start at the
// enclosing item's node when that holds the range: the same node is found
// without walking the outer levels again for every nested item.
// `from` is set to the node the search started at.
TSNode find_node(TSNode root, TSNode outer, const langpack::Span& span, TSNode& from) {
  from = root;
  if (ts_node_is_null(root)) return TSNode{};
  if (!ts_node_is_null(outer) && span.start_byte < span.end_byte && ts_node_start_byte(outer) <= span.start_byte &&
      span.end_byte <= ts_node_end_byte(outer))
    from = outer;
  TSNode node = ts_node_descendant_for_byte_range(from, span.start_byte, span.end_byte);
  while (!ts_node_is_null(node) && ts_node_child_count(node) == 0) {
    const TSNode p = ts_node_parent(node);
    if (ts_node_is_null(p)) break;
    node = p;
  }
  return node;
}

// Only the Rust grammar has attribute items; a name outside the grammars
// (or none) may still hold a Rust tree.
bool may_have_attribute_items(std::string_view l) {
  static constexpr std::string_view others[] = {"python", "javascript", "typescript", "tsx", "go", "java",
                                                "c",      "cpp",        "ruby",       "csharp", "css", "html"};
  return std::find(std::begin(others), std::end(others), l) == std::end(others);
}

bool js_family(std::string_view l) { return l == "javascript" || l == "typescript" || l == "tsx"; }

bool js_function_expression(std::string_view t) {
  return t == "arrow_function" || t == "function_expression" || t == "function" || t == "generator_function";
}

// The signature is stored only when it says more than the bare names.
bool signature_says_more(const std::string& sig, const std::optional<std::vector<std::string>>& params) {
  std::string bare = "(";
  if (params) bare += core::text::join(*params, ",");
  bare += ")";
  std::string squeezed;
  for (char c : sig)
    if (c != ' ') squeezed += c;
  return squeezed != bare;
}

Json string_list(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

struct Builder {
  const PackItems& pack;
  TSNode root;
  std::string_view src;
  const std::optional<std::string>& language;
  std::string_view lang;  // "" when null
  // Each parent's named children, read once; spans into them stay valid.
  std::unordered_map<const void*, std::vector<TSNode>> named_kids{};

  // Where `node` stands, found by descending from `from` (an ancestor the
  // search already holds) instead of climbing from the root. False leaves
  // the lookups to the tree: an empty node, or one not below `from`.
  bool place_of(TSNode node, TSNode from, dc::decl::Place& place) {
    if (ts_node_is_null(node) || ts_node_is_null(from) || ts_node_start_byte(node) >= ts_node_end_byte(node) ||
        node.id == from.id)
      return false;
    TSNode parent = from;
    for (;;) {
      const TSNode next = ts_node_child_with_descendant(parent, node);
      if (ts_node_is_null(next)) return false;
      if (next.id == node.id) break;
      parent = next;
    }
    auto [it, fresh] = named_kids.try_emplace(parent.id);
    if (fresh) it->second = core::ts::named_children(parent);
    const std::vector<TSNode>& kids = it->second;
    const std::uint32_t start = ts_node_start_byte(node);
    auto at = std::lower_bound(kids.begin(), kids.end(), start,
                               [](TSNode k, std::uint32_t s) { return ts_node_start_byte(k) < s; });
    for (; at != kids.end() && ts_node_start_byte(*at) == start; ++at)
      if (at->id == node.id) {
        place = {parent, std::span<const TSNode>(kids.data(), static_cast<std::size_t>(at - kids.begin()))};
        return true;
      }
    return false;
  }

  Json build(std::span<const std::uint32_t> ids, const std::string& prefix, TSNode outer) {
    core::DepthGuard guard;
    Json out = Json::array();
    for (std::uint32_t id : ids) {
      if (id >= pack.items.size()) throw core::IndexError("definition item index out of range");
      const PackItems::Item& it = pack.items[id];
      NestingGuard level;
      TSNode from;
      const TSNode node = find_node(root, outer, it.span, from);
      const bool has_node = !ts_node_is_null(node);
      const std::string_view nt = has_node ? node_type(node) : std::string_view();

      // Spurious items of two grammars: a bare class << self and a Foo.class literal.
      if (it.name.empty() && it.children.empty() &&
          ((lang == "ruby" && nt == "singleton_class") || (lang == "java" && nt == "class_literal")))
        continue;

      std::optional<std::string> name = it.name;
      bool inferred = false;
      std::string impl_trait;
      if (language && lang == "rust" && nt == "impl_item") {
        const TSNode ty = field(node, "type");
        if (!ts_node_is_null(ty)) {
          const std::string t = core::ts::node_text(src, ty);
          const std::string head(core::text::strip(std::string_view(t).substr(0, t.find('<'))));
          if (!head.empty()) name = head;
        }
        const TSNode tr = field(node, "trait");
        if (!ts_node_is_null(tr)) impl_trait = std::string(core::text::strip(core::ts::node_text(src, tr)));
      } else if (name->empty() && has_node) {
        name = dc::recover_name(node, src);
      } else if (js_family(lang) && has_node && js_function_expression(nt)) {
        auto bound = dc::infer_binding_name(node, src);
        if (bound && !bound->empty()) {
          name = std::move(bound);
          inferred = true;
        }
      } else if (lang == "c" && has_node) {
        auto rec = dc::recover_name(node, src);
        if (rec && !rec->empty()) name = std::move(rec);
      }
      if ((!name || name->empty()) && has_node) {
        name = dc::infer_binding_name(node, src);
        inferred = name.has_value();
      }
      if (!name || name->empty()) name = "<anonymous>";
      const std::string qual = prefix.empty() ? *name : prefix + "." + *name;

      Json item = new_item();
      item["name"] = *name;
      item["qualified_name"] = qual;
      item["type"] = it.kind;
      if (has_node) {
        item["start_line"] = ts_node_start_point(node).row + 1;
        item["end_line"] = ts_node_end_point(node).row + 1;
        item["start_byte"] = ts_node_start_byte(node);
        item["end_byte"] = ts_node_end_byte(node);
      } else {
        item["start_line"] = static_cast<std::int64_t>(it.span.start_line) + 1;
        item["end_line"] = static_cast<std::int64_t>(it.span.end_line) + 1;
        item["start_byte"] = it.span.start_byte;
        item["end_byte"] = it.span.end_byte;
      }
      item["children"] = build(it.children, qual, node);
      if (inferred) item["name_inferred"] = true;
      if (has_node) add_metadata(item, node, nt, impl_trait, from);
      out.push_back(std::move(item));
    }
    return out;
  }

  void add_metadata(Json& item, TSNode node, std::string_view nt, const std::string& impl_trait, TSNode from) {
    if (is_function_kind(item["type"].get_ref<const std::string&>())) {
      if ((lang == "c" || lang == "cpp") && dc::has_static_storage(node, src)) item["_static"] = true;
      const auto params = dc::extract_parameter_names(node, src);
      if (params) item["parameters"] = string_list(*params);
      const auto sig = dc::extract_signature(node, src);
      if (sig && !sig->empty() && signature_says_more(*sig, params)) item["signature"] = *sig;
      Json defaults = dc::extract_parameter_defaults(node, src, lang);
      if (defaults.is_object() && !defaults.empty()) item["param_defaults"] = std::move(defaults);
      const auto ret = dc::extract_return_type(node, src);
      if (ret && !ret->empty()) item["returns"] = *ret;
    } else {
      const auto bases = dc::extract_bases(node, src);
      if (bases && !bases->empty()) item["extends"] = string_list(*bases);
      if (!impl_trait.empty()) {
        Json& ext = item["extends"];
        if (ext.is_null()) ext = Json::array();
        ext.push_back(impl_trait);
      }
      if (nt == "impl_item") item["_impl"] = true;
      const auto fields = dc::extract_fields(node, src, lang);
      if (fields && !fields->empty()) item["fields"] = string_list(*fields);
    }
    dc::decl::Place place;
    const dc::decl::Place* known = place_of(node, from, place) ? &place : nullptr;
    const auto decorators = dc::extract_decorators(node, src, {}, known, may_have_attribute_items(lang));
    if (decorators && !decorators->empty()) item["decorators"] = string_list(*decorators);
    const auto doc = dc::extract_doc(node, src, lang, known);
    if (doc && !doc->empty()) item["docstring"] = *doc;
  }
};

}  // namespace

PackItems pack_items_of(const langpack::Extraction& ex) {
  PackItems p;
  p.items.reserve(ex.items.size());
  for (const auto& d : ex.items) p.items.push_back({langpack::kind_name(d.kind), d.name, d.span, d.children});
  p.top = ex.top;
  return p;
}

core::Json build_structure_tree(const PackItems& pack, std::span<const std::uint32_t> items, TSNode root,
                                std::string_view src, const std::optional<std::string>& language,
                                const std::string& prefix) {
  Builder b{pack, root, src, language, language ? std::string_view(*language) : std::string_view()};
  return b.build(items, prefix, TSNode{});
}

}  // namespace terrain2::structure
