// The typed view of the language tables agrees with the plain values that
// the Python module exposes.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "languages/data.h"
#include "languages/tables.h"

using languages::Lang;
using languages::Names;

namespace {

// Reads the table through core::tagged_items and copies out its strings in the order that call
// yields them. The order matters, because callers compare the result as a vector, so two tables
// with the same members in a different order do not match.
std::vector<std::string> plain_items(const char* table) {
  std::vector<std::string> out;
  for (const auto& v : core::tagged_items(languages::source().table(table).value)) out.push_back(v.get<std::string>());
  return out;
}

// Collects only the keys of the table, in the order its items() walk gives them; the values are
// ignored. It is the plain side of the comparison in MapsKeepTheirKeyOrder.
std::vector<std::string> plain_keys(const char* table) {
  std::vector<std::string> out;
  for (const auto& kv : languages::source().table(table).value.items()) out.push_back(kv.key());
  return out;
}

// Works for any map whose keys() yields Lang values. Each one is turned back into its name so that
// the list can be compared with plain_keys, which has only strings.
template <class M>
std::vector<std::string> lang_keys(const M& m) {
  std::vector<std::string> out;
  for (Lang l : m.keys()) out.emplace_back(languages::lang_name(l));
  return out;
}

}  // namespace

// A missing table is the core's IndexError (the host's IndexError) naming it.
TEST(LanguageTables, MissingTableIsIndexError) {
  // The exception is caught by hand because its message is checked too. FAIL is reached only if
  // table() returns normally; an exception of another type leaves the test body and googletest
  // reports it as a failure.
  try {
    languages::source().table("NO_SUCH_TABLE");
    FAIL() << "no error";
  } catch (const core::IndexError& e) {
    EXPECT_STREQ(e.what(), "no language table NO_SUCH_TABLE");
  }
  // The path has a further step after the table name, and the missing table must still surface as
  // the same IndexError type.
  EXPECT_THROW(languages::source().at({"NO_SUCH_TABLE", {"python"}}), core::IndexError);
}

TEST(LanguageTables, NameTablesMatchThePlainValues) {
  const auto& t = languages::tables();
  // Pairs each typed set with the name of its plain table. The list is kept by hand, so a set
  // added to the tables is compared here only once it gets a row; the pointers avoid copying the
  // sets.
  const std::vector<std::pair<const Names*, const char*>> tables = {
      {&t.argument_container_types, "ARGUMENT_CONTAINER_TYPES"},
      {&t.call_body_container_types, "CALL_BODY_CONTAINER_TYPES"},
      {&t.callee_opaque_types, "CALLEE_OPAQUE_TYPES"},
      {&t.default_skip_dirs, "DEFAULT_SKIP_DIRS"},
      {&t.assignment_node_types, "ASSIGNMENT_NODE_TYPES"},
      {&t.augmented_assign_node_types, "AUGMENTED_ASSIGN_NODE_TYPES"},
      {&t.functionish_rhs, "_FUNCTIONISH_RHS"},
      {&t.rhs_unwrap_types, "_RHS_UNWRAP_TYPES"},
      {&t.rhs_first_child_types, "_RHS_FIRST_CHILD_TYPES"},
      {&t.assign_target_fields, "_ASSIGN_TARGET_FIELDS"},
      {&t.assign_value_fields, "_ASSIGN_VALUE_FIELDS"},
      {&t.unpack_target_types, "_UNPACK_TARGET_TYPES"},
      {&t.unpack_leaf_types, "_UNPACK_LEAF_TYPES"},
      {&t.flow_full_node_types, "FLOW_FULL_NODE_TYPES"},
      {&t.flow_header_node_types, "FLOW_HEADER_NODE_TYPES"},
      {&t.js_fn_types, "_JS_FN_TYPES"},
      {&t.js_class_types, "_JS_CLASS_TYPES"},
      {&t.js_pattern_types, "_JS_PATTERN_TYPES"},
      {&t.comment_node_types, "COMMENT_NODE_TYPES"},
      {&t.base_named_children_fields, "BASE_NAMED_CHILDREN_FIELDS"},
      {&t.base_clause_child_types, "BASE_CLAUSE_CHILD_TYPES"},
      {&t.base_clause_keywords, "BASE_CLAUSE_KEYWORDS"},
      {&t.base_list_split_child_types, "BASE_LIST_SPLIT_CHILD_TYPES"},
      {&t.base_list_split_tokens, "BASE_LIST_SPLIT_TOKENS"},
      {&t.field_node_substrings, "FIELD_NODE_SUBSTRINGS"},
      {&t.field_node_exact, "FIELD_NODE_EXACT"},
      {&t.namespace_decl_types, "_NAMESPACE_DECL_TYPES"},
      {&t.cpp_transparent_wrappers, "CPP_TRANSPARENT_WRAPPERS"},
  };
  for (const auto& [names, table] : tables) {
    const auto items = plain_items(table);
    // Checks content and order together, while the loop below checks that lookup by name agrees
    // with the listed items. The empty string must miss in each of these sets.
    EXPECT_EQ(names->items(), items) << table;
    for (const auto& s : items) EXPECT_TRUE(names->contains(s)) << table << " " << s;
    EXPECT_FALSE(names->contains("")) << table;
  }
  // Lookup takes a string_view as well as a literal, and matches whole names: "update" is a prefix
  // of a member and still misses.
  EXPECT_TRUE(t.assignment_node_types.contains(std::string_view("update_expression")));
  EXPECT_FALSE(t.assignment_node_types.contains("update"));
}

