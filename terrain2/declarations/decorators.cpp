#include "terrain2/declarations/decorators.h"

#include "core/text.h"
#include "terrain2/constants.h"
#include "terrain2/declarations/ancestors.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/declarations/nodes.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

namespace {

std::string marker_text(std::string_view src, TSNode n) {
  const std::string t = decl::text(src, n);
  return core::text::cap_cut(core::text::strip(t), DECORATOR_MAX_CHARS);
}

}  // namespace

std::optional<std::vector<std::string>> extract_decorators(TSNode node, std::string_view src,
                                                           std::span<const TSNode> ancestors) {
  return extract_decorators(node, src, ancestors, nullptr, true);
}

std::optional<std::vector<std::string>> extract_decorators(TSNode node, std::string_view src,
                                                           std::span<const TSNode> ancestors, const decl::Place* place,
                                                           bool rust_attributes) {
  if (decl::is_null(node)) return std::nullopt;
  std::vector<std::string> out;
  decl::EarlierSiblings earlier(node, place);

  // A Python definition passed as itself still shows its wrapper's decorators.
  const TSNode wrapper = decl::type_of(node) == "decorated_definition" ? node
                         : place                                 ? place->parent
                                                                 : decl::Ancestors(node, ancestors).at(0);
  if (decl::type_is(wrapper, "decorated_definition")) {
    decl::any_named_child(wrapper, [&](TSNode c) {
      if (decl::type_of(c) == "decorator") out.push_back(marker_text(src, c));
      return false;
    });
  } else {
    // TypeScript and TSX put a member's decorators (and a decorated export's)
    // before it as siblings; JavaScript nests them in the definition.
    std::vector<std::string> before;  // nearest first
    for (std::size_t k = 0; decl::type_is(earlier.at(k), "decorator"); ++k) before.push_back(marker_text(src, earlier.at(k)));
    out.insert(out.end(), std::make_move_iterator(before.rbegin()), std::make_move_iterator(before.rend()));
  }

  const TSNode inner = unwrap_definition(node);
  decl::any_named_child(inner, [&](TSNode c) {
    const std::string_view t = decl::type_of(c);
    if (t == "decorator" || t == "attribute_list") {
      out.push_back(marker_text(src, c));
    } else if (t == "modifiers") {
      // Annotations only; modifier keywords are no markers.
      decl::any_named_child(c, [&](TSNode m) {
        if (decl::type_of(m).find("annotation") != std::string_view::npos) out.push_back(marker_text(src, m));
        return false;
      });
    }
    return false;
  });

  // Rust attribute items stand above the item as siblings of their own.
  std::vector<std::string> attrs;  // nearest first
  if (rust_attributes)
    for (std::size_t k = 0; decl::type_is(earlier.at(k), "attribute_item"); ++k)
      attrs.push_back(marker_text(src, earlier.at(k)));
  out.insert(out.end(), std::make_move_iterator(attrs.rbegin()), std::make_move_iterator(attrs.rend()));

  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace terrain2::declarations
