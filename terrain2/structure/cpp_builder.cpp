/*
 * Builds the structure item tree of a C++ file straight from its syntax tree. cpp_walk() goes over
 * a node's named children and branches on their type: wrappers, namespaces and unnamed types are
 * flattened into the surrounding list, while named definitions go to cpp_make_item(). That
 * function fills in span and metadata and calls cpp_walk() again on a record's body, with the
 * item's qualified name as the new prefix. The in_class flag travels along and decides whether a
 * function is a Method and whether member declarations count.
 */
#include "terrain2/structure/cpp_builder.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/depth.h"
#include "core/text.h"
#include "core/tree.h"
#include "languages/languages.h"
#include "terrain2/constants.h"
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

// These types end the descent in cpp_def_name(). A qualified_identifier is taken whole, so A::f
// keeps its scope, which cpp_walk() reads later.
bool is_name_type(std::string_view t) {
  return t == "identifier" || t == "field_identifier" || t == "qualified_identifier" || t == "operator_name" ||
         t == "destructor_name";
}

bool signature_says_more(const std::string& sig, const std::optional<std::vector<std::string>>& params) {
  // Only spaces are squeezed out before comparing, so (a, b) equals the bare (a,b) and is dropped,
  // while (int a) becomes (inta) and is kept. Null params compare as ().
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

void append_all(Json& to, Json&& from) {
  for (Json& v : from) to.push_back(std::move(v));
}

// The item of a named record or enum specifier that has a body; only a
// record's body is walked (an enum's enumerators are its fields).
void add_type_item(Json& out, TSNode spec, std::string_view src, std::string_view language, const std::string& kind,
                   const std::string& prefix, const dc::decl::Place* place) {
  const bool is_record = node_type(spec) != "enum_specifier";
  const TSNode body = field(spec, "body");
  out.push_back(cpp_make_item(spec, src, language, kind, core::ts::node_text(src, field(spec, "name")), prefix,
                              is_record ? body : TSNode{}, is_record, place));
}

}  // namespace

std::optional<std::string> cpp_def_name(TSNode node, std::string_view src) {
  TSNode d = field(node, "declarator");
  // Declarators nest around the name: for int* A::f() the chain is pointer_declarator,
  // function_declarator, then the qualified_identifier A::f at the third step. At most 16 nodes
  // are examined; a deeper name gives nullopt, and cpp_walk() then makes no item.
  for (int step = 0; step < 16; ++step) {
    if (ts_node_is_null(d)) return std::nullopt;
    if (is_name_type(node_type(d))) return core::ts::node_text(src, d);
    TSNode next = field(d, "declarator");
    if (ts_node_is_null(next)) {
      // Without a declarator field the first named child that is a declarator or a name is
      // followed. If there is none, next stays null and the following round returns nullopt.
      for (TSNode c : core::ts::named_children(d)) {
        const std::string_view t = node_type(c);
        if (core::text::ends_with(t, "declarator") || is_name_type(t)) {
          next = c;
          break;
        }
      }
    }
    d = next;
  }
  return std::nullopt;
}

Json cpp_make_item(TSNode node, std::string_view src, std::string_view language, const std::string& kind,
                   const std::string& name, const std::string& prefix, TSNode body, bool body_in_class,
                   const dc::decl::Place* place) {
  NestingGuard level;
  const std::string qualified = prefix.empty() ? name : prefix + "." + name;
  Json item = new_item(16);
  item["name"] = name;
  item["qualified_name"] = qualified;
  item["type"] = kind;
  item["start_line"] = ts_node_start_point(node).row + 1;
  item["end_line"] = ts_node_end_point(node).row + 1;
  item["start_byte"] = ts_node_start_byte(node);
  item["end_byte"] = ts_node_end_byte(node);
  // Functions, aliases and enums pass a null body and get no children, so nothing declared inside
  // a function body becomes an item.
  item["children"] = ts_node_is_null(body) ? Json::array() : cpp_walk(body, src, language, qualified, body_in_class);
  if (is_function_kind(kind)) {
    // From here on a key is set only when its extractor found something; otherwise it stays as
    // new_item() left it.
    if (dc::has_static_storage(node, src)) item["_static"] = true;
    const auto params = dc::extract_parameter_names(node, src);
    if (params) item["parameters"] = string_list(*params);
    const auto sig = dc::extract_signature(node, src);
    if (sig && !sig->empty() && signature_says_more(*sig, params)) item["signature"] = *sig;
    Json defaults = dc::extract_parameter_defaults(node, src, language);
    if (defaults.is_object() && !defaults.empty()) item["param_defaults"] = std::move(defaults);
    const auto ret = dc::extract_return_type(node, src);
    if (ret && !ret->empty()) item["returns"] = *ret;
  } else {
    const auto bases = dc::extract_bases(node, src);
    if (bases && !bases->empty()) item["extends"] = string_list(*bases);
    const auto fields = dc::extract_fields(node, src, language);
    if (fields && !fields->empty()) item["fields"] = string_list(*fields);
  }
  const auto doc = dc::extract_doc(node, src, language, place);
  if (doc && !doc->empty()) item["docstring"] = *doc;
  return item;
}

