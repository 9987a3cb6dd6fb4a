"""Every node type and field that the tables name exists in the pinned grammars.

The grammars' node-types.json files are read where the build takes the
grammar sources from. A table row keyed by language is checked against that
language's grammar (a row shared by several languages against any of
theirs); the tables that serve every grammar are checked against all of them.
"""
import json
import os

import pytest

import languages as L

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NODE_MODULES = os.path.join(ROOT, "third_party", "grammars", "node_modules")

GRAMMAR_DIRS = {
    "python": "tree-sitter-python",
    "javascript": "tree-sitter-javascript",
    "typescript": "tree-sitter-typescript/typescript",
    "tsx": "tree-sitter-typescript/tsx",
    "go": "tree-sitter-go",
    "rust": "tree-sitter-rust",
    "java": "tree-sitter-java",
    "c": "tree-sitter-c",
    "cpp": "tree-sitter-cpp",
    "ruby": "tree-sitter-ruby",
    "csharp": "tree-sitter-c-sharp",
    "css": "tree-sitter-css",
    "html": "tree-sitter-html",
}
ANY = tuple(GRAMMAR_DIRS)
JS_FAMILY = ("javascript", "typescript", "tsx")
# Node types every tree-sitter grammar produces without listing them.
BUILTIN_TYPES = {"ERROR"}


class Grammar:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            entries = json.load(f)
        self.named = set()
        self.anonymous = set()
        self.fields = set()
        for e in entries:
            # A supertype groups other nodes and never appears in a tree.
            if "subtypes" in e:
                continue
            (self.named if e["named"] else self.anonymous).add(e["type"])
            self.fields.update(e.get("fields", {}))


@pytest.fixture(scope="module")
def grammars():
    out = {}
    for lang, rel in GRAMMAR_DIRS.items():
        path = os.path.join(NODE_MODULES, rel, "src", "node-types.json")
        if not os.path.isfile(path):
            pytest.fail(f"pinned grammar missing: {path} (run scripts/setup)")
        out[lang] = Grammar(path)
    return out


# What each table names, as (grammars, "type" | "field", name) triples.
# Values that are no grammar names (languages, suffixes, directory names,
# structure kinds, keywords, receiver words and method names matched as text,
# patterns) are not listed.
def _types(scope, names):
    return [(scope, "type", n) for n in names]


def _fields(scope, names):
    return [(scope, "field", n) for n in names if n is not None]


def _per_language(table, row_names):
    """Rows keyed by language; a row object shared by several keys is checked
    against any of their grammars."""
    out = []
    for lang, row in table.items():
        scope = tuple(k for k, r in table.items() if r is row) if isinstance(row, (dict, set)) else (lang,)
        out += row_names(scope, row)
    return out


def _mention_row(scope, row):
    out = []
    for key in ("read_leaf", "fn", "klass", "skip_subtree", "fn_type_nodes", "imports", "assign", "for",
                "store_patterns", "param_containers", "bind_leaf_extra", "store_reset", "receiver_skip"):
        out += _types(scope, row.get(key, ()))
    for key in ("member", "call", "declarator", "shorthand_read"):
        if row[key] is not None:
            out += _types(scope, [row[key]])
    for key in ("member_object_field", "call_callee_field", "klass_body_field", "assign_target_field",
                "declarator_target_field", "for_target_field"):
        out += _fields(scope, [row.get(key)])
    out += _fields(scope, row.get("param_fields", ()))
    for key in ("catch", "bind_stmt"):
        for node, field in row.get(key, {}).items():
            out += _types(scope, [node]) + _fields(scope, [field])
    return out


