/*
 * Builds the fixed tables that describe programming languages by file extension, syntax node type,
 * field name and import pattern. The first call of source() runs build(), which fills a Builder
 * table by table and takes the finished Source from it; later calls return the same object. Order
 * matters inside build(), because a table can be read or shared only once it has been added.
 * Sharing stores a copy and records the two paths, so the link between equal values is kept beside
 * the tables rather than in them. Readers go through Source::table and Source::at, which throw for
 * an unknown table name.
 */
#include "languages/data.h"

#include <initializer_list>
#include <utility>

#include "core/errors.h"
#include "core/regex.h"

namespace languages {

namespace {

using core::Json;

// Collects the strings in an array and lets make_set turn it into the tagged form that union_of
// later reads back with tagged_items. An empty list is valid and is used below for categories a
// grammar does not have.
Json set_of(std::initializer_list<const char*> items) {
  Json a = Json::array();
  for (const char* s : items) a.push_back(s);
  return core::make_set(std::move(a));
}

// Takes Json items rather than strings, so tuples can nest and can hold nulls. Position carries
// meaning in several tables below, so items must not be reordered.
Json tuple_of(std::initializer_list<Json> items) {
  Json a = Json::array();
  for (const Json& v : items) a.push_back(v);
  return core::make_tuple(std::move(a));
}

// Gives an untagged object, unlike set_of and tuple_of. If a key is listed twice, the later row
// replaces the earlier one without an error.
Json map_of(std::initializer_list<std::pair<const char*, Json>> rows) {
  Json m = Json::object();
  for (const auto& [k, v] : rows) m[k] = v;
  return m;
}

// A new set holding the items of `base` followed by `more`.
Json union_of(const Json& base, std::initializer_list<const char*> more) {
  // The items are copied out first, so the base table stays as it was and later changes to it do
  // not reach the union.
  Json a = core::tagged_items(base);
  for (const char* s : more) a.push_back(s);
  return core::make_set(std::move(a));
}

// A Json null for rows that name a key but have no value for it, which keeps the key present
// instead of leaving it out.
const Json kNone = nullptr;

// Finds the first table with the path's name and steps down one key at a time; with no keys the
// result is the whole table value. The pointer leads into the vector's own storage, so it is good
// only until another table is added.
Json* find_path(std::vector<TableDef>& tables, const Path& path) {
  for (auto& t : tables) {
    if (t.name != path.table) continue;
    Json* v = &t.value;
    for (const auto& k : path.keys) v = &v->at(k);
    return v;
  }
  // Reached only when no table has the name. A missing key inside a known table is left to Json's
  // own at().
  throw core::IndexError("no language table " + path.table);
}

// Collects tables in the order they are added and resolves paths among those already present.
// Names are not checked for duplicates: a second table of the same name would be stored, but
// lookups would keep finding the first.
class Builder {
 public:
  // The returned reference points into a vector, so the next call of table() or pattern() may
  // invalidate it.
  Json& table(const char* name, Json value) {
    src_.tables.push_back({name, std::move(value)});
    return src_.tables.back().value;
  }
  // Keeps the expression as text together with its flags; nothing is compiled here.
  void pattern(const char* name, const char* text, int flags) {
    src_.tables.push_back({name, Json(text), flags});
  }
  // The empty key list selects the table's whole value. The table must have been added already, or
  // find_path throws, and the reference has the same short life as the one from table().
  const Json& get(const char* name) { return *find_path(src_.tables, {name, {}}); }

  // Stores the value at `same_as` under `row` (the last key may be new) and
  // records that the two are one object.
  void share(Path row, Path same_as) {
    // Copied before the write below, because source and destination may lie in the same table, as
    // when typescript is filled from javascript, and adding a key could move the source. The copy
    // is a snapshot: later changes to the source do not follow.
    Json value = *find_path(src_.tables, same_as);
    // The last key is split off because it may not exist yet, while find_path needs every key it
    // walks to be there. For {"MENTION_CONFIG", {"typescript"}} the parent is the whole table and
    // the last key is "typescript". The row must have at least one key, since back() on an empty
    // vector is undefined.
    std::string last = row.keys.back();
    Path parent{row.table, {row.keys.begin(), row.keys.end() - 1}};
    (*find_path(src_.tables, parent))[last] = std::move(value);
    // Last step, because it moves both paths away after their keys have been used.
    src_.shared.push_back({std::move(row), std::move(same_as)});
  }

  // Moves the tables out, so the builder must not be used afterwards.
  Source done() { return std::move(src_); }

