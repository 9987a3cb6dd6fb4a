/*
 * Builds ids from the top down. An item's tag comes from its own kind, signature or parameters,
 * and its tagged name is the prefix handed to its children, so each level carries the tags of
 * those above it. The mapping from old to new names is recorded on the way. Stripping works on
 * plain text instead: it looks for tag-shaped pieces and checks the kind before removing one.
 */
#include "terrain2/structure/tags.h"

#include <cctype>

#include "core/depth.h"
#include "core/errors.h"
#include "core/hash.h"
#include "core/text.h"
#include "terrain2/constants.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

namespace {

constexpr std::string_view kItemKinds[] = {"Function", "Method", "Class",     "Struct", "Interface",
                                           "Enum",     "Trait",  "Module",    "Impl",   "Union",
                                           "Record",   "Macro",  "TypeAlias", "Symbol"};

std::string without_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t cp = core::text::next_cp(s, i);
    // Copies all bytes of the code point at once, so multi-byte characters stay whole. "f(int a)"
    // and "f( int a )" both give "f(inta)".
    if (!core::text::is_space(cp)) out.append(s.substr(at, i - at));
  }
  return out;
}

void tag_list(core::Json& list, const std::string& untagged_prefix, const std::string& tagged_prefix,
              std::string_view language, UidMap& map) {
  core::DepthGuard guard;
  if (!list.is_array()) throw core::TypeError("a structure tree must be a list");
  for (core::Json& item : list) {
    as_item(item);
    const core::Json* q = get(item, "qualified_name");
    std::string orig;
    if (q && truthy(*q)) {
      if (!q->is_string()) throw core::TypeError("'qualified_name' of a structure item must be a str");
      // A copy is needed, since the key is overwritten below while the children are still matched
      // against the untagged name.
      orig = q->get<std::string>();
    } else {
      orig = need_str(item, "name");
    }
    const std::string tag = uid_tag(item, language);
    std::string tagged;
    // For child "A.f" of "A", tagged "A#Class", the rest ".f" is kept, giving "A#Class.f" plus the
    // child's own tag. A name that does not start with the owner's gets its own tag only.
    if (!untagged_prefix.empty() && orig.starts_with(untagged_prefix))
      tagged = tagged_prefix + orig.substr(untagged_prefix.size()) + tag;
    else
      tagged = orig + tag;
    item["qualified_name"] = tagged;
    map.set(orig, tagged);
    const core::Json* kids = get(item, "children");
    if (kids && kids->is_array() && !kids->empty()) tag_list(item["children"], orig, tagged, language, map);
  }
}

}  // namespace

bool is_item_kind(std::string_view kind) {
  for (auto k : kItemKinds)
    if (k == kind) return true;
  return false;
}

std::string uid_tag(const core::Json& item, std::string_view language) {
  as_item(item);
  std::string kind = "Symbol";
  if (const core::Json* t = get(item, "type"); t && truthy(*t)) {
    if (!t->is_string()) throw core::TypeError("'type' of a structure item must be a str");
    kind = t->get<std::string>();
  }
  if (!is_function_kind(kind) || !UID_OVERLOAD_LANGS().contains(std::string(language))) return "#" + kind;
  // Whitespace is dropped before hashing, so reformatting a signature does not change its id.
  if (const core::Json* sig = get(item, "signature"); sig && sig->is_string() && !sig->get_ref<const std::string&>().empty())
    return "#" + kind + "$" + core::sha1_hex(without_whitespace(sig->get_ref<const std::string&>())).substr(0, 6);
  // Without a usable signature the parameters are counted: three on a callable Method give
  // "#Method3". A missing or non-sequence value counts as 0.
  std::size_t arity = 0;
  if (const core::Json* p = get(item, "parameters"))
    if (const core::Json* items = core::sequence_items(*p)) arity = items->size();
  return "#" + kind + std::to_string(arity);
}

core::Json uid_map_json(const UidMap& map) {
  core::Json out = core::Json::object();
  for (const auto& e : map) core::append_key(out, e.key, e.value);
  return out;
}

UidMap tag_qualified_names(core::Json& structure_tree, std::string_view language) {
  UidMap map;
  tag_list(structure_tree, "", "", language, map);
  return map;
}

std::string strip_uid_tags(std::string_view name) {
  if (name.find('#') == std::string_view::npos) return std::string(name);
  return UID_TAG_RE().sub(name, [](const core::Match& m) {
    // The kind is the run of letters and underscores after the "#".
    const std::string_view whole = m.group(0);
    std::size_t n = 1;
    while (n < whole.size() && (std::isalpha(static_cast<unsigned char>(whole[n])) || whole[n] == '_')) ++n;
    // For a match "#Method3", n stops at 7 and the kind reads "Method", so the whole match is
    // removed. A match whose letters name no item kind is put back unchanged.
    return is_item_kind(whole.substr(1, n - 1)) ? std::string() : std::string(whole);
  });
}

}  // namespace terrain2::structure
