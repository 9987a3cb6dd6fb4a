import pytest

import terrain2 as t


def meta(node, lang):
    return (t.extract_parameter_names(node), t.extract_signature(node), t.extract_parameter_defaults(node, lang))


# -- parameter list, names and signature -------------------------------------

@pytest.mark.parametrize("lang,src,def_type,expected", [
    ("python", "def f(self, a, b: int = 3, *args, c=[1,\n      2], d, **kw) -> None:\n    pass\n",
     "function_definition",
     (["self", "a", "b", "args", "c", "d", "kw"], "(self, a, b: int = 3, *args, c=[1, 2], d, **kw)",
      {"b": "3", "c": "[1, 2]"})),
    ("python", "def f(*, key=None, **kw): pass\n", "function_definition",
     (["key", "kw"], "(*, key=None, **kw)", {"key": "None"})),
    ("python", "def f(): pass\n", "function_definition", ([], "()", None)),
    ("javascript", "function f(a, b = 2, {c = 3} = {}, [d] = [], ...rest) {}\n", "function_declaration",
     (["a", "b", "c", "d", "rest"], "(a, b = 2, {c = 3} = {}, [d] = [], ...rest)",
      {"b": "2", "c": "{}", "d": "[]"})),
    ("typescript", "function f(a: number = 1, b?: string = 'x', c: T, d?: U) {}\n", "function_declaration",
     (["a", "b", "c", "d"], "(a: number = 1, b?: string = 'x', c: T, d?: U)", {"a": "1", "b": "'x'"})),
    ("tsx", "function f(a = <X />) {}\n", "function_declaration", (["a"], "(a = <X />)", {"a": "<X />"})),
    ("ruby", "def m(a, b = 1, *rest, c:, d: 2, **opts, &blk)\nend\n", "method",
     (["a", "b", "rest", "c", "d", "opts", "blk"], "(a, b = 1, *rest, c:, d: 2, **opts, &blk)",
      {"b": "1", "d": "2"})),
    ("csharp", "class A { void M([In] ref int x = 5, int y, params string[] z) {} }", "method_declaration",
     (["x", "y", "z"], "([In] ref int x = 5, int y, params string[] z)", {"x": "5"})),
    ("cpp", "int f(int a, const char* s = \"x\", int b = g(1,\n  2));\n", "declaration",
     (["a", "s", "b"], '(int a, const char* s = "x", int b = g(1, 2))', {"s": '"x"', "b": "g(1, 2)"})),
    ("cpp", "void f(int a);\n", "declaration", (["a"], "(int a)", None)),
    ("go", "package m\nfunc (s *S) M(a, b int, c ...string) (int, error) { return 0, nil }\n",
     "method_declaration", (["a", "c"], "(a, b int, c ...string)", None)),
    ("rust", "fn f(&self, x: i32, (a, b): (u8, u8)) {}\n", "function_item",
     # The self parameter has no identifier-like leaf; a tuple pattern gives its first name.
     (["x", "a"], "(&self, x: i32, (a, b): (u8, u8))", None)),
    ("java", "class A { void m(final int a, String... b) {} }", "method_declaration",
     # A variadic parameter without a name field gives its first leaf, the type.
     (["a", "String"], "(final int a, String... b)", None)),
    ("c", "int main(void) { return 0; }\n", "function_definition", ([], "(void)", None)),
])
def test_names_signature_defaults(lang, src, def_type, expected, root, find):
    assert meta(find(root(lang, src), def_type), lang) == expected


def test_no_parameter_list(root, find):
    assert meta(None, "python") == (None, None, None)
    klass = find(root("python", "class A: pass\n"), "class_definition")
    assert meta(klass, "python") == (None, None, None)
    assert t._find_params_node(None) is None
    assert t._find_params_node(klass) is None


def test_find_params_node_through_declarators(root, find):
    fn = find(root("c", "static int **make(int n) { return 0; }\n"), "function_definition")
    params = t._find_params_node(fn)
    assert params.type == "parameter_list" and params.text == b"(int n)"
    assert t.extract_parameter_names(fn) == ["n"]
    # Along the chain the first list wins: here the outer function declarator's.
    fn = find(root("c", "int (*table(int n))(char c) { return 0; }\n"), "function_definition")
    assert t._find_params_node(fn).text == b"(char c)"
    # A parenthesized declarator holds its inner declarator without a field.
    fn = find(root("c", "int (wrapped(int n)) { return 0; }\n"), "function_definition")
    assert t.extract_parameter_names(fn) == ["n"]


def test_find_params_node_gives_up_after_sixteen_declarators(root, find):
    # Each pointer mark adds one declarator around the function declarator.
    def fn(stars):
        return find(root("c", "int " + "*" * stars + "f(int a) { return 0; }\n"), "function_definition")
    assert t.extract_parameter_names(fn(15)) == ["a"]   # the 16th declarator holds the list
    assert t.extract_parameter_names(fn(16)) is None
    assert t.extract_signature(fn(16)) is None


def test_decorated_python_function_reads_the_inner_definition(root, find):
    wrapper = find(root("python", "@dec\ndef f(a, b=1) -> int:\n    pass\n"), "decorated_definition")
    assert t._find_params_node(wrapper).type == "parameters"
    assert meta(wrapper, "python") == (["a", "b"], "(a, b=1)", {"b": "1"})
    assert t.extract_return_type(wrapper) == "int"


