"""The language tables: contents, kinds, orders, counts and shared rows."""
import re

import pytest

import languages as L

ORDER = [
    "EXTENSION_TO_LANGUAGE", "CALL_NODE_TYPES", "CONSTRUCTOR_CALL_NODE_TYPES", "ARGUMENT_CONTAINER_TYPES",
    "CALL_BODY_CONTAINER_TYPES", "IMPLICIT_THIS_LANGS", "SHARED_NAMESPACE_LANGS", "PARAM_DEFAULT_NODES",
    "KWARG_SEPARATORS", "CALLEE_OPAQUE_TYPES", "DEFAULT_SKIP_DIRS", "ASSIGNMENT_NODE_TYPES",
    "AUGMENTED_ASSIGN_NODE_TYPES", "_FUNCTIONISH_RHS", "_RHS_KIND", "_RHS_UNWRAP_TYPES", "_RHS_FIRST_CHILD_TYPES",
    "_ASSIGN_TARGET_FIELDS", "_ASSIGN_VALUE_FIELDS", "_UNPACK_TARGET_TYPES", "_UNPACK_LEAF_TYPES",
    "_UNPACK_VALUE_FIELD", "FLOW_FULL_NODE_TYPES", "FLOW_HEADER_NODE_TYPES", "_JS_FN_TYPES", "_JS_CLASS_TYPES",
    "_JS_PATTERN_TYPES", "MENTION_CONFIG", "_REQUIRE_LANGS", "_STATEMENT_IMPORT_NODES", "_CALL_IMPORT_CONFIG",
    "COMMENT_NODE_TYPES", "BASE_NAMED_CHILDREN_FIELDS", "BASE_TEXT_FIELDS", "BASE_CLAUSE_CHILD_TYPES",
    "BASE_CLAUSE_KEYWORDS", "BASE_LIST_SPLIT_CHILD_TYPES", "BASE_LIST_SPLIT_TOKENS", "BASE_MIXIN_SHAPES",
    "FIELD_NODE_SUBSTRINGS", "FIELD_NODE_EXACT", "SYNTH_TYPE_NODES", "GO_TYPE_KINDS", "RECORD_TYPE_NODES",
    "MACRO_NODES", "TYPE_ALIAS_NODES", "RECEIVER_METHOD_NODES", "GO_EMBED_SHAPES", "SYNTH_FN_NODES",
    "SYNTH_CTOR_NODES", "_NAMESPACE_DECL_TYPES", "CPP_TYPE_KINDS", "CPP_TRANSPARENT_WRAPPERS",
    "SELF_MEMBER_CONFIG", "_CPP_ONLY_RE", "IMPORT_CONFIG",
]

# Sizes as the tables are described (rows of a map, items of a set or list).
COUNTS = {
    "EXTENSION_TO_LANGUAGE": 16, "CALL_NODE_TYPES": 11, "CONSTRUCTOR_CALL_NODE_TYPES": 7,
    "ARGUMENT_CONTAINER_TYPES": 5, "CALL_BODY_CONTAINER_TYPES": 2, "IMPLICIT_THIS_LANGS": 4,
    "SHARED_NAMESPACE_LANGS": 5, "PARAM_DEFAULT_NODES": 7, "KWARG_SEPARATORS": 6, "CALLEE_OPAQUE_TYPES": 23,
    "DEFAULT_SKIP_DIRS": 16, "ASSIGNMENT_NODE_TYPES": 19, "AUGMENTED_ASSIGN_NODE_TYPES": 5, "_FUNCTIONISH_RHS": 7,
    "_RHS_KIND": 55, "_RHS_UNWRAP_TYPES": 1, "_RHS_FIRST_CHILD_TYPES": 4, "_ASSIGN_TARGET_FIELDS": 6,
    "_ASSIGN_VALUE_FIELDS": 2, "_UNPACK_TARGET_TYPES": 14, "_UNPACK_LEAF_TYPES": 1, "_UNPACK_VALUE_FIELD": 2,
    "FLOW_FULL_NODE_TYPES": 16, "FLOW_HEADER_NODE_TYPES": 60, "_JS_FN_TYPES": 7, "_JS_CLASS_TYPES": 2,
    "_JS_PATTERN_TYPES": 5, "MENTION_CONFIG": 10, "_REQUIRE_LANGS": 3, "_STATEMENT_IMPORT_NODES": 4,
    "_CALL_IMPORT_CONFIG": 1, "COMMENT_NODE_TYPES": 3, "BASE_NAMED_CHILDREN_FIELDS": 1, "BASE_TEXT_FIELDS": 2,
    "BASE_CLAUSE_CHILD_TYPES": 5, "BASE_CLAUSE_KEYWORDS": 2, "BASE_LIST_SPLIT_CHILD_TYPES": 1,
    "BASE_LIST_SPLIT_TOKENS": 4, "BASE_MIXIN_SHAPES": 1, "FIELD_NODE_SUBSTRINGS": 2, "FIELD_NODE_EXACT": 5,
    "SYNTH_TYPE_NODES": 1, "GO_TYPE_KINDS": 2, "RECORD_TYPE_NODES": 2, "MACRO_NODES": 2, "TYPE_ALIAS_NODES": 4,
    "RECEIVER_METHOD_NODES": 1, "GO_EMBED_SHAPES": 2, "SYNTH_FN_NODES": 7, "SYNTH_CTOR_NODES": 2,
    "_NAMESPACE_DECL_TYPES": 3, "CPP_TYPE_KINDS": 4, "CPP_TRANSPARENT_WRAPPERS": 6, "SELF_MEMBER_CONFIG": 8,
    "IMPORT_CONFIG": 11,
}

