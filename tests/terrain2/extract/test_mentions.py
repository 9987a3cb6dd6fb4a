import pytest

import languages
import terrain2


def m(src, name, kind="name", at=None, nth=0):
    """The record of a mention whose node starts at the nth occurrence of `at` (default: the name)."""
    data = src.encode()
    start = -1
    for _ in range(nth + 1):
        start = data.index((at or name).encode(), start + 1)
    return {"name": name, "kind": kind, "start_byte": start, "line": data[:start].count(b"\n") + 1}


@pytest.fixture
def mentions(root):
    """mentions(lang, src): the mention records of src."""
    return lambda lang, src: terrain2.find_mentions(root(lang, src), lang)


# ---- Python -----------------------------------------------------------------

def fn(body):
    return "def f():\n" + "".join("    " + line + "\n" for line in body.splitlines())


PY_CASES = [
    (fn("h = make_handler"), [("make_handler",)]),
    (fn("Thread(target=worker)"), [("worker",)]),
    (fn("t = conf.net.timeout"), [("conf.net.timeout", "attribute")]),
    (fn("conf.net.reload()"), []),
    (fn("items[i].label"), [("items[i].label", "attribute"), ("items",), ("i", "name", "i]")]),
    (fn("load().value"), [("load().value", "attribute")]),
    (fn("obj.count = n\ntable[key] = v\nx += step"), [("n", "name", "n\n"), ("v", "name", "v\n"), ("step",)]),
    (fn("for k, v in pairs:\n    pass"), [("pairs",)]),
    (fn("return [n * k for n in nums]"), [("k",), ("nums",)]),
    (fn("x: Config = make()"), []),
    (fn("x: cfgmod.Config = make()"), [("cfgmod.Config", "attribute")]),
    (fn("return conf.\\\n    net"), [("conf.\\\n        net", "attribute")]),
    (fn("return a, a"), [("a",), ("a", "name", "a", 1)]),
    ("class K:\n    def m(self):\n        return self.size\n", []),
    ("return self.size\n", [("self.size", "attribute")]),
    ("def parse_row(): ...\nROWS = [parse_row]\n", []),
    ("from tools import fetch_row\nROWS = [fetch_row]\n", [("fetch_row", "name", "fetch_row", 1)]),
    ("def parse_row(): ...\ndef g():\n    return [parse_row]\n", [("parse_row", "name", "parse_row", 1)]),
    ("def outer():\n    data = 1\n    def inner():\n        return data\n    return inner\n", []),
    ("def f(x: Config = DEFAULTS):\n    return Config, DEFAULTS\n", []),
    ("cache = 1\nclass K:\n    def m(self):\n        self.cache = {}\n        return cache\n", []),
    ("def f():\n    global CACHE\n    CACHE = build()\n    return CACHE\n",
     [("CACHE",), ("CACHE", "name", "CACHE", 2)]),
    ("from r import register\n@register\ndef f(): pass\n", [("register", "name", "register", 1)]),
    ("@app.route(path)\nclass K(Base):\n    pass\n", [("path",)]),
    ("class K:\n    doubled = limit * 2\n", [("limit",)]),
    ("limit = 3\nclass K:\n    doubled = limit * 2\n", []),
    ("class K:\n    y = (w := 1)\n    z = w\n", [("w",), ("w", "name", "w", 1)]),
    ("import os\nfrom a import b\n", []),
]


@pytest.mark.parametrize("src,expected", PY_CASES, ids=[c[0].strip()[:40] for c in PY_CASES])
def test_python_mentions(src, expected, same, mentions):
    want = [m(src, e[0], e[1] if len(e) > 1 else "name", *e[2:]) for e in expected]
    same(mentions("python", src), want)


def test_python_bound_names(first_of, root):
    src = ("def f(a, *b, c: T = d, **e):\n"
           "    global g\n"
           "    g = 1\n"
           "    self.h, i[j] = 1, 2\n"
           "    for k in y: pass\n"
           "    [m for m in y]\n"
           "    (n := 1)\n"
           "    with o as p: pass\n"
           "    import q\n"
           "    def r(inner): s = 1\n"
           "    class t: u = 1\n"
           "    lambda v: v\n")
    f = first_of(root("python", src), {"function_definition"})
    assert terrain2._bound_names_of_function(f) == {
        "a", "b", "c", "T", "d", "e", "self", "h", "i", "j", "k", "m", "n", "p", "r", "t"}
    module = root("python", "x = 1\ndef y(): z = 2\nglobal x\n")
    assert terrain2._bound_names_of_function(module) == {"y"}


