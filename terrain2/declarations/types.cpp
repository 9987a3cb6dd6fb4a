/*
 * Reads the base types and the field lines of a type definition from its syntax node. The node
 * types and field names to look for come mostly from languages::tables(), so one path serves
 * several grammars. extract_bases runs a series of steps over one unwrapped node, each adding to
 * the same list; go_embedded_bases works from Go members instead, and extract_fields finds the
 * body and sends its field nodes through field_text. No state is kept between calls. The string
 * views point into local strings, so each local must live until its pieces have been copied out.
 */
#include "terrain2/declarations/types.h"

#include "core/text.h"
#include "languages/languages.h"
#include "terrain2/constants.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/declarations/type_helpers.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

namespace {

using core::ts::field;
namespace text_ = core::text;

// The copy is needed: strip works on the temporary string from decl::text, which is gone once this
// expression ends.
std::string trimmed(std::string_view src, TSNode n) { return std::string(text_::strip(decl::text(src, n))); }

// Removes `prefix` once from the front of `s` when s begins with it.
std::string_view drop_prefix(std::string_view s, std::string_view prefix) {
  return text_::starts_with(s, prefix) ? s.substr(prefix.size()) : s;
}

void append_all(std::vector<std::string>& out, std::vector<std::string> parts) {
  for (auto& p : parts) out.push_back(std::move(p));
}

// A clause text without its keywords: every keyword of the table, in order,
// removed once from the front, trimming after each.
std::string_view without_clause_keywords(std::string_view s) {
  // One pass in table order, so a keyword that comes to the front only after a later row was
  // removed stays in the text. The result is a view into the caller's string.
  for (const std::string& kw : languages::tables().base_clause_keywords) s = text_::strip(drop_prefix(s, kw));
  return s;
}

// The named children of `body`, with a Go field list replaced in its place
// by its own named children.
template <class Visit>
void each_go_member(TSNode owner, Visit&& visit) {
  // Only one level is opened, which lets a Go struct, whose members sit inside a list node, and an
  // interface, whose members are direct children, be read alike. The callbacks return true because
  // false would end the walk early.
  typeshape::each_named_child(owner, [&](TSNode c) {
    if (decl::type_of(c) == "field_declaration_list") {
      typeshape::each_named_child(c, [&](TSNode m) {
        visit(m);
        return true;
      });
    } else {
      visit(c);
    }
    return true;
  });
}

// A type counts as a field when it equals an exact entry or holds one of the substrings anywhere
// in its name.
bool is_field_node(std::string_view type) {
  const languages::Tables& t = languages::tables();
  if (t.field_node_exact.contains(type)) return true;
  for (const std::string& part : t.field_node_substrings)
    if (typeshape::contains(type, part)) return true;
  return false;
}

}  // namespace

// Splits at commas outside brackets, trimming parts and dropping blank ones. "Map<K, V>, Base"
// gives "Map<K, V>" and "Base": the comma at index 5 is passed over at depth 1, the one at index 9
// splits at depth 0.
std::vector<std::string> split_top_level_commas(std::string_view text) {
  std::vector<std::string> out;
  auto flush = [&](std::string_view part) {
    const std::string_view p = text_::strip(part);
    if (!p.empty()) out.emplace_back(p);
  };
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '<':
      case '(':
      case '[':
        ++depth;
        break;
      case '>':
      case ')':
      case ']':
        // An unmatched closer leaves the depth at zero; a negative depth would keep every later
        // comma from splitting until an opener restored it.
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 0) {
          flush(text.substr(start, i - start));
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  // The last part has no comma after it. After a trailing comma this is an empty view, which flush
  // drops.
  flush(text.substr(start));
  return out;
}