 private:
  Source src_;
};

// Adds the tables one after another. Most stand alone; the exceptions are the script rows, which
// read the _JS_ tables, and the share() calls, which need both their source and the parent of
// their destination in place.
Source build() {
  Builder b;

  // Keys include the dot and are lower case. A ".h" file starts out as C, and _CPP_ONLY_RE below
  // describes the syntax that marks such a header as C++. TSX is a language of its own here, while
  // ".jsx" counts as plain javascript.
  b.table("EXTENSION_TO_LANGUAGE", map_of({
      {".py", "python"},
      {".js", "javascript"},
      {".jsx", "javascript"},
      {".mjs", "javascript"},
      {".ts", "typescript"},
      {".tsx", "tsx"},
      {".rs", "rust"},
      {".go", "go"},
      {".java", "java"},
      {".c", "c"},
      {".h", "c"},
      {".cpp", "cpp"},
      {".cc", "cpp"},
      {".hpp", "cpp"},
      {".rb", "ruby"},
      {".cs", "csharp"},
  }));

  // Has one row for each language that the extension table can yield.
  b.table("CALL_NODE_TYPES", map_of({
      {"python", "call"},
      {"javascript", "call_expression"},
      {"typescript", "call_expression"},
      {"tsx", "call_expression"},
      {"go", "call_expression"},
      {"rust", "call_expression"},
      {"java", "method_invocation"},
      {"c", "call_expression"},
      {"cpp", "call_expression"},
      {"ruby", "call"},
      {"csharp", "invocation_expression"},
  }));
  // Python, Ruby, Go and C have no row; in Python, for instance, creating an object is an ordinary
  // call node. The C++ field_initializer is a member initializer such as side_(s), and Java's
  // explicit_constructor_invocation is this(...) or super(...). The rust row holds macro calls
  // such as println!, so not every entry creates an object.
  b.table("CONSTRUCTOR_CALL_NODE_TYPES", map_of({
      {"javascript", set_of({"new_expression"})},
      {"typescript", set_of({"new_expression"})},
      {"tsx", set_of({"new_expression"})},
      {"java", set_of({"explicit_constructor_invocation", "object_creation_expression"})},
      {"csharp", set_of({"constructor_initializer", "object_creation_expression"})},
      {"cpp", set_of({"new_expression", "field_initializer"})},
      {"rust", set_of({"macro_invocation"})},
  }));
  // Type arguments are listed beside value arguments, so for f<T>(x) both bracketed parts count as
  // containers.
  b.table("ARGUMENT_CONTAINER_TYPES", set_of({
      "arguments", "argument_list", "type_arguments", "type_argument_list", "template_argument_list"}));
  // Code that hangs on a creation expression: the body of a Java anonymous class, or a C#
  // initializer as in new P { X = 1 }.
  b.table("CALL_BODY_CONTAINER_TYPES", set_of({"class_body", "initializer_expression"}));
  // In these languages a method can call a sibling by its bare name, with no receiver written.
  b.table("IMPLICIT_THIS_LANGS", set_of({"java", "cpp", "csharp", "ruby"}));
  b.table("SHARED_NAMESPACE_LANGS", set_of({"python", "javascript", "typescript", "tsx", "go"}));

  // A null field: the grammar gives the default value no field of its own.
  b.table("PARAM_DEFAULT_NODES", map_of({
      {"python", map_of({{"default_parameter", "value"}, {"typed_default_parameter", "value"}})},
      {"cpp", map_of({{"optional_parameter_declaration", "default_value"}})},
      {"csharp", map_of({{"parameter", kNone}})},
      {"javascript", map_of({{"assignment_pattern", "right"}})},
      {"typescript", map_of({{"required_parameter", "value"}, {"optional_parameter", "value"}})},
      {"tsx", map_of({{"required_parameter", "value"}, {"optional_parameter", "value"}})},
      {"ruby", map_of({{"optional_parameter", "value"}, {"keyword_parameter", "value"}})},
  }));
  // Python writes f(x=1), whereas C# and Ruby write f(x: 1).
  b.table("KWARG_SEPARATORS", map_of({
      {"python", "="},
      {"javascript", "="},
      {"typescript", "="},
      {"tsx", "="},
      {"csharp", ":"},
      {"ruby", ":"},
  }));
  // Types that contain further code instead of being a plain name. In f()() the callee of the
  // outer call is itself a call, so it has no single name to take.
  b.table("CALLEE_OPAQUE_TYPES", set_of({
      "arrow_function", "block", "body_statement", "call", "call_expression", "cast_expression",
      "compound_statement", "conditional", "conditional_expression", "do_block", "func_literal",
      "function_definition", "function_expression", "lambda", "lambda_expression", "macro_invocation",
      "parenthesized_expression", "parenthesized_statements", "statement_block", "template_string",
      "template_substitution", "ternary_expression", "token_tree"}));
  // Bare directory names, not paths, so variants such as third_party and third-party each need
  // their own entry.
  b.table("DEFAULT_SKIP_DIRS", set_of({
      ".git", ".hg", ".svn", ".venv", "venv", "__pycache__", "node_modules", "vendor", "third_party",
      "third-party", "external", "externals", "deps", "target", "bin", "obj"}));

  // Covers declarations with a value as well as plain and compound assignments, across all
  // grammars in one set. Any type added to AUGMENTED_ASSIGN_NODE_TYPES belongs here too, as that
  // set is currently a subset of this one.
  b.table("ASSIGNMENT_NODE_TYPES", set_of({
      "assignment", "assignment_expression", "assignment_statement", "augmented_assignment",
      "augmented_assignment_expression", "compound_assignment_expr", "const_item", "field_definition",
      "init_declarator", "let_declaration", "named_expression", "operator_assignment", "property_declaration",
      "public_field_definition", "short_var_declaration", "static_item", "update_expression", "var_spec",
      "variable_declarator"}));
  // Forms such as x += 1 and i++, which read their target as well as write it.
  b.table("AUGMENTED_ASSIGN_NODE_TYPES", set_of({
      "augmented_assignment", "augmented_assignment_expression", "compound_assignment_expr",
      "operator_assignment", "update_expression"}));
  // Values that make an assignment define a function, as in f = lambda: 0.
  b.table("_FUNCTIONISH_RHS", set_of({
      "arrow_function", "func_literal", "function", "function_definition", "function_expression",
      "generator_function", "lambda"}));
  {
    // Maps node type to kind, the reverse of how the put calls below are written: put("subscript",
    // {"index_expression"}) stores kinds["index_expression"] = "subscript". A type listed under
    // two kinds would keep the later one; at present no type is repeated.
    Json kinds = Json::object();
    auto put = [&](const char* kind, std::initializer_list<const char*> types) {
      for (const char* t : types) kinds[t] = kind;
    };
    put("call", {"call", "call_expression", "new_expression", "object_creation_expression", "method_invocation",
                 "invocation_expression", "await_expression"});
    put("name", {"identifier", "field_identifier"});
    put("attribute", {"attribute", "member_expression", "field_expression", "selector_expression",
                      "scoped_identifier", "dotted_name", "field_access", "member_access_expression"});
    put("subscript", {"subscript", "subscript_expression", "index_expression"});
    put("literal", {"integer", "float", "string", "concatenated_string", "true", "false", "none", "null", "nil",
                    "boolean", "list", "dictionary", "set", "tuple", "array", "object", "char_literal", "number",
                    "decimal_integer_literal", "integer_literal", "string_literal", "number_literal",
                    "decimal_floating_point_literal", "hex_integer_literal", "character_literal", "real_literal",
                    "boolean_literal", "float_literal", "composite_literal", "struct_expression", "int_literal",
                    "interpreted_string_literal", "raw_string_literal"});
    // A second call for the same kind adds to it, since entries are keyed by node type; identifier
    // and field_identifier stay names.
    put("name", {"constant"});
    put("attribute", {"scope_resolution"});
    b.table("_RHS_KIND", std::move(kinds));
  }
  // Go wraps even a single right-hand value in an expression_list, so in x := f() the call sits
  // one level below the value field.
  b.table("_RHS_UNWRAP_TYPES", set_of({"expression_list"}));
  // Wrappers whose first child is the real value: x as T, x!, x satisfies T, and Rust's f()?.
  b.table("_RHS_FIRST_CHILD_TYPES", set_of({
      "as_expression", "non_null_expression", "satisfies_expression", "try_expression"}));
  // Field names differ by grammar: left for most assignments, name for a JavaScript declarator,
  // declarator in C, pattern for a Rust let, and argument for the operand of i++.
  b.table("_ASSIGN_TARGET_FIELDS", tuple_of({"left", "name", "declarator", "pattern", "property", "argument"}));
  b.table("_ASSIGN_VALUE_FIELDS", tuple_of({"right", "value"}));
  // Left-hand sides that bind several names or part of a value, such as a, b = pair or const {a} =
  // obj. The list and tuple types serve as ordinary values too, so they mean unpacking only in
  // target position.
  b.table("_UNPACK_TARGET_TYPES", set_of({
      "array_pattern", "expression_list", "left_assignment_list", "list", "list_pattern", "list_splat_pattern",
      "object_assignment_pattern", "object_pattern", "pattern_list", "rest_assignment", "rest_pattern",
      "structured_binding_declarator", "tuple", "tuple_pattern"}));
  // In const {a} = obj the bound name has this type and not identifier, so a search for
  // identifiers alone would miss it.
  b.table("_UNPACK_LEAF_TYPES", set_of({"shorthand_property_identifier_pattern"}));
  // Despite the name, the field given is the one that holds the target: in {k: v} the bound name
  // is v, and in [a = 1] it is a, with the default on the right.
  b.table("_UNPACK_VALUE_FIELD", map_of({{"pair_pattern", "value"}, {"assignment_pattern", "left"}}));
  // Statements that leave or suspend the current flow and have no block of their own. Both
  // statement and expression spellings appear because grammars differ: Rust's return is a
  // return_expression, and Ruby's is simply return.
  b.table("FLOW_FULL_NODE_TYPES", set_of({
      "break", "break_expression", "break_statement", "continue_expression", "continue_statement",
      "fallthrough_statement", "next", "raise_statement", "redo", "return", "return_expression",
      "return_statement", "throw_expression", "throw_statement", "yield", "yield_expression"}));
  // Mostly constructs that own a block or a branch; goto_statement is here too, although it has no
  // body. Ruby names its nodes with bare words such as if and while, which other grammars use as
  // the types of keyword tokens, so the type string alone does not tell a statement from its
  // keyword.
  b.table("FLOW_HEADER_NODE_TYPES", set_of({
      "begin", "case", "case_clause", "case_match", "case_statement", "catch_clause", "communication_case",
      "default_case", "do_statement", "elif_clause", "else", "else_clause", "elsif", "enhanced_for_statement", "ensure",
      "except_clause", "expression_case", "expression_switch_statement", "finally_clause", "for",
      "for_expression", "for_in_statement", "for_of_statement", "for_range_loop", "for_statement",
      "foreach_statement", "goto_statement", "if", "if_expression", "if_modifier", "if_statement", "in_clause",
      "labeled_statement", "loop_expression", "match_arm", "match_expression", "match_statement", "rescue",
      "rescue_modifier", "select_statement", "switch_case", "switch_expression", "switch_expression_arm",
      "switch_label", "switch_statement", "try_statement", "try_with_resources_statement",
      "type_switch_statement", "unless", "unless_modifier", "until", "until_modifier", "using_statement", "when",
      "when_clause", "while", "while_expression", "while_modifier", "while_statement", "with_statement"}));

  // This table and _JS_CLASS_TYPES must stay ahead of the mention rows, which extend them through
  // get().
  b.table("_JS_FN_TYPES", set_of({
      "arrow_function", "function", "function_declaration", "function_expression", "generator_function",
      "generator_function_declaration", "method_definition"}));
  b.table("_JS_CLASS_TYPES", set_of({"class", "class_declaration"}));
  // The shared source of store_patterns in the javascript, typescript and tsx mention rows.
  b.table("_JS_PATTERN_TYPES", set_of({
      "array_pattern", "assignment_pattern", "object_pattern", "pair_pattern", "rest_pattern"}));
  {
    // One row serves javascript, typescript and tsx, so it also lists types that only the
    // TypeScript grammars produce. Those entries match nothing in plain JavaScript.
    Json js = Json::object();
    js["read_leaf"] = set_of({"identifier", "type_identifier"});
    js["member"] = "member_expression";
    js["member_object_field"] = "object";
    js["call"] = "call_expression";
    js["call_callee_field"] = "function";
    // Builds a separate, larger set; no link to _JS_FN_TYPES is recorded, and that table keeps its
    // own items. The extra types are signatures without a body.
    js["fn"] = union_of(b.get("_JS_FN_TYPES"),
                        {"abstract_method_signature", "function_signature", "function_type", "method_signature"});
    js["klass"] = union_of(b.get("_JS_CLASS_TYPES"),
                           {"abstract_class_declaration", "interface_declaration", "internal_module"});
    js["skip_subtree"] = set_of({"enum_declaration"});
    js["fn_type_nodes"] = set_of({"type_annotation"});
    js["imports"] = set_of({"import_statement"});
    js["assign"] = set_of({"assignment_expression", "augmented_assignment_expression"});
    js["assign_target_field"] = "left";
    js["declarator"] = "variable_declarator";
    js["declarator_target_field"] = "name";
    js["for"] = set_of({"for_in_statement"});
    js["for_target_field"] = "left";
    js["store_patterns"] = kNone;  // the pattern set itself, shared below
    js["param_containers"] = set_of({});
    // The singular field is for an arrow function with one bare parameter, x => x, which has no
    // parameter list.
    js["param_fields"] = tuple_of({"parameters", "parameter"});
    js["bind_leaf_extra"] = set_of({"shorthand_property_identifier_pattern"});
    js["catch"] = map_of({{"catch_clause", "parameter"}});
    js["store_reset"] = set_of({"expression_statement", "program", "statement_block"});
    // In the literal {a} the name is both key and value, so this node reads the variable a.
    js["shorthand_read"] = "shorthand_property_identifier";
    js["receiver_skip"] = tuple_of({"this", "super"});
    // Matches "!" or "?" only directly before a dot, and the lookahead leaves the dot out of the
    // match. Removing the matches turns a?.b!.c into a.b.c, while a final "!" as in a.b! stays.
    js["member_strip_re"] = "[!?](?=\\.)";

    // Go puts receiver, parameters and parenthesized results all in parameter_list nodes, so one
    // container type covers them. The targets of a, b := f() form an expression_list, hence that
    // store pattern. No receiver name is skipped because a Go receiver has an ordinary name chosen
    // by the programmer.
    Json go = map_of({
        {"read_leaf", set_of({"identifier", "type_identifier"})},
        {"member", "selector_expression"},
        {"member_object_field", "operand"},
        {"call", "call_expression"},
        {"call_callee_field", "function"},
        {"fn", set_of({"func_literal", "function_declaration", "method_declaration"})},
        {"klass", set_of({"type_spec"})},
        {"klass_body_field", "type"},
        {"imports", set_of({"import_declaration"})},
        {"assign", set_of({"assignment_statement", "short_var_declaration"})},
        {"assign_target_field", "left"},
        {"declarator", "var_spec"},
        {"declarator_target_field", "name"},
        {"for", set_of({"range_clause"})},
        {"for_target_field", "left"},
        {"store_patterns", set_of({"expression_list"})},
        {"param_containers", set_of({"parameter_list"})},
        {"store_reset", set_of({"block", "expression_statement", "source_file"})},
        {"shorthand_read", kNone},
        {"receiver_skip", tuple_of({})},
    });
    // The callee field of a Java call holds the method name alone: in a.b() it is b, with a in a
    // separate object field. In the C# row below, the callee field holds the whole a.b.
    Json java = map_of({
        {"read_leaf", set_of({"identifier", "type_identifier"})},
        {"member", "field_access"},
        {"member_object_field", "object"},
        {"call", "method_invocation"},
        {"call_callee_field", "name"},
        {"fn", set_of({"constructor_declaration", "method_declaration"})},
        {"klass", set_of({"class_declaration", "enum_declaration", "interface_declaration"})},
        {"imports", set_of({"import_declaration"})},
        {"assign", set_of({"assignment_expression"})},
        {"assign_target_field", "left"},
        {"declarator", "variable_declarator"},
        {"declarator_target_field", "name"},
        {"for", set_of({"enhanced_for_statement", "for_statement"})},
        {"for_target_field", "name"},
        {"store_patterns", set_of({})},
        {"param_containers", set_of({"formal_parameters"})},
        {"store_reset", set_of({"block", "expression_statement", "program"})},
        {"shorthand_read", kNone},
        {"receiver_skip", tuple_of({"this", "super"})},
    });
    // The self words are this and base, where Java has this and super. Types include records and
    // structs.
    Json csharp = map_of({
        {"read_leaf", set_of({"identifier"})},
        {"member", "member_access_expression"},
        {"member_object_field", "expression"},
        {"call", "invocation_expression"},
        {"call_callee_field", "function"},
        {"fn", set_of({"constructor_declaration", "local_function_statement", "method_declaration"})},
        {"klass", set_of({"class_declaration", "enum_declaration", "interface_declaration", "record_declaration",
                          "struct_declaration"})},
        {"imports", set_of({"using_directive"})},
        {"assign", set_of({"assignment_expression"})},
        {"assign_target_field", "left"},
        {"declarator", "variable_declarator"},
        {"declarator_target_field", "name"},
        {"for", set_of({"for_statement", "foreach_statement"})},
        {"for_target_field", "left"},
        {"store_patterns", set_of({})},
        {"param_containers", set_of({"parameter_list"})},
        {"store_reset", set_of({"block", "compilation_unit", "expression_statement"})},
        {"shorthand_read", kNone},
        {"receiver_skip", tuple_of({"this", "base"})},
    });
    // A C for loop has no target field of its own. The bind_stmt entry is needed for declarations
    // without a value: int x; has no init_declarator, whereas int x = 1; has one. Parameters are
    // reached through the function's declarator, and enum_specifier is both a type and a skipped
    // subtree.
    Json c = map_of({
        {"read_leaf", set_of({"identifier", "type_identifier"})},
        {"member", "field_expression"},
        {"member_object_field", "argument"},
        {"call", "call_expression"},
        {"call_callee_field", "function"},
        {"fn", set_of({"function_definition"})},
        {"klass", set_of({"enum_specifier", "struct_specifier", "union_specifier"})},
        {"skip_subtree", set_of({"enum_specifier"})},
        {"bind_stmt", map_of({{"declaration", "declarator"}})},
        {"imports", set_of({"preproc_include"})},
        {"assign", set_of({"assignment_expression"})},
        {"assign_target_field", "left"},
        {"declarator", "init_declarator"},
        {"declarator_target_field", "declarator"},
        {"for", set_of({"for_statement"})},
        {"for_target_field", kNone},
        {"store_patterns", set_of({})},
        {"param_containers", set_of({})},
        {"param_fields", tuple_of({"declarator"})},
        {"store_reset", set_of({"compound_statement", "expression_statement", "translation_unit"})},
        {"shorthand_read", kNone},
        {"receiver_skip", tuple_of({})},
    });
    // Here declaration appears under both fn and bind_stmt, because a prototype such as int f(int
    // a); and a variable such as int x; have the same node type. The range loop binds through
    // declarator, and the catch field is the plural parameters, unlike the script row's parameter.
    Json cpp = map_of({
        {"read_leaf", set_of({"identifier", "type_identifier"})},
        {"member", "field_expression"},
        {"member_object_field", "argument"},
        {"call", "call_expression"},
        {"call_callee_field", "function"},
        {"fn", set_of({"declaration", "function_definition", "lambda_expression"})},
        {"klass", set_of({"class_specifier", "struct_specifier", "union_specifier"})},
        {"skip_subtree", set_of({"enum_specifier"})},
        {"bind_stmt", map_of({{"declaration", "declarator"}})},
        {"imports", set_of({"preproc_include", "using_declaration"})},
        {"assign", set_of({"assignment_expression"})},
        {"assign_target_field", "left"},
        {"declarator", "init_declarator"},
        {"declarator_target_field", "declarator"},
        {"for", set_of({"for_range_loop"})},
        {"for_target_field", "declarator"},
        {"catch", map_of({{"catch_clause", "parameters"}})},
        {"store_patterns", set_of({})},
        {"param_containers", set_of({})},
        {"param_fields", tuple_of({"declarator"})},
        {"store_reset", set_of({"compound_statement", "expression_statement", "translation_unit"})},
        {"shorthand_read", kNone},
        {"receiver_skip", tuple_of({"this"})},
    });
    // Ruby parses a.b as a call, so there is no member node to name. The import set is empty for a
    // similar reason: require is an ordinary call, described by _CALL_IMPORT_CONFIG. Constants
    // count as reads because class and module names have that type.
    Json ruby = map_of({
        {"read_leaf", set_of({"constant", "identifier"})},
        {"member", kNone},
        {"member_object_field", kNone},
        {"call", "call"},
        {"call_callee_field", "method"},
        {"fn", set_of({"block", "do_block", "lambda", "method", "singleton_method"})},
        {"klass", set_of({"class", "module"})},
        {"imports", set_of({})},
        {"assign", set_of({"assignment"})},
        {"assign_target_field", "left"},
        {"declarator", kNone},
        {"declarator_target_field", kNone},
        {"for", set_of({"for"})},
        {"for_target_field", "pattern"},
        {"store_patterns", set_of({})},
        {"param_containers", set_of({"block_parameters", "lambda_parameters", "method_parameters"})},
        {"catch", map_of({{"rescue", "variable"}})},
        {"store_reset", set_of({"body_statement", "program"})},
        {"shorthand_read", kNone},
        {"receiver_skip", tuple_of({"self"})},
    });
    // Names are bound by patterns in several places: let, for, match arms, and let conditions such
    // as if let Some(x) = y, of which the last two come through bind_stmt. Lifetimes are skipped
    // because the grammar places an identifier inside 'a, which would otherwise look like a
    // variable.
    Json rust = map_of({
        {"read_leaf", set_of({"identifier", "type_identifier"})},
        {"member", "field_expression"},
        {"member_object_field", "value"},
        {"call", "call_expression"},
        {"call_callee_field", "function"},
        {"fn", set_of({"closure_expression", "function_item", "function_signature_item"})},
        {"klass", set_of({"enum_item", "struct_item", "trait_item"})},
        {"skip_subtree", set_of({"attribute_item", "lifetime"})},
        {"fn_type_nodes", set_of({"type_identifier"})},
        {"imports", set_of({"use_declaration"})},
        {"assign", set_of({"assignment_expression"})},
        {"assign_target_field", "left"},
        {"declarator", "let_declaration"},
        {"declarator_target_field", "pattern"},
        {"for", set_of({"for_expression"})},
        {"for_target_field", "pattern"},
        {"store_patterns", set_of({})},
        {"param_containers", set_of({"closure_parameters", "parameters"})},
        {"bind_stmt", map_of({{"let_condition", "pattern"}, {"match_arm", "pattern"}})},
        {"store_reset", set_of({"block", "expression_statement", "source_file"})},
        {"shorthand_read", kNone},
        {"receiver_skip", tuple_of({"self"})},
    });
    // Python has no row here, and typescript and tsx receive theirs from the share() calls that
    // follow.
    b.table("MENTION_CONFIG", map_of({
        {"javascript", std::move(js)},
        {"go", std::move(go)},
        {"java", std::move(java)},
        {"csharp", std::move(csharp)},
        {"c", std::move(c)},
        {"cpp", std::move(cpp)},
        {"ruby", std::move(ruby)},
        {"rust", std::move(rust)},
    }));
    // Must run before the next two calls. They copy the javascript row as it stands, so in the
    // reverse order typescript and tsx would keep the null placeholder in store_patterns.
    b.share({"MENTION_CONFIG", {"javascript", "store_patterns"}}, {"_JS_PATTERN_TYPES", {}});
    b.share({"MENTION_CONFIG", {"typescript"}}, {"MENTION_CONFIG", {"javascript"}});
    b.share({"MENTION_CONFIG", {"tsx"}}, {"MENTION_CONFIG", {"javascript"}});
  }

  b.table("_REQUIRE_LANGS", set_of({"javascript", "typescript", "tsx"}));
  // The rust entry is the mod item, not use, which IMPORT_CONFIG handles. The same node type
  // covers both mod x; and an inline mod x { ... }.
  b.table("_STATEMENT_IMPORT_NODES", map_of({
      {"csharp", "using_directive"},
      {"c", "preproc_include"},
      {"cpp", "preproc_include"},
      {"rust", "mod_item"},
  }));
  // An import here is a call whose method field is one of the listed names, as in require 'json'.
  b.table("_CALL_IMPORT_CONFIG", map_of({
      {"ruby", map_of({{"call", "call"}, {"callee_field", "method"},
                       {"names", tuple_of({"require", "require_relative"})}})},
  }));

  b.table("COMMENT_NODE_TYPES", set_of({"block_comment", "comment", "line_comment"}));
  b.table("BASE_NAMED_CHILDREN_FIELDS", tuple_of({"superclasses"}));
  // Pairs of a field and the keyword its text starts with. In Java the superclass field spans
  // "extends Base", so the keyword has to come off to leave Base.
  b.table("BASE_TEXT_FIELDS", tuple_of({tuple_of({"superclass", "extends"}), tuple_of({"interfaces", "implements"})}));
  // These are child node types, not field names, for grammars that keep the bases in a clause
  // node.
  b.table("BASE_CLAUSE_CHILD_TYPES", tuple_of({
      "base_list", "extends_clause", "implements_clause", "extends_type_clause", "trait_bounds"}));
  b.table("BASE_CLAUSE_KEYWORDS", tuple_of({"extends", "implements"}));
  // A C++ clause such as ": public A, virtual B" holds all bases together with their access words;
  // without the tokens of the next table, A and B remain.
  b.table("BASE_LIST_SPLIT_CHILD_TYPES", tuple_of({"base_class_clause"}));
  b.table("BASE_LIST_SPLIT_TOKENS", tuple_of({"public", "private", "protected", "virtual"}));
  // Each shape is read by position: body field, call node type, method field, arguments field,
  // accepted method names. It describes Ruby's include Comparable inside a class body.
  b.table("BASE_MIXIN_SHAPES", tuple_of({
      tuple_of({"body", "call", "method", "arguments", tuple_of({"include", "extend", "prepend"})})}));
  // Substrings, so "field" covers both field_declaration and public_field_definition. The enum
  // member types in the next set contain neither word and are therefore listed in full.
  b.table("FIELD_NODE_SUBSTRINGS", tuple_of({"field", "property"}));
  b.table("FIELD_NODE_EXACT", set_of({
      "enum_assignment", "enum_constant", "enum_member_declaration", "enum_variant", "enumerator"}));
  b.table("SYNTH_TYPE_NODES", map_of({
      {"c", map_of({{"struct_specifier", "Struct"}, {"enum_specifier", "Enum"}, {"union_specifier", "Union"}})},
  }));
  b.table("GO_TYPE_KINDS", map_of({{"struct_type", "Struct"}, {"interface_type", "Interface"}}));
  b.table("RECORD_TYPE_NODES", map_of({{"java", "record_declaration"}, {"csharp", "record_declaration"}}));
  // A macro with parameters, such as #define MAX(a, b), is labelled Function; one without is
  // labelled Macro.
  b.table("MACRO_NODES", map_of({
      {"c", map_of({{"preproc_function_def", "Function"}, {"preproc_def", "Macro"}})},
      {"cpp", map_of({{"preproc_function_def", "Function"}, {"preproc_def", "Macro"}})},
  }));
  b.table("TYPE_ALIAS_NODES", map_of({
      {"c", "type_definition"},
      {"typescript", "type_alias_declaration"},
      {"tsx", "type_alias_declaration"},
      {"rust", "type_item"},
  }));
  // Gives node type and field. A Go method stands outside its type, and only the receiver, as in
  // func (p *T) M(), says which type it belongs to.
  b.table("RECEIVER_METHOD_NODES", map_of({{"go", tuple_of({"method_declaration", "receiver"})}}));
  // Read by position: node type, name field, type field. An embedded struct field, as in struct {
  // Base }, is a field_declaration with a type but no name. The interface form has neither field,
  // and the nulls keep the positions aligned.
  b.table("GO_EMBED_SHAPES", tuple_of({
      tuple_of({"field_declaration", "name", "type"}),
      tuple_of({"type_elem", kNone, kNone}),
  }));
  // The three script rows are equal but separate, with no share() between them, so a change must
  // be made in each. Arrow functions are not among them, though _JS_FN_TYPES includes them.
  b.table("SYNTH_FN_NODES", map_of({
      {"javascript", set_of({"function", "function_expression", "generator_function",
                             "generator_function_declaration"})},
      {"typescript", set_of({"function", "function_expression", "generator_function",
                             "generator_function_declaration"})},
      {"tsx", set_of({"function", "function_expression", "generator_function", "generator_function_declaration"})},
      {"python", set_of({"lambda"})},
      {"ruby", set_of({"lambda"})},
      {"go", set_of({"func_literal"})},
      {"csharp", set_of({"local_function_statement"})},
  }));
  b.table("SYNTH_CTOR_NODES", map_of({{"java", "constructor_declaration"}, {"csharp", "constructor_declaration"}}));
  // Java's package line and C#'s file-scoped form have no braces and apply to the file's
  // declarations without enclosing them.
  b.table("_NAMESPACE_DECL_TYPES", set_of({
      "file_scoped_namespace_declaration", "namespace_declaration", "package_declaration"}));
  b.table("CPP_TYPE_KINDS", map_of({
      {"class_specifier", "Class"},
      {"struct_specifier", "Struct"},
      {"union_specifier", "Union"},
      {"enum_specifier", "Enum"},
  }));
  // A class inside #ifdef has the preprocessor node as its parent instead of the file or
  // namespace, and an ERROR node can likewise enclose intact declarations.
  b.table("CPP_TRANSPARENT_WRAPPERS", set_of({
      "ERROR", "preproc_elif", "preproc_elifdef", "preproc_else", "preproc_if", "preproc_ifdef"}));

  // Describes accesses such as self.x by node type, object field and member field. Where a
  // language also has a MENTION_CONFIG row, the member type and object field agree with it, so a
  // grammar change affects both. Go, C and Ruby have no row.
  b.table("SELF_MEMBER_CONFIG", map_of({
      {"python", map_of({{"member", "attribute"}, {"object_field", "object"}, {"field_field", "attribute"},
                         {"self_names", tuple_of({"self", "cls"})}})},
      {"javascript", map_of({{"member", "member_expression"}, {"object_field", "object"},
                             {"field_field", "property"}, {"self_names", tuple_of({"this"})}})},
      {"java", map_of({{"member", "field_access"}, {"object_field", "object"}, {"field_field", "field"},
                       {"self_names", tuple_of({"this"})}})},
      {"csharp", map_of({{"member", "member_access_expression"}, {"object_field", "expression"},
                         {"field_field", "name"}, {"self_names", tuple_of({"this"})}})},
      {"cpp", map_of({{"member", "field_expression"}, {"object_field", "argument"}, {"field_field", "field"},
                      {"self_names", tuple_of({"this"})}})},
      {"rust", map_of({{"member", "field_expression"}, {"object_field", "value"}, {"field_field", "field"},
                       {"self_names", tuple_of({"self"})}})},
  }));
  b.share({"SELF_MEMBER_CONFIG", {"typescript"}}, {"SELF_MEMBER_CONFIG", {"javascript"}});
  b.share({"SELF_MEMBER_CONFIG", {"tsx"}}, {"SELF_MEMBER_CONFIG", {"javascript"}});

  // C++-only syntax in a ".h" file; "^" matches at every line start.
  b.pattern("_CPP_ONLY_RE",
            "\\bnamespace\\s|\\btemplate\\s*<|\\bclass\\s+\\w|^\\s*(?:public|private|protected)\\s*:"
            "|\\busing\\s+namespace\\b|\\bstd::",
            core::Regex::MULTILINE);

  // The quote patterns are stored with a backslash before each single quote.
  const char* kQuote = "[\"\\']([^\"\\']+)[\"\\']";
  // Each target is a method name plus its options. For "quoted", the capture group is the path, so
  // #include <stdio.h> gives stdio.h; "all" is true only for Go, where one import block can list
  // many paths. For "path", prefixes follow the order in which they are written: import static
  // a.B.c; loses "import ", then "static ", then ";", leaving a.B.c. In C#, alias_eq concerns
  // forms like using X = A.B;.
  b.table("IMPORT_CONFIG", map_of({
      {"python", map_of({{"targets", tuple_of({"python", kNone})}, {"bindings", "python"}})},
      {"javascript", map_of({{"targets", tuple_of({"quoted", map_of({{"pattern", kQuote}, {"all", false}})})},
                             {"bindings", "js"}})},
      {"go", map_of({{"targets", tuple_of({"quoted", map_of({{"pattern", "\"([^\"]+)\""}, {"all", true}})})}})},
      {"java", map_of({{"targets", tuple_of({"path", map_of({{"prefixes", tuple_of({"import ", "static "})},
                                                             {"suffix", ";"}})})}})},
      {"csharp", map_of({{"targets",
                          tuple_of({"path", map_of({{"prefixes", tuple_of({"global ", "using ", "static "})},
                                                    {"suffix", ";"}, {"alias_eq", true}})})}})},
      {"c", map_of({{"targets", tuple_of({"quoted", map_of({{"pattern", "[<\"]([^>\"]+)[>\"]"}, {"all", false}})})}})},
      {"ruby", map_of({{"targets", tuple_of({"quoted", map_of({{"pattern", kQuote}, {"all", false}})})}})},
      {"rust", map_of({{"targets", tuple_of({"rust_use", Json::object()})}, {"bindings", "rust"}})},
  }));
  // The three calls add rows that the table above leaves out; their source rows are complete by
  // now, so the copies are too.
  b.share({"IMPORT_CONFIG", {"cpp"}}, {"IMPORT_CONFIG", {"c"}});
  b.share({"IMPORT_CONFIG", {"typescript"}}, {"IMPORT_CONFIG", {"javascript"}});
  b.share({"IMPORT_CONFIG", {"tsx"}}, {"IMPORT_CONFIG", {"javascript"}});

  // All tables and share records leave the builder here.
  return b.done();
}

}  // namespace

// A linear scan that returns the first match. The reference stays valid as long as the Source does
// and its tables are not changed.
const TableDef& Source::table(std::string_view name) const {
  for (const auto& t : tables)
    if (t.name == name) return t;
  throw core::IndexError("no language table " + std::string(name));
}

// The read-only counterpart of find_path: {"KWARG_SEPARATORS", {"ruby"}} gives ":", and a path
// without keys gives the entire table.
const core::Json& Source::at(const Path& path) const {
  const core::Json* v = &table(path.table).value;
  for (const auto& k : path.keys) v = &v->at(k);
  return *v;
}

// The local static is built on the first call, and the language guarantees that concurrent first
// calls build it only once. If build() throws, the next call tries again.
const Source& source() {
  static const Source src = build();
  return src;
}

}  // namespace languages