NAMED = {
    "EXTENSION_TO_LANGUAGE": lambda: [],
    "CALL_NODE_TYPES": lambda: _per_language(L.CALL_NODE_TYPES, lambda s, t: _types(s, [t])),
    "CONSTRUCTOR_CALL_NODE_TYPES": lambda: _per_language(L.CONSTRUCTOR_CALL_NODE_TYPES, _types),
    "ARGUMENT_CONTAINER_TYPES": lambda: _types(ANY, L.ARGUMENT_CONTAINER_TYPES),
    "CALL_BODY_CONTAINER_TYPES": lambda: _types(ANY, L.CALL_BODY_CONTAINER_TYPES),
    "IMPLICIT_THIS_LANGS": lambda: [],
    "SHARED_NAMESPACE_LANGS": lambda: [],
    "PARAM_DEFAULT_NODES": lambda: _per_language(
        L.PARAM_DEFAULT_NODES, lambda s, row: _types(s, row) + _fields(s, row.values())),
    "KWARG_SEPARATORS": lambda: [],
    "CALLEE_OPAQUE_TYPES": lambda: _types(ANY, L.CALLEE_OPAQUE_TYPES),
    "DEFAULT_SKIP_DIRS": lambda: [],
    "ASSIGNMENT_NODE_TYPES": lambda: _types(ANY, L.ASSIGNMENT_NODE_TYPES),
    "AUGMENTED_ASSIGN_NODE_TYPES": lambda: _types(ANY, L.AUGMENTED_ASSIGN_NODE_TYPES),
    "_FUNCTIONISH_RHS": lambda: _types(ANY, L._FUNCTIONISH_RHS),
    "_RHS_KIND": lambda: _types(ANY, L._RHS_KIND),
    "_RHS_UNWRAP_TYPES": lambda: _types(ANY, L._RHS_UNWRAP_TYPES),
    "_RHS_FIRST_CHILD_TYPES": lambda: _types(ANY, L._RHS_FIRST_CHILD_TYPES),
    "_ASSIGN_TARGET_FIELDS": lambda: _fields(ANY, L._ASSIGN_TARGET_FIELDS),
    "_ASSIGN_VALUE_FIELDS": lambda: _fields(ANY, L._ASSIGN_VALUE_FIELDS),
    "_UNPACK_TARGET_TYPES": lambda: _types(ANY, L._UNPACK_TARGET_TYPES),
    "_UNPACK_LEAF_TYPES": lambda: _types(ANY, L._UNPACK_LEAF_TYPES),
    "_UNPACK_VALUE_FIELD": lambda: _types(ANY, L._UNPACK_VALUE_FIELD) + _fields(ANY, L._UNPACK_VALUE_FIELD.values()),
    "FLOW_FULL_NODE_TYPES": lambda: _types(ANY, L.FLOW_FULL_NODE_TYPES),
    "FLOW_HEADER_NODE_TYPES": lambda: _types(ANY, L.FLOW_HEADER_NODE_TYPES),
    "_JS_FN_TYPES": lambda: _types(JS_FAMILY, L._JS_FN_TYPES),
    "_JS_CLASS_TYPES": lambda: _types(JS_FAMILY, L._JS_CLASS_TYPES),
    "_JS_PATTERN_TYPES": lambda: _types(JS_FAMILY, L._JS_PATTERN_TYPES),
    "MENTION_CONFIG": lambda: _per_language(L.MENTION_CONFIG, _mention_row),
    "_REQUIRE_LANGS": lambda: [],
    "_STATEMENT_IMPORT_NODES": lambda: _per_language(L._STATEMENT_IMPORT_NODES, lambda s, t: _types(s, [t])),
    "_CALL_IMPORT_CONFIG": lambda: _per_language(
        L._CALL_IMPORT_CONFIG, lambda s, row: _types(s, [row["call"]]) + _fields(s, [row["callee_field"]])),
    "COMMENT_NODE_TYPES": lambda: _types(ANY, L.COMMENT_NODE_TYPES),
    "BASE_NAMED_CHILDREN_FIELDS": lambda: _fields(ANY, L.BASE_NAMED_CHILDREN_FIELDS),
    "BASE_TEXT_FIELDS": lambda: _fields(ANY, [f for f, _kw in L.BASE_TEXT_FIELDS]),
    "BASE_CLAUSE_CHILD_TYPES": lambda: _types(ANY, L.BASE_CLAUSE_CHILD_TYPES),
    "BASE_CLAUSE_KEYWORDS": lambda: [],
    "BASE_LIST_SPLIT_CHILD_TYPES": lambda: _types(ANY, L.BASE_LIST_SPLIT_CHILD_TYPES),
    "BASE_LIST_SPLIT_TOKENS": lambda: [],
    "BASE_MIXIN_SHAPES": lambda: [t for body, call, callee, args, _names in L.BASE_MIXIN_SHAPES
                                  for t in _fields(ANY, [body, callee, args]) + _types(ANY, [call])],
    "FIELD_NODE_SUBSTRINGS": lambda: [],
    "FIELD_NODE_EXACT": lambda: _types(ANY, L.FIELD_NODE_EXACT),
    "SYNTH_TYPE_NODES": lambda: _per_language(L.SYNTH_TYPE_NODES, _types),
    "GO_TYPE_KINDS": lambda: _types(("go",), L.GO_TYPE_KINDS),
    "RECORD_TYPE_NODES": lambda: _per_language(L.RECORD_TYPE_NODES, lambda s, t: _types(s, [t])),
    "MACRO_NODES": lambda: _per_language(L.MACRO_NODES, _types),
    "TYPE_ALIAS_NODES": lambda: _per_language(L.TYPE_ALIAS_NODES, lambda s, t: _types(s, [t])),
    "RECEIVER_METHOD_NODES": lambda: _per_language(
        L.RECEIVER_METHOD_NODES, lambda s, pair: _types(s, [pair[0]]) + _fields(s, [pair[1]])),
    "GO_EMBED_SHAPES": lambda: [t for node, name, typ in L.GO_EMBED_SHAPES
                                for t in _types(("go",), [node]) + _fields(("go",), [name, typ])],
    "SYNTH_FN_NODES": lambda: _per_language(L.SYNTH_FN_NODES, _types),
    "SYNTH_CTOR_NODES": lambda: _per_language(L.SYNTH_CTOR_NODES, lambda s, t: _types(s, [t])),
    "_NAMESPACE_DECL_TYPES": lambda: _types(ANY, L._NAMESPACE_DECL_TYPES),
    "CPP_TYPE_KINDS": lambda: _types(("cpp",), L.CPP_TYPE_KINDS),
    "CPP_TRANSPARENT_WRAPPERS": lambda: _types(("cpp",), L.CPP_TRANSPARENT_WRAPPERS),
    "SELF_MEMBER_CONFIG": lambda: _per_language(
        L.SELF_MEMBER_CONFIG, lambda s, row: _types(s, [row["member"]]) + _fields(s, [row["object_field"], row["field_field"]])),
    "_CPP_ONLY_RE": lambda: [],
    "IMPORT_CONFIG": lambda: [],
}


