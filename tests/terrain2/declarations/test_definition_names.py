import pytest

import terrain2 as t


# -- unwrap_definition and recover_name --------------------------------------

def test_unwrap_definition(root, find):
    assert t.unwrap_definition(None) is None
    r = root("python", "@dec\ndef f(a):\n    pass\n")
    wrapper, inner = find(r, "decorated_definition"), find(r, "function_definition")
    assert t.unwrap_definition(wrapper) == inner
    assert t.unwrap_definition(inner) == inner
    klass = find(root("python", "class A: pass\n"), "class_definition")
    assert t.unwrap_definition(klass) == klass


def test_recover_name(root, find):
    assert t.recover_name(None) is None
    assert t.recover_name(find(root("python", "@a\n@b\ndef run():\n    pass\n"), "decorated_definition")) == "run"
    c = root("c", "static char **make_name(int n) { return 0; }\n")
    assert t.recover_name(find(c, "function_definition")) == "make_name"
    cpp = root("cpp", "class A {\n  int inline_m() { return 1; }\n};\nint A::outside() { return 2; }\n"
                      "A::~A() {}\n")
    inline_m, outside, dtor = (find(cpp, "function_definition", i) for i in range(3))
    assert t.recover_name(inline_m) == "inline_m"     # a field_identifier ends the chain
    assert t.recover_name(outside) is None             # a qualified_identifier does not
    assert t.recover_name(dtor) is None
    # No name field and no declarator at all.
    assert t.recover_name(find(root("javascript", "x = function () {};\n"), "function_expression")) is None


def test_recover_name_takes_the_name_field_whatever_its_type(root, find):
    r = root("rust", "impl<T> Trait for Vec<T> {}\nstruct S;\n")
    assert t.recover_name(find(r, "struct_item")) == "S"
    assert t.recover_name(find(r, "impl_item")) is None


# -- first_identifier_in -----------------------------------------------------

@pytest.mark.parametrize("lang,src,param_type,index,expected", [
    ("python", "def f(b: int = 3): pass", "typed_default_parameter", 0, "b"),
    ("python", "def f(*args): pass", "list_splat_pattern", 0, "args"),
    ("python", "def f(**kw): pass", "dictionary_splat_pattern", 0, "kw"),
    ("javascript", "function f(...rest) {}", "rest_pattern", 0, "rest"),
    ("javascript", "function f({from: to, x}) {}", "object_pattern", 0, "from"),
    ("javascript", "function f(opts = {}) {}", "assignment_pattern", 0, "opts"),
    ("typescript", "function f(p: Point) {}", "required_parameter", 0, "p"),
    # The name field beats a type written before it.
    ("java", "class A { void m(Map<K, V> table) {} }", "formal_parameter", 0, "table"),
    ("csharp", "class A { void M(List<int> items) {} }", "parameter", 0, "items"),
    # C parameters are named by their declarator, never by their type.
    ("c", "void f(struct node *head);", "parameter_declaration", 0, "head"),
    ("c", "void f(int (*cb)(int));", "parameter_declaration", 0, "cb"),
    ("c", "void f(char *);", "parameter_declaration", 0, None),
    ("c", "void f(Handle);", "parameter_declaration", 0, "Handle"),
    ("c", "void f(unsigned int);", "parameter_declaration", 0, None),
    ("cpp", "void f(int n = 3);", "optional_parameter_declaration", 0, "n"),
])
def test_first_identifier_in(lang, src, param_type, index, expected, root, find):
    assert t.first_identifier_in(find(root(lang, src), param_type, index)) == expected


def test_first_identifier_in_leaves_and_empty_names(root, find):
    r = root("python", "def f(a): pass\n")
    assert t.first_identifier_in(find(r, "identifier")) == "f"
    assert t.first_identifier_in(find(r, "def")) is None   # a keyword leaf
    assert t.first_identifier_in(find(r, "(")) is None
    # A missing name of the "name" field is returned as the empty string.
    java = root("java", "class A { void m(int , String b) {} }")
    assert t.first_identifier_in(find(java, "formal_parameter")) == ""
    # During the search an empty leaf is passed over.
    js = root("javascript", "function f(= 1, b) {}")
    assert t.first_identifier_in(find(js, "assignment_pattern")) is None
    assert t.first_identifier_in(find(js, "formal_parameters")) == "b"