JS_FN = {"arrow_function", "function", "function_declaration", "function_expression", "generator_function",
         "generator_function_declaration", "method_definition"}
JS_PATTERNS = {"array_pattern", "assignment_pattern", "object_pattern", "pair_pattern", "rest_pattern"}
JS_SYNTH_FN = {"function", "function_expression", "generator_function", "generator_function_declaration"}
LEAVES = {"identifier", "type_identifier"}

JS_MENTION = {
    "read_leaf": LEAVES, "member": "member_expression", "member_object_field": "object",
    "call": "call_expression", "call_callee_field": "function",
    "fn": JS_FN | {"abstract_method_signature", "function_signature", "function_type", "method_signature"},
    "klass": {"class", "class_declaration", "abstract_class_declaration", "interface_declaration",
              "internal_module"},
    "skip_subtree": {"enum_declaration"}, "fn_type_nodes": {"type_annotation"}, "imports": {"import_statement"},
    "assign": {"assignment_expression", "augmented_assignment_expression"}, "assign_target_field": "left",
    "declarator": "variable_declarator", "declarator_target_field": "name", "for": {"for_in_statement"},
    "for_target_field": "left", "store_patterns": JS_PATTERNS, "param_containers": set(),
    "param_fields": ("parameters", "parameter"), "bind_leaf_extra": {"shorthand_property_identifier_pattern"},
    "catch": {"catch_clause": "parameter"}, "store_reset": {"expression_statement", "program", "statement_block"},
    "shorthand_read": "shorthand_property_identifier", "receiver_skip": ("this", "super"),
    "member_strip_re": "[!?](?=\\.)",
}