// The list keeps the order of the steps below, not strictly source order, and a name found by two
// steps appears twice. No base at all gives nullopt, never an empty list.
std::optional<std::vector<std::string>> extract_bases(TSNode node, std::string_view src) {
  if (decl::is_null(node)) return std::nullopt;
  node = unwrap_definition(node);
  if (decl::is_null(node)) return std::nullopt;
  const languages::Tables& t = languages::tables();
  std::vector<std::string> bases;

  // Lists whose named children are each one base (a Python superclass list).
  for (const std::string& f : t.base_named_children_fields) {
    // Python's parentheses also hold arguments that are not bases, such as metaclass=Meta or
    // *mixins, so these node types are passed over. An absent field is a null node and adds
    // nothing.
    typeshape::each_named_child(field(node, f), [&](TSNode c) {
      const std::string_view ct = decl::type_of(c);
      if (ct != "keyword_argument" && ct != "list_splat" && ct != "dictionary_splat") bases.push_back(trimmed(src, c));
      return true;
    });
  }

  // Whole clauses held in a field and introduced by a keyword.
  for (const languages::BaseTextField& tf : t.base_text_fields) {
    const TSNode c = field(node, tf.field);
    if (decl::is_null(c)) continue;
    const std::string whole = trimmed(src, c);
    std::string_view rest = text_::strip(text_::lstrip_chars(drop_prefix(whole, tf.keyword), "<:"));
    // When stripping leaves nothing, the whole text stands in, so a field that is present is not
    // lost.
    if (rest.empty()) rest = whole;
    append_all(bases, split_top_level_commas(rest));
  }

  // Heritage wrappers open up into their clause children; one without any is
  // read as text on the spot.
  std::vector<TSNode> candidates;
  // Direct children are collected unfiltered here and checked against the clause types in the loop
  // below. A wrapper with no clause child adds its bases at once, ahead of those from all the
  // candidates.
  typeshape::each_named_child(node, [&](TSNode c) {
    if (decl::type_of(c) != "class_heritage") {
      candidates.push_back(c);
      return true;
    }
    bool any = false;
    typeshape::each_named_child(c, [&](TSNode h) {
      if (t.base_clause_child_types.contains(decl::type_of(h))) {
        candidates.push_back(h);
        any = true;
      }
      return true;
    });
    if (!any) {
      const std::string whole = trimmed(src, c);
      const std::string_view rest = without_clause_keywords(whole);
      if (!rest.empty()) append_all(bases, split_top_level_commas(rest));
    }
    return true;
  });
  for (TSNode c : candidates) {
    if (!t.base_clause_child_types.contains(decl::type_of(c))) continue;
    const std::string whole = trimmed(src, c);
    const std::string_view rest = without_clause_keywords(text_::strip(text_::lstrip_chars(whole, ":")));
    if (!rest.empty()) append_all(bases, split_top_level_commas(rest));
  }

  // Base lists with access words (C++).
  typeshape::each_named_child(node, [&](TSNode c) {
    if (!t.base_list_split_child_types.contains(decl::type_of(c))) return true;
    const std::string whole = trimmed(src, c);
    // The split comes before the access words are removed because each base carries its own, as in
    // ": public A, private B".
    for (const std::string& raw : split_top_level_commas(text_::strip(text_::lstrip_chars(whole, ":")))) {
      std::string_view part = text_::strip(raw);
      // Repeats until a full pass removes nothing, so the words may stand in any order. With
      // "public" before "virtual" in the table, "virtual public Base" loses "virtual" in the first
      // pass and "public" in the second.
      for (bool removed = true; removed;) {
        removed = false;
        for (const std::string& tok : t.base_list_split_tokens) {
          // The word must fill the part or be followed by a space, so a base whose name merely
          // begins with an access word stays whole.
          const bool hit = part == tok ||
                           (text_::starts_with(part, tok) && part.size() > tok.size() && part[tok.size()] == ' ');
          if (hit) {
            part = text_::strip(part.substr(tok.size()));
            removed = true;
          }
        }
      }
      if (!part.empty()) bases.emplace_back(part);
    }
    return true;
  });

  // Mixin calls among the direct statements of the body (Ruby include ...).
  for (const languages::MixinShape& row : t.base_mixin_shapes) {
    // Only direct children of the body are tested, so a call nested inside a method adds nothing.
    // Each argument is its own base: "include A, B" gives two.
    typeshape::each_named_child(field(node, row.body_field), [&](TSNode call) {
      if (decl::type_of(call) != row.call) return true;
      const TSNode callee = field(call, row.callee_field);
      if (decl::is_null(callee) || !row.methods.contains(decl::text(src, callee))) return true;
      typeshape::each_named_child(field(call, row.arguments_field), [&](TSNode arg) {
        bases.push_back(trimmed(src, arg));
        return true;
      });
      return true;
    });
  }

  std::erase_if(bases, [](const std::string& b) { return b.empty(); });
  if (bases.empty()) return std::nullopt;
  return bases;
}