def _has(grammars, scope, kind, name):
    for lang in scope:
        g = grammars[lang]
        if kind == "field" and name in g.fields:
            return True
        if kind == "type" and (name in g.named or name in g.anonymous or name in BUILTIN_TYPES):
            return True
    return False


def absent(grammars, table, scope_of=lambda scope: scope):
    return sorted({(table, kind, name) for scope, kind, name in NAMED[table]()
                   if not _has(grammars, scope_of(scope), kind, name)})


# Names the tables keep although the pinned grammars do not have them (the
# tables were written against other grammar versions). A grammar update that
# adds one, or a table edit that adds another, makes the test below fail.
KNOWN_ABSENT = {
    # tree-sitter-javascript parses for...of as a for_in_statement.
    ("FLOW_HEADER_NODE_TYPES", "type", "for_of_statement"),
}

TABLES = [n for n in vars(L) if not n.startswith("__")]


def test_every_table_is_covered():
    assert list(NAMED) == TABLES


@pytest.mark.parametrize("table", TABLES)
def test_table_names_exist_in_the_grammars(grammars, table):
    known = {a for a in KNOWN_ABSENT if a[0] == table}
    assert set(absent(grammars, table)) == known


def test_known_absent_names_are_absent_from_every_grammar(grammars):
    for table, kind, name in KNOWN_ABSENT:
        assert not _has(grammars, ANY, kind, name), (table, name)


def test_checker_sees_a_wrong_name(grammars):
    assert not _has(grammars, ("go",), "type", "method_definition")  # a JavaScript node
    assert _has(grammars, ("javascript",), "type", "method_definition")
    assert not _has(grammars, ANY, "field", "no_such_field")
    assert _has(grammars, ("csharp",), "type", "this")  # an anonymous token
    assert _has(grammars, ("cpp",), "type", "ERROR")