def test_mtext_replaces_bad_bytes(first_of, root):
    r = root("python", b"x = '\xff'\n")
    s = first_of(r, {"string"})
    assert terrain2._mtext(s) == "'\ufffd'"


# ---- routing ----------------------------------------------------------------

def test_routing(root, same, mentions):
    assert mentions("css", "a { color: red }") == []
    assert terrain2.find_mentions(root("javascript", "f(x);"), "klingon") == []
    r = root("javascript", "function g() { return v; }")
    same(terrain2.find_mentions(r, "javascript"),
         terrain2._find_mentions_generic(r, terrain2.MENTION_CONFIG["javascript"], "javascript"))


# ---- table-driven languages -------------------------------------------------

def jsfn(body):
    return "function f() {\n" + body + "\n}\n"


GENERIC_CASES = [
    ("javascript", jsfn("const h = makeHandler;"), [("makeHandler",)]),
    ("javascript", jsfn("setTimeout(worker, 10);"), [("worker",)]),
    ("javascript", jsfn("const t = conf.net.timeout;"), [("conf.net.timeout", "attribute")]),
    ("javascript", jsfn("conf.net.reload();"), []),
    ("javascript", jsfn("use(a?.b);"), [("a.b", "attribute", "a?.b")]),
    ("javascript", jsfn("use(a\n    .b);"), [("a.b", "attribute", "a\n")]),
    ("javascript", jsfn("return this.size;"), []),
    ("javascript", jsfn("return this.x.y;"), [("this.x.y", "attribute")]),
    ("javascript", jsfn("use(super.y);"), []),
    ("javascript", jsfn("const { a, b } = opts;\nuse(a, b);"), [("opts",)]),
    ("javascript", jsfn("for (const k of keys) { use(k); }"), [("keys",)]),
    ("javascript", "function f(x) { return x.y; }\n", []),
    ("javascript", "function parseCsv() {}\nconst REGISTRY = { csv: parseCsv };\n", []),
    ("javascript", 'import { load } from "./loader";\nconst T = [load];\n', [("load", "name", "load", 2)]),
    ("javascript", jsfn("try {} catch (err) { log(err); }"), []),
    ("javascript", jsfn("this.cache = {};\nreturn cache;"), [("cache", "name", "cache", 1)]),
    ("javascript", jsfn("x = a.b.c;"), [("a.b.c", "attribute")]),
    ("javascript", jsfn("g(a.b, y);"), [("a.b", "attribute"), ("y",)]),
    ("javascript", jsfn("new Foo(x);"), [("x",)]),
    ("javascript", "class A extends B { m() { return q; } }\n", [("q",)]),
    ("javascript", jsfn("const c = {a, b};"), [("a",), ("b",)]),
    ("javascript", jsfn("use(v);\nuse(v);"), [("v",), ("v", "name", "v", 1)]),
    ("tsx", jsfn("return <div onClick={save} on={actions.save}><Button /><Panel>x</Panel></div>;"),
     [("actions.save", "attribute"), ("Button",), ("Panel",), ("Panel", "name", "Panel", 1)]),
    ("typescript", "function f(a: Config, b: Bar): Result {\n  return use(a, z!.w);\n}\n",
     [("Result",), ("Bar",), ("Config",), ("z.w", "attribute", "z!"), ("z",)]),
    ("typescript", "function f(a = DEFAULT): void {}\n", []),
    ("java", "class A { void f() { System.out.println(x); } }\n", [("System.out", "attribute"), ("x",)]),
    ("java", "package a.b;\nclass A {}\n", []),
    ("java", "package a.b.c.d;\nclass A {}\n", [("a", "name", "a."), ("b", "name", "b."), ("c", "name", "c.")]),
    ("c", "void f(void) { int total = limit; }\n", []),
    ("c", "void f(void) { int a = 1, b = limit; }\n", [("limit",)]),
    ("cpp", "void f() { int total = limit; int a = 1, b = limit; }\n", []),
    ("c", "void f(void) { total = limit; }\n", [("limit",)]),
    ("cpp", "void f() { total = limit; }\n", [("limit",)]),
    ("c", "int f(int n);\nint *g(void);\n", []),
    ("cpp", "int f(int n);\n", []),
    ("c", "void f(void) { y = h(z); }\n", [("z",)]),
    ("c", "void f(void) { use(node->next); }\n", [("node->next", "attribute")]),
    ("cpp", "void f(Node* node) { use(node->next); }\n", [("node->next", "attribute", "node->")]),
    ("c", "#ifdef FOO\n#define X 1\n#endif\n#include <stdio.h>\n", []),
    ("go", "package p\nfunc f() { x := compute(a) }\n", [("a", "name", "a)")]),
    ("go", "package p\nfunc f() { y = pkg.Value }\n", [("pkg.Value", "attribute")]),
    ("go", "package p\ntype T struct { F Foo }\n", [("Foo",)]),
    ("go", "package p\nfunc (s *S) m() int { s.count = 1; return count }\n", []),
    ("rust", "fn g() { foo!(); }\nenum E { A, B }\ntype A = B;\n", [("B", "name", "B", 1)]),
    ("rust", "fn g(&self) -> i32 { self.x }\n", []),
    ("rust", "fn f(x: Foo) -> Bar { use_it(x, y) }\n", [("Bar",), ("Foo",), ("y",)]),
    ("ruby", "def f\n  obj.meth(arg)\nend\n", [("obj",), ("arg",)]),
]