TEST(LanguageTables, MapsKeepTheirKeyOrder) {
  const auto& t = languages::tables();
  EXPECT_EQ(lang_keys(t.call_node_types), plain_keys("CALL_NODE_TYPES"));
  EXPECT_EQ(lang_keys(t.mention_config), plain_keys("MENTION_CONFIG"));
  EXPECT_EQ(lang_keys(t.import_config), plain_keys("IMPORT_CONFIG"));
  EXPECT_EQ(lang_keys(t.self_member_config), plain_keys("SELF_MEMBER_CONFIG"));
  EXPECT_EQ(lang_keys(t.param_default_nodes), plain_keys("PARAM_DEFAULT_NODES"));
  // The size and the last entry are pinned, so adding or removing a row, or appending one after
  // scope_resolution, means updating these lines.
  EXPECT_EQ(t.rhs_kind.size(), 55u);
  EXPECT_EQ(t.rhs_kind.entries().back().first, "scope_resolution");
  EXPECT_EQ(*t.rhs_kind.find("await_expression"), "call");
  EXPECT_EQ(t.rhs_kind.find("lambda"), nullptr);
  // Extension keys include the leading dot.
  EXPECT_EQ(*t.extension_to_language.find(".hpp"), Lang::cpp);
  EXPECT_EQ(t.extension_to_language.find(".css"), nullptr);
}

TEST(LanguageTables, SharedRowsAreOneObject) {
  const auto& t = languages::tables();
  // find returns a pointer to the row, so these lines compare addresses: rows with equal contents
  // in separate objects would fail. A key can be a Lang or a name, and both must reach the same
  // object.
  EXPECT_EQ(t.mention_config.find(Lang::typescript), t.mention_config.find(Lang::javascript));
  EXPECT_EQ(t.mention_config.find("tsx"), t.mention_config.find(Lang::javascript));
  EXPECT_EQ(t.self_member_config.find(Lang::tsx), t.self_member_config.find(Lang::javascript));
  EXPECT_EQ(t.import_config.find(Lang::cpp), t.import_config.find(Lang::c));
  EXPECT_EQ(t.import_config.find(Lang::typescript), t.import_config.find(Lang::javascript));
  EXPECT_NE(t.macro_nodes.find(Lang::c), t.macro_nodes.find(Lang::cpp));
  // A known language without a row and a name that is no language at all both give a null pointer.
  EXPECT_EQ(t.mention_config.find(Lang::python), nullptr);
  EXPECT_EQ(t.mention_config.find("cobol"), nullptr);
}

TEST(LanguageTables, MentionRows) {
  const auto& t = languages::tables();
  const auto& js = *t.mention_config.find(Lang::javascript);
  EXPECT_EQ(js.fn.size(), 11u);
  EXPECT_TRUE(js.fn.contains("function_signature"));
  EXPECT_EQ(js.store_patterns.items(), t.js_pattern_types.items());
  EXPECT_EQ(*js.catch_.find("catch_clause"), "parameter");
  ASSERT_TRUE(js.member_strip_re.has_value());
  // Substituting the empty string drops the "?" and the "!" that stand before a dot, so "a?.b!.c!"
  // becomes "a.b.c!"; the final "!" has no dot after it and stays.
  EXPECT_EQ(js.member_strip_re->sub("a?.b!.c!", ""), "a.b.c!");
  const auto& ruby = *t.mention_config.find(Lang::ruby);
  EXPECT_FALSE(ruby.member.has_value());
  EXPECT_FALSE(ruby.declarator.has_value());
  EXPECT_TRUE(ruby.imports.empty());
  EXPECT_FALSE(ruby.member_strip_re.has_value());
  const auto& c = *t.mention_config.find(Lang::c);
  EXPECT_FALSE(c.for_target_field.has_value());
  EXPECT_EQ(c.param_fields.items(), std::vector<std::string>{"declarator"});
  EXPECT_EQ(*t.mention_config.find(Lang::go)->klass_body_field, "type");
  EXPECT_FALSE(c.klass_body_field.has_value());
  EXPECT_EQ(t.mention_config.find(Lang::rust)->bind_stmt.size(), 2u);
}