EXPECTED = {
    "EXTENSION_TO_LANGUAGE": {
        ".py": "python", ".js": "javascript", ".jsx": "javascript", ".mjs": "javascript", ".ts": "typescript",
        ".tsx": "tsx", ".rs": "rust", ".go": "go", ".java": "java", ".c": "c", ".h": "c", ".cpp": "cpp",
        ".cc": "cpp", ".hpp": "cpp", ".rb": "ruby", ".cs": "csharp"},
    "CALL_NODE_TYPES": {
        "python": "call", "javascript": "call_expression", "typescript": "call_expression",
        "tsx": "call_expression", "go": "call_expression", "rust": "call_expression", "java": "method_invocation",
        "c": "call_expression", "cpp": "call_expression", "ruby": "call", "csharp": "invocation_expression"},
    "CONSTRUCTOR_CALL_NODE_TYPES": {
        "javascript": {"new_expression"}, "typescript": {"new_expression"}, "tsx": {"new_expression"},
        "java": {"explicit_constructor_invocation", "object_creation_expression"},
        "csharp": {"constructor_initializer", "object_creation_expression"},
        "cpp": {"new_expression", "field_initializer"}, "rust": {"macro_invocation"}},
    "ARGUMENT_CONTAINER_TYPES": {"arguments", "argument_list", "type_arguments", "type_argument_list",
                                 "template_argument_list"},
    "CALL_BODY_CONTAINER_TYPES": {"class_body", "initializer_expression"},
    "IMPLICIT_THIS_LANGS": {"java", "cpp", "csharp", "ruby"},
    "SHARED_NAMESPACE_LANGS": {"python", "javascript", "typescript", "tsx", "go"},
    "PARAM_DEFAULT_NODES": {
        "python": {"default_parameter": "value", "typed_default_parameter": "value"},
        "cpp": {"optional_parameter_declaration": "default_value"},
        "csharp": {"parameter": None},
        "javascript": {"assignment_pattern": "right"},
        "typescript": {"required_parameter": "value", "optional_parameter": "value"},
        "tsx": {"required_parameter": "value", "optional_parameter": "value"},
        "ruby": {"optional_parameter": "value", "keyword_parameter": "value"}},
    "KWARG_SEPARATORS": {"python": "=", "javascript": "=", "typescript": "=", "tsx": "=", "csharp": ":",
                         "ruby": ":"},
    "CALLEE_OPAQUE_TYPES": {
        "arrow_function", "block", "body_statement", "call", "call_expression", "cast_expression",
        "compound_statement", "conditional", "conditional_expression", "do_block", "func_literal",
        "function_definition", "function_expression", "lambda", "lambda_expression", "macro_invocation",
        "parenthesized_expression", "parenthesized_statements", "statement_block", "template_string",
        "template_substitution", "ternary_expression", "token_tree"},
    "DEFAULT_SKIP_DIRS": {".git", ".hg", ".svn", ".venv", "venv", "__pycache__", "node_modules", "vendor",
                          "third_party", "third-party", "external", "externals", "deps", "target", "bin", "obj"},
    "ASSIGNMENT_NODE_TYPES": {
        "assignment", "assignment_expression", "assignment_statement", "augmented_assignment",
        "augmented_assignment_expression", "compound_assignment_expr", "const_item", "field_definition",
        "init_declarator", "let_declaration", "named_expression", "operator_assignment", "property_declaration",
        "public_field_definition", "short_var_declaration", "static_item", "update_expression", "var_spec",
        "variable_declarator"},
    "AUGMENTED_ASSIGN_NODE_TYPES": {"augmented_assignment", "augmented_assignment_expression",
                                    "compound_assignment_expr", "operator_assignment", "update_expression"},
    "_FUNCTIONISH_RHS": {"arrow_function", "func_literal", "function", "function_definition",
                         "function_expression", "generator_function", "lambda"},
    "_RHS_KIND": dict(
        [(t, "call") for t in ("call", "call_expression", "new_expression", "object_creation_expression",
                               "method_invocation", "invocation_expression", "await_expression")]
        + [(t, "name") for t in ("identifier", "field_identifier")]
        + [(t, "attribute") for t in ("attribute", "member_expression", "field_expression", "selector_expression",
                                      "scoped_identifier", "dotted_name", "field_access",
                                      "member_access_expression")]
        + [(t, "subscript") for t in ("subscript", "subscript_expression", "index_expression")]
        + [(t, "literal") for t in (
            "integer", "float", "string", "concatenated_string", "true", "false", "none", "null", "nil",
            "boolean", "list", "dictionary", "set", "tuple", "array", "object", "char_literal", "number",
            "decimal_integer_literal", "integer_literal", "string_literal", "number_literal",
            "decimal_floating_point_literal", "hex_integer_literal", "character_literal", "real_literal",
            "boolean_literal", "float_literal", "composite_literal", "struct_expression", "int_literal",
            "interpreted_string_literal", "raw_string_literal")]
        + [("constant", "name"), ("scope_resolution", "attribute")]),
    "_RHS_UNWRAP_TYPES": {"expression_list"},
    "_RHS_FIRST_CHILD_TYPES": {"as_expression", "non_null_expression", "satisfies_expression", "try_expression"},
    "_ASSIGN_TARGET_FIELDS": ("left", "name", "declarator", "pattern", "property", "argument"),
    "_ASSIGN_VALUE_FIELDS": ("right", "value"),
    "_UNPACK_TARGET_TYPES": {
        "array_pattern", "expression_list", "left_assignment_list", "list", "list_pattern", "list_splat_pattern",
        "object_assignment_pattern", "object_pattern", "pattern_list", "rest_assignment", "rest_pattern",
        "structured_binding_declarator", "tuple", "tuple_pattern"},
    "_UNPACK_LEAF_TYPES": {"shorthand_property_identifier_pattern"},
    "_UNPACK_VALUE_FIELD": {"pair_pattern": "value", "assignment_pattern": "left"},
    "FLOW_FULL_NODE_TYPES": {
        "break", "break_expression", "break_statement", "continue_expression", "continue_statement",
        "fallthrough_statement", "next", "raise_statement", "redo", "return", "return_expression",
        "return_statement", "throw_expression", "throw_statement", "yield", "yield_expression"},
    "FLOW_HEADER_NODE_TYPES": {
        "begin", "case", "case_clause", "case_match", "case_statement", "catch_clause", "communication_case",
        "default_case", "do_statement", "elif_clause", "else", "else_clause", "elsif", "enhanced_for_statement",
        "ensure", "except_clause", "expression_case", "expression_switch_statement", "finally_clause", "for",
        "for_expression", "for_in_statement", "for_of_statement", "for_range_loop", "for_statement",
        "foreach_statement", "goto_statement", "if", "if_expression", "if_modifier", "if_statement", "in_clause",
        "labeled_statement", "loop_expression", "match_arm", "match_expression", "match_statement", "rescue",
        "rescue_modifier", "select_statement", "switch_case", "switch_expression", "switch_expression_arm",
        "switch_label", "switch_statement", "try_statement", "try_with_resources_statement",
        "type_switch_statement", "unless", "unless_modifier", "until", "until_modifier", "using_statement",
        "when", "when_clause", "while", "while_expression", "while_modifier", "while_statement",
        "with_statement"},
    "_JS_FN_TYPES": JS_FN,
    "_JS_CLASS_TYPES": {"class", "class_declaration"},
    "_JS_PATTERN_TYPES": JS_PATTERNS,
    "MENTION_CONFIG": {
        "javascript": JS_MENTION,
        "go": {
            "read_leaf": LEAVES, "member": "selector_expression", "member_object_field": "operand",
            "call": "call_expression", "call_callee_field": "function",
            "fn": {"func_literal", "function_declaration", "method_declaration"}, "klass": {"type_spec"},
            "klass_body_field": "type", "imports": {"import_declaration"},
            "assign": {"assignment_statement", "short_var_declaration"}, "assign_target_field": "left",
            "declarator": "var_spec", "declarator_target_field": "name", "for": {"range_clause"},
            "for_target_field": "left", "store_patterns": {"expression_list"},
            "param_containers": {"parameter_list"}, "store_reset": {"block", "expression_statement", "source_file"},
            "shorthand_read": None, "receiver_skip": ()},
        "java": {
            "read_leaf": LEAVES, "member": "field_access", "member_object_field": "object",
            "call": "method_invocation", "call_callee_field": "name",
            "fn": {"constructor_declaration", "method_declaration"},
            "klass": {"class_declaration", "enum_declaration", "interface_declaration"},
            "imports": {"import_declaration"}, "assign": {"assignment_expression"}, "assign_target_field": "left",
            "declarator": "variable_declarator", "declarator_target_field": "name",
            "for": {"enhanced_for_statement", "for_statement"}, "for_target_field": "name",
            "store_patterns": set(), "param_containers": {"formal_parameters"},
            "store_reset": {"block", "expression_statement", "program"}, "shorthand_read": None,
            "receiver_skip": ("this", "super")},
        "csharp": {
            "read_leaf": {"identifier"}, "member": "member_access_expression", "member_object_field": "expression",
            "call": "invocation_expression", "call_callee_field": "function",
            "fn": {"constructor_declaration", "local_function_statement", "method_declaration"},
            "klass": {"class_declaration", "enum_declaration", "interface_declaration", "record_declaration",
                      "struct_declaration"},
            "imports": {"using_directive"}, "assign": {"assignment_expression"}, "assign_target_field": "left",
            "declarator": "variable_declarator", "declarator_target_field": "name",
            "for": {"for_statement", "foreach_statement"}, "for_target_field": "left", "store_patterns": set(),
            "param_containers": {"parameter_list"},
            "store_reset": {"block", "compilation_unit", "expression_statement"}, "shorthand_read": None,
            "receiver_skip": ("this", "base")},
        "c": {
            "read_leaf": LEAVES, "member": "field_expression", "member_object_field": "argument",
            "call": "call_expression", "call_callee_field": "function", "fn": {"function_definition"},
            "klass": {"enum_specifier", "struct_specifier", "union_specifier"}, "skip_subtree": {"enum_specifier"},
            "bind_stmt": {"declaration": "declarator"}, "imports": {"preproc_include"},
            "assign": {"assignment_expression"}, "assign_target_field": "left", "declarator": "init_declarator",
            "declarator_target_field": "declarator", "for": {"for_statement"}, "for_target_field": None,
            "store_patterns": set(), "param_containers": set(), "param_fields": ("declarator",),
            "store_reset": {"compound_statement", "expression_statement", "translation_unit"},
            "shorthand_read": None, "receiver_skip": ()},
        "cpp": {
            "read_leaf": LEAVES, "member": "field_expression", "member_object_field": "argument",
            "call": "call_expression", "call_callee_field": "function",
            "fn": {"declaration", "function_definition", "lambda_expression"},
            "klass": {"class_specifier", "struct_specifier", "union_specifier"}, "skip_subtree": {"enum_specifier"},
            "bind_stmt": {"declaration": "declarator"}, "imports": {"preproc_include", "using_declaration"},
            "assign": {"assignment_expression"}, "assign_target_field": "left", "declarator": "init_declarator",
            "declarator_target_field": "declarator", "for": {"for_range_loop"}, "for_target_field": "declarator",
            "catch": {"catch_clause": "parameters"}, "store_patterns": set(), "param_containers": set(),
            "param_fields": ("declarator",),
            "store_reset": {"compound_statement", "expression_statement", "translation_unit"},
            "shorthand_read": None, "receiver_skip": ("this",)},
        "ruby": {
            "read_leaf": {"constant", "identifier"}, "member": None, "member_object_field": None, "call": "call",
            "call_callee_field": "method", "fn": {"block", "do_block", "lambda", "method", "singleton_method"},
            "klass": {"class", "module"}, "imports": set(), "assign": {"assignment"}, "assign_target_field": "left",
            "declarator": None, "declarator_target_field": None, "for": {"for"}, "for_target_field": "pattern",
            "store_patterns": set(),
            "param_containers": {"block_parameters", "lambda_parameters", "method_parameters"},
            "catch": {"rescue": "variable"}, "store_reset": {"body_statement", "program"}, "shorthand_read": None,
            "receiver_skip": ("self",)},
        "rust": {
            "read_leaf": LEAVES, "member": "field_expression", "member_object_field": "value",
            "call": "call_expression", "call_callee_field": "function",
            "fn": {"closure_expression", "function_item", "function_signature_item"},
            "klass": {"enum_item", "struct_item", "trait_item"}, "skip_subtree": {"attribute_item", "lifetime"},
            "fn_type_nodes": {"type_identifier"}, "imports": {"use_declaration"},
            "assign": {"assignment_expression"}, "assign_target_field": "left", "declarator": "let_declaration",
            "declarator_target_field": "pattern", "for": {"for_expression"}, "for_target_field": "pattern",
            "store_patterns": set(), "param_containers": {"closure_parameters", "parameters"},
            "bind_stmt": {"let_condition": "pattern", "match_arm": "pattern"},
            "store_reset": {"block", "expression_statement", "source_file"}, "shorthand_read": None,
            "receiver_skip": ("self",)},
        "typescript": JS_MENTION,
        "tsx": JS_MENTION,
    },
    "_REQUIRE_LANGS": {"javascript", "typescript", "tsx"},
    "_STATEMENT_IMPORT_NODES": {"csharp": "using_directive", "c": "preproc_include", "cpp": "preproc_include",
                                "rust": "mod_item"},
    "_CALL_IMPORT_CONFIG": {"ruby": {"call": "call", "callee_field": "method",
                                     "names": ("require", "require_relative")}},
    "COMMENT_NODE_TYPES": {"block_comment", "comment", "line_comment"},
    "BASE_NAMED_CHILDREN_FIELDS": ("superclasses",),
    "BASE_TEXT_FIELDS": (("superclass", "extends"), ("interfaces", "implements")),
    "BASE_CLAUSE_CHILD_TYPES": ("base_list", "extends_clause", "implements_clause", "extends_type_clause",
                                "trait_bounds"),
    "BASE_CLAUSE_KEYWORDS": ("extends", "implements"),
    "BASE_LIST_SPLIT_CHILD_TYPES": ("base_class_clause",),
    "BASE_LIST_SPLIT_TOKENS": ("public", "private", "protected", "virtual"),
    "BASE_MIXIN_SHAPES": (("body", "call", "method", "arguments", ("include", "extend", "prepend")),),
    "FIELD_NODE_SUBSTRINGS": ("field", "property"),
    "FIELD_NODE_EXACT": {"enum_assignment", "enum_constant", "enum_member_declaration", "enum_variant",
                         "enumerator"},
    "SYNTH_TYPE_NODES": {"c": {"struct_specifier": "Struct", "enum_specifier": "Enum",
                               "union_specifier": "Union"}},
    "GO_TYPE_KINDS": {"struct_type": "Struct", "interface_type": "Interface"},
    "RECORD_TYPE_NODES": {"java": "record_declaration", "csharp": "record_declaration"},
    "MACRO_NODES": {"c": {"preproc_function_def": "Function", "preproc_def": "Macro"},
                    "cpp": {"preproc_function_def": "Function", "preproc_def": "Macro"}},
    "TYPE_ALIAS_NODES": {"c": "type_definition", "typescript": "type_alias_declaration",
                         "tsx": "type_alias_declaration", "rust": "type_item"},
    "RECEIVER_METHOD_NODES": {"go": ("method_declaration", "receiver")},
    "GO_EMBED_SHAPES": (("field_declaration", "name", "type"), ("type_elem", None, None)),
    "SYNTH_FN_NODES": {"javascript": JS_SYNTH_FN, "typescript": JS_SYNTH_FN, "tsx": JS_SYNTH_FN,
                       "python": {"lambda"}, "ruby": {"lambda"}, "go": {"func_literal"},
                       "csharp": {"local_function_statement"}},
    "SYNTH_CTOR_NODES": {"java": "constructor_declaration", "csharp": "constructor_declaration"},
    "_NAMESPACE_DECL_TYPES": {"file_scoped_namespace_declaration", "namespace_declaration", "package_declaration"},
    "CPP_TYPE_KINDS": {"class_specifier": "Class", "struct_specifier": "Struct", "union_specifier": "Union",
                       "enum_specifier": "Enum"},
    "CPP_TRANSPARENT_WRAPPERS": {"ERROR", "preproc_elif", "preproc_elifdef", "preproc_else", "preproc_if",
                                 "preproc_ifdef"},
    "SELF_MEMBER_CONFIG": {
        "python": {"member": "attribute", "object_field": "object", "field_field": "attribute",
                   "self_names": ("self", "cls")},
        "javascript": {"member": "member_expression", "object_field": "object", "field_field": "property",
                       "self_names": ("this",)},
        "java": {"member": "field_access", "object_field": "object", "field_field": "field",
                 "self_names": ("this",)},
        "csharp": {"member": "member_access_expression", "object_field": "expression", "field_field": "name",
                   "self_names": ("this",)},
        "cpp": {"member": "field_expression", "object_field": "argument", "field_field": "field",
                "self_names": ("this",)},
        "rust": {"member": "field_expression", "object_field": "value", "field_field": "field",
                 "self_names": ("self",)},
        "typescript": {"member": "member_expression", "object_field": "object", "field_field": "property",
                       "self_names": ("this",)},
        "tsx": {"member": "member_expression", "object_field": "object", "field_field": "property",
                "self_names": ("this",)},
    },
    "IMPORT_CONFIG": {
        "python": {"targets": ("python", None), "bindings": "python"},
        "javascript": {"targets": ("quoted", {"pattern": "[\"\\']([^\"\\']+)[\"\\']", "all": False}),
                       "bindings": "js"},
        "go": {"targets": ("quoted", {"pattern": "\"([^\"]+)\"", "all": True})},
        "java": {"targets": ("path", {"prefixes": ("import ", "static "), "suffix": ";"})},
        "csharp": {"targets": ("path", {"prefixes": ("global ", "using ", "static "), "suffix": ";",
                                        "alias_eq": True})},
        "c": {"targets": ("quoted", {"pattern": "[<\"]([^>\"]+)[>\"]", "all": False})},
        "ruby": {"targets": ("quoted", {"pattern": "[\"\\']([^\"\\']+)[\"\\']", "all": False})},
        "rust": {"targets": ("rust_use", {}), "bindings": "rust"},
        "cpp": {"targets": ("quoted", {"pattern": "[<\"]([^>\"]+)[>\"]", "all": False})},
        "typescript": {"targets": ("quoted", {"pattern": "[\"\\']([^\"\\']+)[\"\\']", "all": False}),
                       "bindings": "js"},
        "tsx": {"targets": ("quoted", {"pattern": "[\"\\']([^\"\\']+)[\"\\']", "all": False}),
                "bindings": "js"},
    },
}


