// Parameter lists, signature, return type, storage class and defaults.
#include "core/text.h"
#include "languages/languages.h"
#include "terrain2/constants.h"
#include "terrain2/declarations/definitions.h"
#include "terrain2/declarations/nodes.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

using core::ts::field;

namespace {

constexpr int kMaxDeclarators = 16;
constexpr std::size_t kSignatureMaxChars = 240;

bool ends_with_declarator(std::string_view t) { return core::text::ends_with(t, "declarator"); }

// The declarator below `d`: its "declarator" field, else its first named
// child whose type ends with "declarator" (wrappers without a field).
TSNode next_declarator(TSNode d) {
  const TSNode f = field(d, "declarator");
  if (!decl::is_null(f)) return f;
  TSNode next = decl::null_node();
  decl::any_named_child(d, [&](TSNode c) {
    if (!ends_with_declarator(decl::type_of(c))) return false;
    next = c;
    return true;
  });
  return next;
}

}  // namespace

TSNode find_params_node(TSNode node) {
  node = unwrap_definition(node);
  if (decl::is_null(node)) return node;
  const TSNode direct = field(node, "parameters");
  if (!decl::is_null(direct)) return direct;
  TSNode found = decl::null_node();
  TSNode d = field(node, "declarator");
  for (int examined = 0; !decl::is_null(d) && decl::is_null(found) && examined < kMaxDeclarators; ++examined) {
    found = field(d, "parameters");
    d = next_declarator(d);
  }
  return found;
}

std::optional<std::vector<std::string>> extract_parameter_names(TSNode node, std::string_view src) {
  const TSNode params = find_params_node(node);
  if (decl::is_null(params)) return std::nullopt;
  std::vector<std::string> names;
  decl::any_named_child(params, [&](TSNode p) {
    auto name = first_identifier_in(p, src);
    if (name && !name->empty()) names.push_back(std::move(*name));
    return false;
  });
  return names;
}

std::optional<std::string> extract_signature(TSNode node, std::string_view src) {
  const TSNode params = find_params_node(node);
  if (decl::is_null(params)) return std::nullopt;
  std::string sig = core::text::cap_dots(core::text::collapse_ws(decl::text(src, params)), kSignatureMaxChars);
  if (sig.empty()) return std::nullopt;
  return sig;
}

std::optional<std::string> extract_return_type(TSNode node, std::string_view src) {
  node = unwrap_definition(node);
  if (decl::is_null(node)) return std::nullopt;
  TSNode t = field(node, "return_type");
  if (decl::is_null(t)) t = field(node, "result");
  if (decl::is_null(t)) t = field(node, "type");
  if (decl::is_null(t)) return std::nullopt;
  const std::string s = decl::text(src, t);
  // A type annotation's ":" (TypeScript) and a leading global "::" (C++) go.
  const std::string_view v = core::text::strip(core::text::lstrip_chars(core::text::strip(s), ":"));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

bool has_static_storage(TSNode node, std::string_view src) {
  node = unwrap_definition(node);
  if (decl::is_null(node)) return false;
  return decl::any_named_child(
      node, [&](TSNode c) { return decl::type_of(c) == "storage_class_specifier" && decl::bytes(src, c) == "static"; });
}

namespace {

// The default of a parameter whose grammar gives it no field (C#): the first
// named child after the "=" token.
TSNode value_after_equals(TSNode param) {
  bool after_equals = false;
  TSNode value = decl::null_node();
  decl::any_child(param, [&](TSNode c) {
    if (!after_equals) {
      after_equals = decl::type_of(c) == "=";
      return false;
    }
    if (!ts_node_is_named(c)) return false;
    value = c;
    return true;
  });
  return value;
}

}  // namespace

core::Json extract_parameter_defaults(TSNode node, std::string_view src, std::string_view language) {
  const auto* row = languages::tables().param_default_nodes.find(language);
  if (!row || row->empty()) return nullptr;
  const TSNode params = find_params_node(node);
  if (decl::is_null(params)) return nullptr;
  core::Json out = core::Json::object();
  decl::any_named_child(params, [&](TSNode param) {
    // Absent from the row: no default shape; present with no field: the C# shape.
    const languages::OptName* value_field = row->find(decl::type_of(param));
    if (!value_field) return false;
    const TSNode value = *value_field ? field(param, **value_field) : value_after_equals(param);
    if (decl::is_null(value)) return false;
    auto name = first_identifier_in(param, src);
    if (!name || name->empty()) return false;
    // A repeated name keeps its first place and takes the later text.
    out[*name] = core::text::cap_ellipsis(core::text::collapse_ws(decl::text(src, value)), ARG_MAX_CHARS);
    return false;
  });
  if (out.empty()) return nullptr;
  return out;
}

}  // namespace terrain2::declarations