TEST(LanguageTables, RowsOfFixedShape) {
  const auto& t = languages::tables();
  const auto* cs = t.param_default_nodes.find(Lang::csharp);
  ASSERT_NE(cs, nullptr);
  ASSERT_NE(cs->find("parameter"), nullptr);
  // There are two levels of absence here: a null pointer means the node type is not listed, while
  // an empty optional means it is listed without a field name. Hence the double dereference for
  // C++ below, first the pointer and then the optional.
  EXPECT_FALSE(cs->find("parameter")->has_value());
  EXPECT_EQ(**t.param_default_nodes.find(Lang::cpp)->find("optional_parameter_declaration"), "default_value");
  EXPECT_EQ(t.param_default_nodes.find(Lang::go), nullptr);
  EXPECT_EQ(t.receiver_method_nodes.find(Lang::go)->receiver_field, "receiver");
  // The size is asserted rather than expected, since indexing past the end would be undefined
  // behaviour; the same holds for the two tables below.
  ASSERT_EQ(t.go_embed_shapes.size(), 2u);
  EXPECT_FALSE(t.go_embed_shapes[1].name_field.has_value());
  ASSERT_EQ(t.base_text_fields.size(), 2u);
  EXPECT_EQ(t.base_text_fields[1].keyword, "implements");
  ASSERT_EQ(t.base_mixin_shapes.size(), 1u);
  EXPECT_EQ(t.base_mixin_shapes[0].methods.items(), (std::vector<std::string>{"include", "extend", "prepend"}));
  EXPECT_TRUE(t.call_import_config.find(Lang::ruby)->names.contains("require_relative"));
  EXPECT_TRUE(t.implicit_this_langs.contains(Lang::ruby));
  EXPECT_FALSE(t.implicit_this_langs.contains("go"));
  EXPECT_TRUE(t.shared_namespace_langs.contains("go"));
  EXPECT_EQ(t.kwarg_separators.find(Lang::c), nullptr);
  EXPECT_EQ(*t.kwarg_separators.find(Lang::csharp), ":");
}

TEST(LanguageTables, ImportPatterns) {
  const auto& t = languages::tables();
  // One match object serves several searches, so its group is read straight after each search,
  // before the next one refills it.
  core::Match m;
  const auto& js = *t.import_config.find(Lang::javascript);
  EXPECT_EQ(js.strategy, "quoted");
  EXPECT_FALSE(js.all);
  EXPECT_EQ(*js.bindings, "js");
  // The text holds two imports, and search stops at the first: group 1 is "./a", not "b".
  ASSERT_TRUE(js.pattern_re->search("import x from './a'; import 'b'", m));
  EXPECT_EQ(m.group(1), "./a");
  const auto& go = *t.import_config.find(Lang::go);
  EXPECT_TRUE(go.all);
  // Both quoted paths in the one import block are found, which a single search would not give.
  EXPECT_EQ(go.pattern_re->find_all("import (\n\"fmt\"\n\"os\"\n)").size(), 2u);
  ASSERT_TRUE(t.import_config.find(Lang::cpp)->pattern_re->search("#include <stdio.h>", m));
  EXPECT_EQ(m.group(1), "stdio.h");
  const auto& cs = *t.import_config.find(Lang::csharp);
  EXPECT_EQ(cs.strategy, "path");
  // Compared as a vector, so the order of the prefixes is fixed as well as their spelling.
  EXPECT_EQ(cs.prefixes, (std::vector<std::string>{"global ", "using ", "static "}));
  EXPECT_TRUE(cs.alias_eq);
  EXPECT_FALSE(cs.bindings.has_value());
  EXPECT_FALSE(t.import_config.find(Lang::java)->alias_eq);
  EXPECT_EQ(t.import_config.find(Lang::rust)->strategy, "rust_use");
}

TEST(LanguageTables, CppOnlyPattern) {
  const auto& re = languages::tables().cpp_only_re;
  // The pattern works on raw text, so "std::" counts even inside a comment, and an access label
  // counts when indented on a later line.
  for (const char* s : {"std::vector<int> v;", "namespace foo {", "template <class T>", "class Foo",
                        "using namespace std;", "int a;\n  public:\n", "// std::x"})
    EXPECT_TRUE(re.search(s)) << s;
  // Near misses: a keyword directly followed by a brace, "class" as the start of a longer word,
  // and a struct, which C has too.
  for (const char* s : {"namespace{", "int classic;", "class{", "struct s;"}) EXPECT_FALSE(re.search(s)) << s;
}

TEST(LanguageTables, LanguageNames) {
  EXPECT_EQ(languages::lang_from_name("csharp"), Lang::csharp);
  // Names are matched with their exact case, and an unknown one gives an empty optional.
  EXPECT_FALSE(languages::lang_from_name("Python").has_value());
  EXPECT_EQ(languages::lang_name(Lang::tsx), "tsx");
  for (std::size_t i = 0; i < languages::kLangCount; ++i) {
    // The cast relies on the enumerators running from 0 to kLangCount - 1 without gaps. An empty
    // optional never equals a Lang, so a language whose name does not map back fails the check
    // below.
    const Lang l = static_cast<Lang>(i);
    EXPECT_EQ(languages::lang_from_name(languages::lang_name(l)), l);
  }
}