def assert_same(actual, expected, where):
    """Equal values of the same kinds, maps in the same key order."""
    assert type(actual) is type(expected), (where, type(actual), type(expected))
    if isinstance(expected, dict):
        assert list(actual) == list(expected), where
        for k in expected:
            assert_same(actual[k], expected[k], f"{where}[{k!r}]")
    elif isinstance(expected, tuple):
        assert len(actual) == len(expected), where
        for i, (a, e) in enumerate(zip(actual, expected)):
            assert_same(a, e, f"{where}[{i}]")
    else:
        assert actual == expected, where


def test_module_attributes_in_definition_order():
    assert [n for n in vars(L) if not n.startswith("__")] == ORDER
    assert len(ORDER) == 56
    assert not [n for n in ORDER if callable(getattr(L, n))]


@pytest.mark.parametrize("name", [n for n in ORDER if n != "_CPP_ONLY_RE"])
def test_table_contents_kinds_and_orders(name):
    assert_same(getattr(L, name), EXPECTED[name], name)
    assert len(getattr(L, name)) == COUNTS[name]


def test_rhs_kind_counts_per_kind():
    kinds = list(L._RHS_KIND.values())
    assert {k: kinds.count(k) for k in set(kinds)} == {"call": 7, "name": 3, "attribute": 9, "subscript": 3,
                                                       "literal": 33}
    assert list(L._RHS_KIND)[-2:] == ["constant", "scope_resolution"]
    assert "lambda" not in L._RHS_KIND and "lambda" in L._FUNCTIONISH_RHS