@pytest.mark.parametrize("lang,src,expected", GENERIC_CASES,
                         ids=[f"{c[0]}:{c[1].strip()[:40]}" for c in GENERIC_CASES])
def test_generic_mentions(lang, src, expected, same, mentions):
    want = [m(src, e[0], e[1] if len(e) > 1 else "name", *e[2:]) for e in expected]
    same(mentions(lang, src), want)


def test_parameter_is_bound_only_in_its_function(same, mentions):
    src = "function f(a) { return a; }\nfunction g() { return a; }\n"
    same(mentions("javascript", src), [m(src, "a", "name", "a", 2)])


def test_empty_file(mentions):
    assert mentions("javascript", "") == []


def test_jsx_lowercase_is_the_hosts_lowercase(same, mentions):
    # "ª" is lowercase to the host (str.islower) though it is no Ll letter
    src = jsfn("return <div>{ªb}{Éc}{éd}{_e}{$f}</div>;")
    same(mentions("tsx", src), [m(src, "Éc"), m(src, "_e"), m(src, "$f")])


def test_generic_bound_names(first_of, root):
    cfg = terrain2.MENTION_CONFIG
    src = ("function f(a, {b, c: d} = {}, ...e) {\n  const [g, h = k] = x;\n  obj.m = 1;\n"
           "  try {} catch (err) {}\n  for (const i in y) {}\n  function inner(z) { w = 1; }\n"
           "  class K {}\n  let t: Type = 1;\n}\n")
    f = first_of(root("typescript", src), {"function_declaration"})
    assert terrain2._bound_names_generic(f, cfg["typescript"]) == {
        "a", "b", "d", "e", "g", "h", "k", "obj", "err", "i", "inner", "K", "t"}
    go = root("go", "package p\nfunc (s *S) m(a int) { s.count = 1 }\n")
    meth = first_of(go, {"method_declaration"})
    assert terrain2._bound_names_generic(meth, cfg["go"]) == {"s", "a", "count"}
    c = root("c", "int f(int n) { int total = limit; }\n")
    assert terrain2._bound_names_generic(first_of(c, {"function_definition"}), cfg["c"]) == {
        "f", "n", "total", "limit"}


def test_given_row_is_honoured(root, same):
    r = root("javascript", "function f() { return v.w; }\n")
    row = dict(terrain2.MENTION_CONFIG["javascript"])
    same(terrain2._find_mentions_generic(r, row, "javascript"),
         terrain2._find_mentions_generic(r, terrain2.MENTION_CONFIG["javascript"], "javascript"))
    row["receiver_skip"] = ("identifier",)
    assert terrain2._find_mentions_generic(r, row, "javascript") == []
    del row["fn"]
    with pytest.raises(KeyError):
        terrain2._find_mentions_generic(r, row, "javascript")
    with pytest.raises(KeyError):
        terrain2._bound_names_generic(r, {})
    with pytest.raises(TypeError):
        terrain2._find_mentions_generic(r, ["not", "a", "row"], "javascript")


def test_typescript_rows_are_the_javascript_row():
    assert languages.MENTION_CONFIG["typescript"] is languages.MENTION_CONFIG["javascript"]


def test_deep_tree_raises_recursion_error(mentions):
    depth = 100000
    src = "x = " + "(" * depth + "1" + ")" * depth + ";\n"
    with pytest.raises(RecursionError):
        mentions("javascript", src)
    with pytest.raises(RecursionError):
        mentions("python", src.rstrip(";\n"))