// Gives the bare type names of embedded members: "*pkg.Base" loses the star, then everything
// through the last dot, leaving "Base". A null owner gives an empty list.
std::vector<std::string> go_embedded_bases(TSNode body_owner, std::string_view src) {
  std::vector<std::string> out;
  if (decl::is_null(body_owner)) return out;
  const auto& shapes = languages::tables().go_embed_shapes;
  each_go_member(body_owner, [&](TSNode member) {
    for (const languages::EmbedShape& row : shapes) {
      if (decl::type_of(member) != row.node_type) continue;
      // A member with a name is an ordinary field, not an embedded type. The continue moves on to
      // the next row, so another shape may still match the same member.
      if (row.name_field && !decl::is_null(field(member, *row.name_field))) continue;
      TSNode type_node = member;
      if (row.type_field) {
        type_node = field(member, *row.type_field);
        if (decl::is_null(type_node)) type_node = typeshape::first_named_child(member, [](TSNode) { return true; });
        if (decl::is_null(type_node)) continue;
      }
      const std::string whole = decl::text(src, type_node);
      std::string_view name = text_::lstrip_chars(text_::strip(whole), "*");
      if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
      if (!name.empty()) out.emplace_back(name);
    }
  });
  return out;
}

// Keeps only the first line, so a field whose value spans lines shows just its opening. The outer
// strip removes blanks that stood before the dropped ";" or ",": "int a ;" becomes "int a".
std::string field_text(TSNode n, std::string_view src) {
  const std::string whole = decl::text(src, n);
  std::string_view line = whole;
  if (const auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  line = text_::strip(text_::rstrip_chars(text_::strip(line), ";,"));
  return text_::cap_cut(line, FIELD_MAX_CHARS);
}

// Gives nullopt both when there is no body and when the body holds no field text, so a caller can
// leave the entry out. The walk covers direct children of the body only; fields of nested types
// are not collected.
std::optional<std::vector<std::string>> extract_fields(TSNode node, std::string_view src,
                                                       std::string_view /*language*/) {
  if (decl::is_null(node)) return std::nullopt;
  node = unwrap_definition(node);
  if (decl::is_null(node)) return std::nullopt;
  TSNode body = field(node, "body");
  // Some nodes have no "body" field, such as a Go struct type, whose list is found by its node
  // type instead.
  if (decl::is_null(body))
    body = typeshape::first_named_child(node, [](TSNode c) { return typeshape::is_body_type(decl::type_of(c)); });
  if (decl::is_null(body)) return std::nullopt;

  // The cap counts collected texts, the empty ones included.
  std::vector<std::string> texts;
  typeshape::each_named_child(body, [&](TSNode c) {
    if (is_field_node(decl::type_of(c))) texts.push_back(field_text(c, src));
    // Returning false at the cap stops the walk. Blank texts are erased only afterwards, so the
    // result can be shorter than the cap even when more fields follow.
    return texts.size() < static_cast<std::size_t>(FIELDS_MAX_COUNT);
  });
  std::erase_if(texts, [](const std::string& s) { return s.empty(); });
  if (texts.empty()) return std::nullopt;
  return texts;
}

}  // namespace terrain2::declarations