def test_mention_rows_key_counts():
    counts = {k: len(v) for k, v in L.MENTION_CONFIG.items()}
    assert counts == {"javascript": 25, "go": 20, "java": 19, "csharp": 19, "c": 22, "cpp": 23, "ruby": 20,
                      "rust": 22, "typescript": 25, "tsx": 25}
    required = {"read_leaf", "member", "member_object_field", "call", "call_callee_field", "fn", "klass",
                "imports", "assign", "assign_target_field", "declarator", "declarator_target_field", "for",
                "for_target_field", "store_patterns", "param_containers", "store_reset", "shorthand_read",
                "receiver_skip"}
    for lang, row in L.MENTION_CONFIG.items():
        assert required <= set(row), lang
    js = L.MENTION_CONFIG["javascript"]
    assert (len(js["fn"]), len(js["klass"])) == (11, 5)
    assert "python" not in L.MENTION_CONFIG


SHARED = [
    ("MENTION_CONFIG", ("typescript",), "MENTION_CONFIG", ("javascript",)),
    ("MENTION_CONFIG", ("tsx",), "MENTION_CONFIG", ("javascript",)),
    ("MENTION_CONFIG", ("javascript", "store_patterns"), "_JS_PATTERN_TYPES", ()),
    ("SELF_MEMBER_CONFIG", ("typescript",), "SELF_MEMBER_CONFIG", ("javascript",)),
    ("SELF_MEMBER_CONFIG", ("tsx",), "SELF_MEMBER_CONFIG", ("javascript",)),
    ("IMPORT_CONFIG", ("cpp",), "IMPORT_CONFIG", ("c",)),
    ("IMPORT_CONFIG", ("typescript",), "IMPORT_CONFIG", ("javascript",)),
    ("IMPORT_CONFIG", ("tsx",), "IMPORT_CONFIG", ("javascript",)),
]