def test_first_identifier_in_raises_recursion_error_on_absurd_depth(root):
    src = "[" * 30000 + "]" * 30000 + "\n"
    r = root("python", src)
    with pytest.raises(RecursionError):
        t.first_identifier_in(r)


# -- infer_binding_name ------------------------------------------------------

JS_BINDINGS = """\
const handler = (e) => e;
obj.handlers.click = function (e) {};
const o = { "quoted": () => 1, plain: () => 2, '""': () => 3 };
class K { field = () => 4; }
export default () => 5;
items.map((x) => x).filter((y) => y);
promise
  .then(function () {});
a.b = (((() => 6)));
a.c = ((((() => 7))));
(function () {})();
new Foo(() => 8);
x += () => 9;
"""


def test_infer_binding_name_javascript(root, nodes):
    r = root("javascript", JS_BINDINGS)
    fns = [n for n in nodes(r) if n.is_named and n.type in ("arrow_function", "function_expression")]
    assert [t.infer_binding_name(n) for n in fns] == [
        "handler", "obj.handlers.click", "quoted", "plain", None, "field", "default",
        "map callback", "map callback", "promise callback", "a.b", None, None, None, "x"]


def test_infer_binding_name_null_cases(root, find):
    assert t.infer_binding_name(None) is None
    r = root("javascript", "export const f = () => 1;\nexport function g() {}\n")
    assert t.infer_binding_name(r) is None
    # An export statement without the default keyword.
    assert t.infer_binding_name(find(r, "function_declaration")) is None


def test_infer_binding_name_typescript_wrappers_and_signatures(root, nodes):
    src = ("const h = (() => 1) as Handler;\nconst s = (async () => 2) satisfies Fn;\n"
           "interface I { cb: () => void }\n")
    r = root("typescript", src)
    arrows = [n for n in nodes(r) if n.type == "arrow_function"]
    assert [t.infer_binding_name(n) for n in arrows] == ["h", "s"]


def test_infer_binding_name_python_go_csharp(root, nodes):
    py = root("python", "a, b = lambda: 1, lambda: 2\nrun(key=lambda: 3)\nself.cb = lambda: 4\n")
    assert [t.infer_binding_name(n) for n in nodes(py) if n.type == "lambda" and n.is_named] == [
        "a, b", "a, b", None, "self.cb"]
    go = root("go", "package m\nfunc main() {\n\tf := func() {}\n\tg, h := func() {}, func() {}\n"
                    "\trun(func() {})\n\tvar v = func() {}\n}\n")
    assert [t.infer_binding_name(n) for n in nodes(go) if n.type == "func_literal"] == [
        "f", "g, h", "g, h", "run callback", None]
    cs = root("csharp", "class P { void M() { Func<int> f = () => 2; x = () => 3; Run(() => 1); } }")
    assert [t.infer_binding_name(n) for n in nodes(cs) if n.type == "lambda_expression"] == ["f", "x", None]


def test_infer_binding_name_long_or_multiline_targets(root, nodes):
    sixty = "o." + "a" * 58
    sixty_one = "o." + "a" * 59
    src = f"{sixty} = () => 1;\n{sixty_one} = () => 2;\nobj\n  .prop = () => 3;\n"
    r = root("javascript", src)
    arrows = [n for n in nodes(r) if n.type == "arrow_function"]
    assert [t.infer_binding_name(n) for n in arrows] == [sixty, "o", "obj"]


def test_infer_binding_name_callee_length_limit(root, nodes):
    forty = "c" * 40
    src = f"{forty}(() => 1);\nlib.{forty}x(() => 2);\n"
    r = root("javascript", src)
    arrows = [n for n in nodes(r) if n.type == "arrow_function"]
    assert [t.infer_binding_name(n) for n in arrows] == [forty + " callback", None]


def test_infer_binding_name_call_without_function_field(root, find):
    java = root("java", "class A { void m() { list.forEach(x -> use(x)); } }")
    assert t.infer_binding_name(find(java, "lambda_expression")) is None
    rust = root("rust", "fn main() { a::b::run(|x| x); }")
    assert t.infer_binding_name(find(rust, "closure_expression")) == "a::b::run callback"
