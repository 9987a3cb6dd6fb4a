/*
 * Turns an owner-qualified text into binding ids and renders one binding as a short row.
 * resolve_binding scans the index's bindings, comparing the lower-cased name first and then the
 * scope through owner_matches. binding_brief looks an id up, takes line and rhs from the first
 * definition entry of that binding, and cuts the rhs to kValueChars code points.
 */
#include "colloquy/index/bindings_lookup.h"

#include <string_view>

#include "colloquy/index/checks.h"
#include "colloquy/index/resolve.h"
#include "core/errors.h"

namespace colloquy::index {

namespace {

constexpr std::size_t kValueChars = 60;

// The first `n` code points of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point and are not counted, so the cut falls on a
    // lead byte and no character is split. With n = 2, "aéb" is cut at byte 3, where 'b' is met
    // with seen == 2, giving "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen++ == n) return s.substr(0, i);
  }
  return s;
}

// The binding's first DefEntry, or nullptr when its sequence is empty.
std::optional<Json> first_entry(const CodeIndex& ix, const Binding& b) {
  const std::optional<PackedView> seq = ix.map.defs.member(b.scope, b.name);
  if (!seq || !seq->is_array() || seq->empty()) return std::nullopt;
  std::optional<Json> first;
  seq->each_item([&](PackedView item) {
    // The first item settles the result whatever its type: a non-object is kept as null, so a
    // later object does not take its place and the function returns nullopt.
    if (!first) first = item.is_object() ? item.json() : Json();
  });
  return first->is_object() ? first : std::nullopt;
}

// The scope, tag-free, names the owner hint (lower-cased): its last
// component is the hint, or the whole scope ends with it.
bool owner_matches(const std::string& scope, const std::string& owner) {
  const std::string t = strip_tags(scope);
  const std::size_t sep = t.rfind("::");
  const std::string_view last = sep == std::string::npos ? std::string_view(t) : std::string_view(t).substr(sep + 2);
  return lower_text(last) == owner || lower_text(t).ends_with(owner);
}

}  // namespace

std::vector<std::string> resolve_binding(const CodeIndex& ix, const std::string& name_or_id) {
  // "::" wins over "." wherever it stands: "A::b.C" splits into owner "a" and field "b.c", while
  // "a.b.C" gives "a.b" and "c".
  const char* sep = name_or_id.find("::") != std::string::npos ? "::"
                    : name_or_id.find('.') != std::string::npos ? "."
                                                                : nullptr;
  if (sep == nullptr) return {};
  const std::size_t at = name_or_id.rfind(sep);
  const std::string owner = lower_text(std::string_view(name_or_id).substr(0, at));
  const std::string field = lower_text(std::string_view(name_or_id).substr(at + std::string_view(sep).size()));
  std::vector<std::string> hits;
  std::string name;
  for (const auto& [id, b] : ix.bindings) {
    lower_into(name, b.name);
    if (name == field && owner_matches(b.scope, owner)) hits.push_back(binding_id(id));
  }
  return hits;
}

Json binding_brief(const CodeIndex& ix, const std::string& bid) {
  const Binding* b = ix.bindings.find(bid);
  if (b == nullptr) throw core::KeyError(bid);
  const std::optional<Json> first = first_entry(ix, *b);
  // line and rhs point into first, which must stay alive until the row is filled.
  const Json* line = first ? optional(*first, "line") : nullptr;
  const Json* rhs = first ? optional(*first, "rhs") : nullptr;
  Json row = Json::object();
  row["id"] = bid;
  row["label"] = b->name;
  row["symbolKind"] = "Binding";
  row["scope"] = b->scope;
  row["line"] = line == nullptr ? Json() : *line;
  // An rhs that is absent or not a text shows as an empty value, whereas a missing line shows as
  // null.
  row["value"] = rhs != nullptr && rhs->is_string() ? first_chars(rhs->get_ref<const std::string&>(), kValueChars) : "";
  return row;
}

}  // namespace colloquy::index
