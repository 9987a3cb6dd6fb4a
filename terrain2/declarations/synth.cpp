#include "terrain2/declarations/synth.h"

#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "languages/languages.h"
#include "terrain2/declarations/docs.h"
#include "terrain2/declarations/type_helpers.h"
#include "terrain2/declarations/types.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

namespace {

using core::ts::field;
using languages::NameMap;

// Steps allowed along a C typedef's declarator chain before giving up.
constexpr int kDeclaratorChainSteps = 12;

struct Synth {
  std::string_view src;
  std::string_view language;
  const std::unordered_set<std::int64_t>& taken;
  const NameMap<std::string>* specifiers;  // C struct/enum/union specifiers
  const std::string* record_node;
  const std::string* alias_node;
  const NameMap<std::string>* macros;
  bool go;
  core::Json items = core::Json::array();

  // `doc_node` is where the doc comment is looked for: the definition node
  // unless a rule says otherwise.
  void make(TSNode name, TSNode def, TSNode body_owner, std::string_view kind, TSNode doc_node = TSNode{}) {
    if (decl::is_null(name) || taken.contains(static_cast<std::int64_t>(ts_node_start_byte(def)))) return;
    const std::string item_name = decl::text(src, name);
    core::Json item = core::Json::object();
    item["name"] = item_name;
    item["qualified_name"] = item_name;
    item["type"] = std::string(kind);
    item["start_line"] = ts_node_start_point(def).row + 1;
    item["end_line"] = ts_node_end_point(def).row + 1;
    item["start_byte"] = ts_node_start_byte(def);
    item["end_byte"] = ts_node_end_byte(def);
    item["children"] = core::Json::array();
    if (auto fields = extract_fields(body_owner, src, language)) item["fields"] = std::move(*fields);
    if (go) {
      auto embedded = go_embedded_bases(body_owner, src);
      if (!embedded.empty()) item["extends"] = std::move(embedded);
    }
    if (auto doc = extract_doc(decl::is_null(doc_node) ? def : doc_node, src, language); doc && !doc->empty()) item["docstring"] = std::move(*doc);
    items.push_back(std::move(item));
  }

  static bool has_body(TSNode n) {
    return !decl::is_null(typeshape::first_named_child(n, [](TSNode c) { return typeshape::is_body_type(decl::type_of(c)); }));
  }

  // The name at the end of a C typedef's declarator chain.
  static TSNode typedef_name(TSNode n) {
    TSNode cur = field(n, "declarator");
    for (int steps = 0; !decl::is_null(cur) && steps < kDeclaratorChainSteps; ++steps) {
      const std::string_view ct = decl::type_of(cur);
      if (ct == "type_identifier" || ct == "identifier") break;
      TSNode next = field(cur, "declarator");
      if (decl::is_null(next))
        next = typeshape::first_named_child(cur, [](TSNode c) {
          const std::string_view t = decl::type_of(c);
          return core::text::ends_with(t, "declarator") || t == "type_identifier" || t == "identifier";
        });
      cur = next;
    }
    return cur;
  }

  // The first rule whose condition holds for `n`, at most one per node.
  void visit(TSNode n, TSNode parent) {
    const std::string_view nt = decl::type_of(n);

    if (specifiers) {
      if (const std::string* kind = specifiers->find(nt)) {
        if (!has_body(n)) return;  // a forward declaration or a use of the tag
        TSNode name = field(n, "name");
        TSNode def = n;
        if (decl::is_null(name) && !decl::is_null(parent) && decl::type_of(parent) == "type_definition") {
          // An anonymous specifier is named by the typedef around it.
          name = field(parent, "declarator");
          def = parent;
        }
        make(name, def, n, *kind);
        return;
      }
    }

    if (go && (nt == "type_spec" || nt == "type_alias")) {
      const TSNode type_child = field(n, "type");
      const std::string* kind =
          decl::is_null(type_child) ? nullptr : languages::tables().go_type_kinds.find(decl::type_of(type_child));
      // A lone specification (type X ...) has its doc comment above the
      // declaration, not inside it; in a group each one has its own.
      const bool lone = decl::type_is(parent, "type_declaration") && ts_node_child_count(parent) > 1 &&
                        ts_node_eq(ts_node_child(parent, 1), n);
      const TSNode doc_node = lone ? parent : TSNode{};
      if (kind)
        make(field(n, "name"), n, type_child, *kind, doc_node);
      else
        make(field(n, "name"), n, n, "TypeAlias", doc_node);
      return;
    }

    if (macros) {
      if (const std::string* kind = macros->find(nt)) {
        make(field(n, "name"), n, TSNode{}, *kind);
        return;
      }
    }

    if (alias_node && nt == *alias_node) {
      // A typedef that defines or names a struct, union or enum is no alias.
      const auto& cpp_kinds = languages::tables().cpp_type_kinds;
      const bool names_type = !decl::is_null(typeshape::first_named_child(n, [&](TSNode c) {
        const std::string_view ct = decl::type_of(c);
        return cpp_kinds.contains(ct) || (specifiers && specifiers->contains(ct));
      }));
      if (!names_type) {
        TSNode name = field(n, "name");
        if (decl::is_null(name)) name = typedef_name(n);
        make(name, n, n, "TypeAlias");
        return;
      }
    }

    if (record_node && nt == *record_node) {
      // The record node itself owns the fields: its "body" field leads
      // extract_fields to the body's members, as for a class.
      make(field(n, "name"), n, n, "Record");
    }
  }
};

}  // namespace

struct TypeSynthVisitor::State {
  Synth synth;
};

TypeSynthVisitor::TypeSynthVisitor(std::string_view src, std::string_view language,
                                   const std::unordered_set<std::int64_t>& taken_start_bytes) {
  const languages::Tables& t = languages::tables();
  Synth s{src, language, taken_start_bytes, nullptr, nullptr, nullptr, nullptr, language == "go"};
  if (const auto lang = languages::lang_from_name(language)) {
    s.specifiers = t.synth_type_nodes.find(*lang);
    s.record_node = t.record_type_nodes.find(*lang);
    s.alias_node = t.type_alias_nodes.find(*lang);
    s.macros = t.macro_nodes.find(*lang);
  }
  if (s.specifiers && s.specifiers->empty()) s.specifiers = nullptr;
  if (s.macros && s.macros->empty()) s.macros = nullptr;
  // Languages without any such definition are not walked at all.
  if (!s.specifiers && !s.go && !s.record_node && !s.alias_node && !s.macros) return;
  state_ = std::make_unique<State>(State{std::move(s)});
}

TypeSynthVisitor::~TypeSynthVisitor() = default;

void TypeSynthVisitor::visit(TSNode n, TSNode parent) { state_->synth.visit(n, parent); }

core::Json TypeSynthVisitor::take() { return state_ ? std::move(state_->synth.items) : core::Json::array(); }

core::Json synthesize_type_structures(TSNode root, std::string_view src, std::string_view language,
                                      const std::unordered_set<std::int64_t>& taken_start_bytes) {
  TypeSynthVisitor types(src, language, taken_start_bytes);
  if (decl::is_null(root)) return types.take();
  // Pre-order over every child, named and anonymous; the walk is iterative,
  // so it goes as deep as the tree without using native stack.
  decl::preorder(root, [&](TSNode n, TSNode parent) { types.enter(n, parent); });
  return types.take();
}

}  // namespace terrain2::declarations