def _at(table, path):
    v = getattr(L, table)
    for k in path:
        v = v[k]
    return v


def test_shared_rows_are_one_object():
    for table, path, src_table, src_path in SHARED:
        assert _at(table, path) is _at(src_table, src_path), (table, path)
    assert L.MENTION_CONFIG["tsx"]["store_patterns"] is L._JS_PATTERN_TYPES


def _containers(obj, path, skip):
    """Every set and dict inside a value with its path, leaving out the paths in skip."""
    if path in skip:
        return
    if isinstance(obj, (set, dict)):
        yield path, obj
    if isinstance(obj, dict):
        for k, v in obj.items():
            yield from _containers(v, path + (k,), skip)
    elif isinstance(obj, tuple):
        for i, v in enumerate(obj):
            yield from _containers(v, path + (i,), skip)


def test_every_other_set_and_map_is_its_own_object():
    skip = {(table,) + path for table, path, _t, _p in SHARED}
    seen = {}
    for name in ORDER:
        for path, obj in _containers(getattr(L, name), (name,), skip):
            assert id(obj) not in seen, (path, seen.get(id(obj)))
            seen[id(obj)] = path
    js = L.MENTION_CONFIG["javascript"]
    assert js["fn"] is not L._JS_FN_TYPES and js["klass"] is not L._JS_CLASS_TYPES
    assert js["bind_leaf_extra"] == L._UNPACK_LEAF_TYPES and js["bind_leaf_extra"] is not L._UNPACK_LEAF_TYPES
    assert L.MACRO_NODES["c"] is not L.MACRO_NODES["cpp"]
    assert L.PARAM_DEFAULT_NODES["typescript"] is not L.PARAM_DEFAULT_NODES["tsx"]
    assert L.SYNTH_FN_NODES["javascript"] is not L.SYNTH_FN_NODES["typescript"]
    assert L.CONSTRUCTOR_CALL_NODE_TYPES["javascript"] is not L.CONSTRUCTOR_CALL_NODE_TYPES["tsx"]


