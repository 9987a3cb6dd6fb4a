/*
 * Collects imports that are written as calls, re-exports or language-specific statements, each as
 * a record of its white-space-collapsed source text and a wildcard flag. The per-node steps hold
 * the rules and are shared by two ways of running them. The find functions each walk the whole
 * tree for one kind, while ImportVisitor lets a caller's single walk feed all kinds at once. Its
 * results gather in one list per kind until `take` joins them.
 */
#include "terrain2/declarations/imports.h"

#include <unordered_set>

#include "core/text.h"
#include "languages/languages.h"
#include "terrain2/declarations/nodes.h"
#include "terrain2/declarations/layer.h"

namespace terrain2::declarations {

using core::ts::field;

namespace {

core::Json import_record(std::string source, bool wildcard) {
  core::Json r = core::Json::object();
  r["source"] = std::move(source);
  r["is_wildcard"] = wildcard;
  return r;
}

std::string collapsed(std::string_view src, TSNode n) { return core::text::collapse_ws(decl::text(src, n)); }

// Exactly one "string" among the named children of the call's arguments.
bool single_string_argument(TSNode call) {
  // `require('a')` passes, while `require(name)` does not, and neither does a path built by an
  // expression, because only strings directly among the arguments are counted.
  const TSNode args = field(call, "arguments");
  if (decl::is_null(args)) return false;
  int strings = 0;
  decl::any_named_child(args, [&](TSNode c) {
    if (decl::type_of(c) == "string") ++strings;
    return false;
  });
  return strings == 1;
}


// The per-node steps of the finders; `seen` holds the start bytes already
// recorded.
void require_at(TSNode n, TSNode parent, std::string_view src, std::unordered_set<uint32_t>& seen, core::Json& out) {
  if (decl::type_of(n) != "call_expression") return;
  const TSNode fn = field(n, "function");
  if (!decl::type_is(fn, "identifier") || decl::bytes(src, fn) != "require") return;
  if (!single_string_argument(n) || decl::is_null(parent)) return;
  const std::string_view ptype = decl::type_of(parent);
  // The call must be the whole value: in `const c = require('b').c` its parent is the member
  // access, so nothing is recorded.
  const bool bound = ptype == "variable_declarator" && ts_node_eq(field(parent, "value"), n);
  if (!bound && ptype != "expression_statement") return;
  // Keyed by the start of the declarator or statement, which is what gets recorded, not by the
  // call.
  if (!seen.insert(ts_node_start_byte(parent)).second) return;
  // The declarator or statement alone: its ";" belongs to the statement.
  const std::string s = collapsed(src, parent);
  // `const fs = require('fs');` is recorded as `fs = require('fs')`, without the keyword, and a
  // bare `require('x');` loses its semicolon. `v` points into `s`, so it is copied before `s` goes
  // away.
  std::string_view v = core::text::strip(core::text::rstrip_chars(s, ";"));
  out.push_back(import_record(std::string(v), false));
}

void reexport_at(TSNode n, std::string_view src, core::Json& out) {
  // An export without a source, such as `export const a = 1`, only exposes local names and is no
  // import.
  if (decl::type_of(n) != "export_statement" || decl::is_null(field(n, "source"))) return;
  std::string s = collapsed(src, n);
  // Plain text search: the first "from" wherever it stands.
  const std::string_view head = std::string_view(s).substr(0, s.find("from"));
  // `export * from './a'` is a wildcard; a star after "from", inside the path, is not counted.
  // This must be worked out before `s` is moved into the record, as `head` points into it.
  const bool wildcard = head.find('*') != std::string_view::npos;
  out.push_back(import_record(std::move(s), wildcard));
}

void call_based_at(TSNode n, std::string_view src, const languages::CallImportRow& row,
                   std::unordered_set<uint32_t>& seen, core::Json& out) {
  if (decl::type_of(n) != row.call) return;
  const TSNode callee = field(n, row.callee_field);
  // The callee's whole text must equal one of the row's names; a partial match is not enough.
  if (decl::is_null(callee) || !row.names.contains(decl::text(src, callee))) return;
  if (!seen.insert(ts_node_start_byte(n)).second) return;
  out.push_back(import_record(collapsed(src, n), false));
}

// `mod a;` has no body and is recorded, while `mod a { ... }` is passed over; the walk still goes
// on into its body.
void statement_at(TSNode n, std::string_view src, const std::string& node_type, core::Json& out) {
  if (decl::type_of(n) != node_type) return;
  // An inline module is no import; modules declared inside it still are.
  if (decl::type_of(n) == "mod_item" && !decl::is_null(field(n, "body"))) return;
  out.push_back(import_record(collapsed(src, n), false));
}

bool reexport_language(std::string_view language) {
  return language == "javascript" || language == "typescript" || language == "tsx";
}

}  // namespace

core::Json find_require_imports(TSNode root, std::string_view src, std::string_view language) {
  core::Json out = core::Json::array();
  // A language outside the table gives an empty array, not null, and the tree is not walked. The
  // other finders do the same.
  if (!languages::tables().require_langs.contains(language)) return out;
  std::unordered_set<uint32_t> seen;
  // The walk supplies the parent, which saves a lookup in the tree for each node.
  decl::preorder(root, [&](TSNode n, TSNode parent) { require_at(n, parent, src, seen, out); });
  return out;
}

core::Json find_reexport_imports(TSNode root, std::string_view src, std::string_view language) {
  core::Json out = core::Json::array();
  if (!reexport_language(language)) return out;
  decl::preorder(root, [&](TSNode n, TSNode) { reexport_at(n, src, out); });
  return out;
}

core::Json find_call_based_imports(TSNode root, std::string_view src, std::string_view language) {
  core::Json out = core::Json::array();
  // The row is a pointer into the shared language tables; null means the language has no
  // call-based imports.
  const languages::CallImportRow* row = languages::tables().call_import_config.find(language);
  if (!row) return out;
  std::unordered_set<uint32_t> seen;
  decl::preorder(root, [&](TSNode n, TSNode) { call_based_at(n, src, *row, seen, out); });
  return out;
}

core::Json find_statement_imports(TSNode root, std::string_view src, std::string_view language) {
  core::Json out = core::Json::array();
  const std::string* node_type = languages::tables().statement_import_nodes.find(language);
  if (!node_type) return out;
  decl::preorder(root, [&](TSNode n, TSNode) { statement_at(n, src, *node_type, out); });
  return out;
}

ImportVisitor::ImportVisitor(TSNode root, std::string_view src, std::string_view language)
    : src_(src),
      want_require_(languages::tables().require_langs.contains(language)),
      want_reexport_(reexport_language(language)),
      call_row_(languages::tables().call_import_config.find(language)),
      statement_node_(languages::tables().statement_import_nodes.find(language)) {
  // Picks the node types that can yield a record for this language. The test reads members set in
  // the initializer list, so it has to run in the body. It mirrors the first type check of each
  // per-node step: a type accepted there but left out here would be lost to a caller that filters
  // nodes by this set. The key includes the language because the answer depends on it.
  candidates_ = &extract::symbol_set(ts_node_is_null(root) ? nullptr : ts_node_language(root),
                                     std::string("imports:").append(language), [this](std::string_view t) {
                                       return (want_require_ && t == "call_expression") ||
                                              (want_reexport_ && t == "export_statement") ||
                                              (call_row_ && t == call_row_->call) ||
                                              (statement_node_ && t == *statement_node_);
                                     });
}

// Each step checks the node type itself and writes to its own list, so an unrelated node does no
// harm and the order of the steps does not affect the result. Hand in each node once: statements
// and re-exports are not checked for duplicates.
void ImportVisitor::handle(TSNode n, TSNode parent) {
  if (want_require_) require_at(n, parent, src_, require_seen_, require_out_);
  if (statement_node_) statement_at(n, src_, *statement_node_, statement_out_);
  if (call_row_) call_based_at(n, src_, *call_row_, call_seen_, call_out_);
  if (want_reexport_) reexport_at(n, src_, reexport_out_);
}

// Records come out grouped by kind, not by position: requires, statements, calls, then re-exports.
// A re-export at the top of a source thus follows a require further down. The lists are moved out,
// so call this once, after the walk.
core::Json ImportVisitor::take() {
  core::Json out = std::move(require_out_);
  for (core::Json* list : {&statement_out_, &call_out_, &reexport_out_})
    for (core::Json& rec : *list) out.push_back(std::move(rec));
  return out;
}

}  // namespace terrain2::declarations