Json cpp_walk(TSNode node, std::string_view src, std::string_view language, const std::string& prefix,
              bool in_class) {
  core::DepthGuard guard;
  Json out = Json::array();
  if (ts_node_is_null(node)) return out;
  const languages::Tables& tables = languages::tables();
  const std::vector<TSNode> kids = core::ts::named_children(node);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const TSNode child = kids[i];
    // Holds the siblings before this child for the docstring lookup: for i = 2 these are kids[0]
    // and kids[1]. It points into kids, which must not change during the loop.
    const dc::decl::Place here{node, std::span<const TSNode>(kids.data(), i)};
    const std::string_view t = node_type(child);
    if (tables.cpp_transparent_wrappers.contains(t)) {
      append_all(out, cpp_walk(child, src, language, prefix, in_class));
    } else if (t == "namespace_definition") {
      const TSNode body = field(child, "body");
      // The namespace name is not added to the prefix, so f in namespace n is filed as plain f,
      // and as a Function.
      if (!ts_node_is_null(body)) append_all(out, cpp_walk(body, src, language, prefix, false));
    } else if (t == "template_declaration" || t == "linkage_specification") {
      // A brace block is walked; anything else (a template's own children,
      // the single definition of a brace-less extern "C") is found among
      // this node's named children, so the definition becomes an item.
      const TSNode body = field(child, "body");
      const bool block = !ts_node_is_null(body) && node_type(body) == "declaration_list";
      append_all(out, cpp_walk(block ? body : child, src, language, prefix, in_class));
    } else if (const std::string* kind = tables.cpp_type_kinds.find(t)) {
      const TSNode body = field(child, "body");
      // A forward declaration has no body and gives no item.
      if (ts_node_is_null(body)) continue;
      const bool is_record = t != "enum_specifier";
      // Members of an unnamed type are lifted into the surrounding scope and keep its prefix.
      if (ts_node_is_null(field(child, "name")))
        append_all(out, cpp_walk(body, src, language, prefix, is_record));
      else
        add_type_item(out, child, src, language, *kind, prefix, &here);
    } else if (t == "function_definition") {
      const auto name = cpp_def_name(child, src);
      if (!name || name->empty()) continue;
      // Outside a class the scope in the name decides: void A::f() {} at file scope is named A::f
      // and becomes a Method.
      const bool method = in_class || name->find("::") != std::string::npos;
      out.push_back(
          cpp_make_item(child, src, language, method ? "Method" : "Function", *name, prefix, TSNode{}, false, &here));
    } else if (t == "alias_declaration" || t == "type_definition") {
      // With no name field the loop runs to the end and keeps the last type_identifier: for
      // typedef A B; that is B, the new name, not A.
      TSNode name = field(child, "name");
      if (ts_node_is_null(name))
        for (TSNode c : core::ts::named_children(child))
          if (node_type(c) == "type_identifier") name = c;
      if (ts_node_is_null(name)) continue;
      out.push_back(cpp_make_item(child, src, language, "TypeAlias", core::ts::node_text(src, name), prefix, TSNode{},
                                  false, &here));
    } else if (t == "declaration" && in_class) {
      // At file scope this branch is not taken, so a prototype or a global variable there gives no
      // item.
      const auto name = cpp_def_name(child, src);
      if (name && !name->empty())
        out.push_back(cpp_make_item(child, src, language, "Method", *name, prefix, TSNode{}, false, &here));
    } else if (t == "field_declaration" && in_class) {
      const TSNode type_node = field(child, "type");
      if (!ts_node_is_null(type_node)) {
        if (const std::string* kind = tables.cpp_type_kinds.find(node_type(type_node))) {
          if (!ts_node_is_null(field(type_node, "body")) && !ts_node_is_null(field(type_node, "name"))) {
            // The type's own place, inside the field declaration.
            const std::vector<TSNode> parts = core::ts::named_children(child);
            // inner points into parts, so parts must live until add_type_item() returns. If the
            // type is not among the named children, a null place is passed instead.
            const auto at = std::find_if(parts.begin(), parts.end(), [&](TSNode p) { return p.id == type_node.id; });
            const dc::decl::Place inner{child, std::span<const TSNode>(parts.data(), static_cast<std::size_t>(at - parts.begin()))};
            add_type_item(out, type_node, src, language, *kind, prefix, at == parts.end() ? nullptr : &inner);
          }
          // The declarator of such a field gives no item: from struct P {} p; only P is filed.
          continue;
        }
      }
      const TSNode d = field(child, "declarator");
      if (ts_node_is_null(d)) continue;
      // Data members give no item. For int* f(); the function_declarator sits one level down,
      // inside the pointer_declarator, hence the look at the children of d.
      bool fn = node_type(d) == "function_declarator";
      if (!fn)
        for (TSNode c : core::ts::named_children(d))
          if (node_type(c) == "function_declarator") {
            fn = true;
            break;
          }
      if (!fn) continue;
      const auto name = cpp_def_name(child, src);
      if (name && !name->empty())
        out.push_back(cpp_make_item(child, src, language, "Method", *name, prefix, TSNode{}, false, &here));
    }
  }
  return out;
}

Json build_cpp_structure(TSNode root, std::string_view src, std::string_view language) {
  return cpp_walk(root, src, language, "", false);
}

}  // namespace terrain2::structure