def test_shared_row_changes_show_under_every_key():
    row = L.SELF_MEMBER_CONFIG["javascript"]
    row["extra"] = 1
    try:
        assert L.SELF_MEMBER_CONFIG["tsx"]["extra"] == 1
    finally:
        del row["extra"]


CPP_ONLY_MATCH = [
    "std::vector<int> v;",
    "namespace foo {",
    "template <typename T>",
    "class Foo",
    "using namespace std;",
    "  public:",
    "/* namespace foo { */",
    "// uses std::string",
    "int x;\n  private :\nint y;",
]
CPP_ONLY_NO_MATCH = [
    "namespace{",
    "int classic = 1;",
    "class{",
    "struct s { int x; };",
    "mystd::x",
    "int public_count;",
]


def test_cpp_only_pattern():
    p = L._CPP_ONLY_RE
    assert isinstance(p, re.Pattern)
    assert p.pattern == ("\\bnamespace\\s|\\btemplate\\s*<|\\bclass\\s+\\w|^\\s*(?:public|private|protected)\\s*:"
                         "|\\busing\\s+namespace\\b|\\bstd::")
    assert p.flags & re.MULTILINE
    assert not p.flags & (re.IGNORECASE | re.DOTALL | re.VERBOSE)
    for text in CPP_ONLY_MATCH:
        assert p.search(text), text
    for text in CPP_ONLY_NO_MATCH:
        assert not p.search(text), text


def test_extension_lookup_edge_cases():
    ext = L.EXTENSION_TO_LANGUAGE
    assert ext[".PY".lower()] == "python"
    assert ".css" not in ext and ".html" not in ext and "" not in ext
    assert set(ext.values()) == set(L.CALL_NODE_TYPES)
    assert "build" not in L.DEFAULT_SKIP_DIRS and "dist" not in L.DEFAULT_SKIP_DIRS
    for lang in ("go", "rust", "java", "c", "cpp"):
        assert lang not in L.KWARG_SEPARATORS