def test_signature_cap(root, find):
    def sig(n):
        body = "a" * (n - 2)
        return t.extract_signature(find(root("python", f"def f({body}): pass\n"), "function_definition"))
    assert sig(240) == "(" + "a" * 238 + ")"
    assert sig(241) == "(" + "a" * 239 + "..."
    long = sig(300)
    assert len(long) == 243 and long.endswith("...")
    # Characters, not bytes; a blank just before the cut stays.
    uni = t.extract_signature(find(root("python", "def f(" + "é" * 238 + ", b): pass\n"), "function_definition"))
    assert uni == "(" + "é" * 238 + ",..."
    spaced = t.extract_signature(find(root("python", "def f(" + "a" * 237 + ", bb): pass\n"), "function_definition"))
    assert spaced == "(" + "a" * 237 + ", ..."


def test_comments_in_parameter_lists_and_repeated_names(root, find):
    fn = find(root("javascript", "function f(a, /* the b */ b,\n  a) {}\n"), "function_declaration")
    assert t.extract_parameter_names(fn) == ["a", "b", "a"]
    assert t.extract_signature(fn) == "(a, /* the b */ b, a)"


# -- defaults ----------------------------------------------------------------

def test_defaults_never_for_languages_without_a_row(root, find):
    cases = [("go", "package m\nfunc f(a int) {}\n", "function_declaration"),
             ("rust", "fn f(a: i32) {}\n", "function_item"),
             ("java", "class A { void m(int a) {} }", "method_declaration"),
             ("c", "void f(int a) {}\n", "function_definition")]
    for lang, src, def_type in cases:
        assert t.extract_parameter_defaults(find(root(lang, src), def_type), lang) is None
    py = find(root("python", "def f(a=1): pass\n"), "function_definition")
    assert t.extract_parameter_defaults(py, "go") is None
    assert t.extract_parameter_defaults(py, None) is None
    assert t.extract_parameter_defaults(None, "python") is None


def test_default_text_cap_and_folding(root, find):
    def defaults(value):
        return t.extract_parameter_defaults(find(root("python", f"def f(a={value}): pass\n"), "function_definition"),
                                            "python")
    sixty = "'" + "x" * 58 + "'"
    assert defaults(sixty) == {"a": sixty}
    over = "'" + "x" * 59 + "'"
    assert defaults(over) == {"a": over[:59] + "\u2026"}
    assert defaults("{\n    'k': 1,\n    'v':   2,\n}") == {"a": "{ 'k': 1, 'v': 2, }"}


def test_repeated_default_names_keep_the_first_place(root, find):
    fn = find(root("javascript", "function f(a = 1, b = 2, a = 3) {}\n"), "function_declaration")
    out = t.extract_parameter_defaults(fn, "javascript")
    assert out == {"a": "3", "b": "2"} and list(out) == ["a", "b"]


def test_csharp_default_is_the_expression_after_the_equals_token(root, find):
    src = "class A { void M([Opt] this string s = \"d\" + x, out int o, int n = -1) {} }"
    fn = find(root("csharp", src), "method_declaration")
    assert t.extract_parameter_defaults(fn, "csharp") == {"s": '"d" + x', "n": "-1"}


# -- return type and storage class --------------------------------------------

@pytest.mark.parametrize("lang,src,def_type,expected", [
    ("typescript", "function f(): Promise<void> {}\n", "function_declaration", "Promise<void>"),
    ("python", "def f() -> Dict[str, int]: pass\n", "function_definition", "Dict[str, int]"),
    ("python", "def f(): pass\n", "function_definition", None),
    ("javascript", "function f() {}\n", "function_declaration", None),
    ("rust", "fn f() -> Option<i32> { None }\n", "function_item", "Option<i32>"),
    ("go", "package m\nfunc f() (int, error) { return 0, nil }\n", "function_declaration", "(int, error)"),
    ("java", "class A { List<String> m() { return null; } }", "method_declaration", "List<String>"),
    ("c", "char *name(void) { return 0; }\n", "function_definition", "char"),
    ("cpp", "::std::string f() { return {}; }\n", "function_definition", "std::string"),
    ("cpp", "struct A { A() {} };\n", "function_definition", None),
])
def test_extract_return_type(lang, src, def_type, expected, root, find):
    assert t.extract_return_type(find(root(lang, src), def_type)) == expected


def test_return_type_keeps_line_breaks_and_prefers_return_type_field(root, find):
    fn = find(root("typescript", "function f():\n  | A\n  | B {}\n"), "function_declaration")
    assert t.extract_return_type(fn) == "| A\n  | B"
    assert t.extract_return_type(None) is None


@pytest.mark.parametrize("lang,src,def_type,expected", [
    ("c", "static int f(void) { return 0; }\n", "function_definition", True),
    ("c", "static inline int f(void) { return 0; }\n", "function_definition", True),
    ("c", "inline static int f(void) { return 0; }\n", "function_definition", True),
    ("c", "extern int f(void);\n", "declaration", False),
    ("c", "inline int f(void) { return 0; }\n", "function_definition", False),
    ("c", "int f(void) { static int n; return n; }\n", "function_definition", False),
    ("cpp", "class A { static int m(); };\n", "field_declaration", True),
    ("cpp", "class A { static int m() { return 1; } };\n", "function_definition", True),
])
def test_has_static_storage(lang, src, def_type, expected, root, find):
    assert t._has_static_storage(find(root(lang, src), def_type)) is expected


def test_has_static_storage_null():
    assert t._has_static_storage(None) is False
