import textwrap

import pytest

import terrain2 as t


def analyze(tmp_path, name, src):
    p = tmp_path / name
    p.write_text(textwrap.dedent(src), encoding="utf-8", newline="")
    return t.analyze_file(str(p))


PY_CLASS = """\
import os

class A:
    setup()
    x = 1

    def m(self, v):
        self.count = v
        total = 0
        total += v
        def inner():
            helper(v, 2)
        a().b()
        return os.path
"""


def test_python_facts_whole(tmp_path):
    rec = analyze(tmp_path, "a.py", PY_CLASS)
    assert rec["calls"] == [
        # a call in the class body outside every method belongs to the module
        {"caller": "<module>", "callee": "setup", "line": 4, "indent": 4},
        {"caller": "A#Class.m#Method.inner#Function", "callee": "helper", "line": 12, "indent": 12,
         "args": "v, 2"},
        {"caller": "A#Class.m#Method", "callee": "b", "line": 13, "indent": 8, "_recv_dropped": True},
        {"caller": "A#Class.m#Method", "callee": "a", "line": 13, "indent": 8},
    ]
    assert [list(c) for c in rec["calls"][:3]] == [
        ["caller", "callee", "line", "indent"], ["caller", "callee", "line", "indent", "args"],
        ["caller", "callee", "line", "indent", "_recv_dropped"]]
    assert rec["mentions"] == [{"name": "os.path", "kind": "attribute", "line": 14, "scope": "A#Class.m#Method"}]
    # the class-body binding goes to the class; the field write is owned by
    # the class and remembers the writing method's scope
    assert rec["_scope_defs"] == {
        "A#Class": {
            "x": [{"line": 5, "rhs": "1", "kind": "literal", "indent": 4}],
            "count": [{"line": 8, "rhs": "v", "kind": "name", "indent": 8, "scope": "A#Class.m#Method"}],
        },
        "A#Class.m#Method": {
            "total": [{"line": 9, "rhs": "0", "kind": "literal", "indent": 8},
                      {"line": 10, "rhs": "v", "kind": "name", "indent": 8, "aug": True}],
        },
    }
    assert list(rec["_scope_defs"]["A#Class"]["count"][0]) == ["line", "rhs", "kind", "indent", "scope"]
    # the bind-less field write is also a flow line of the method
    assert rec["_scope_flow"] == {"A#Class.m#Method": [
        {"line": 8, "text": "self.count = v", "indent": 8},
        {"line": 14, "text": "return os.path", "indent": 8},
    ]}


def test_field_write_outside_classes_is_owned_by_module(tmp_path):
    rec = analyze(tmp_path, "f.py", "def f(self):\n    self.k = 1\n")
    assert rec["_scope_defs"] == {
        "<module>": {"k": [{"line": 2, "rhs": "1", "kind": "literal", "indent": 4, "scope": "f#Function"}]}}


def flow_file(n):
    body = "".join(f"    if a{i}:\n        pass\n" for i in range(n))
    return "def f():\n" + body


@pytest.mark.parametrize("n,overflow", [(40, None), (41, 1), (100, 60)])
def test_flow_cap(tmp_path, n, overflow):
    rec = analyze(tmp_path, "c.py", flow_file(n))
    lines = rec["_scope_flow"]["f#Function"]
    kept = [{"line": 2 + 2 * i, "text": f"if a{i}:", "indent": 4} for i in range(min(n, 40))]
    if overflow is None:
        assert lines == kept
    else:
        assert lines == kept + [{"line": 2 + 2 * (n - 1), "text": f"... (+{overflow} more)"}]


def test_flow_same_line_keeps_assignment_first_and_sorts_by_line(tmp_path):
    src = "class C:\n    def m(self):\n        for i in x:\n            self.a = 1; return\n"
    rec = analyze(tmp_path, "s.py", src)
    assert rec["_scope_flow"]["C#Class.m#Method"] == [
        {"line": 3, "text": "for i in x:", "indent": 8},
        {"line": 4, "text": "self.a = 1", "indent": 12},
        {"line": 4, "text": "return", "indent": 12},
    ]


def test_definitions_are_not_capped(tmp_path):
    rec = analyze(tmp_path, "d.py", "".join(f"v = {i}\n" for i in range(500)))
    entries = rec["_scope_defs"]["<module>"]["v"]
    assert len(entries) == 500
    assert [e["rhs"] for e in entries] == [str(i) for i in range(500)]


PAD = " " * 160


def test_python_css_rules(tmp_path):
    src = ('A = """<style>.card { color: red; }\n'
           "a::before { content: 'x'; }</style>" + PAD + '"""\n'
           'B = """<style>.card { margin: 0; }</style>' + PAD + '"""\n'
           "def f():\n    pass\n")
    rec = analyze(tmp_path, "css.py", src)
    s = rec["structure"]
    assert [i["type"] for i in s] == ["Function", "CssRule", "CssRule", "CssRule"]
    assert s[1:] == [
        {"name": ".card", "qualified_name": "css::.card", "type": "CssRule", "start_line": 1, "end_line": 1,
         "children": []},
        {"name": "a::before", "qualified_name": "css::a:before", "type": "CssRule", "start_line": 2,
         "end_line": 2, "children": []},
        {"name": ".card", "qualified_name": "css::.card", "type": "CssRule", "start_line": 3, "end_line": 3,
         "children": []},
    ]
    defs = rec["_scope_defs"]
    assert defs["css::.card"] == {
        "color": [{"line": 1, "rhs": "red", "kind": "css", "indent": 0}],
        "margin": [{"line": 3, "rhs": "0", "kind": "css", "indent": 0}],
    }
    assert defs["css::a:before"] == {"content": [{"line": 2, "rhs": "'x'", "kind": "css", "indent": 0}]}


def test_css_only_for_python(tmp_path):
    src = "const A = `<style>.card { color: red; }</style>" + PAD + "`;\n"
    rec = analyze(tmp_path, "c.js", src)
    assert [i["type"] for i in rec["structure"]] == []
    assert not any(k.startswith("css::") for k in rec["_scope_defs"])


def test_js_class_facts(tmp_path):
    src = "class K {\n  constructor(v) {\n    this.v = v;\n    run(v);\n  }\n}\n"
    rec = analyze(tmp_path, "k.js", src)
    [call] = rec["calls"]
    assert call["caller"].startswith("K#Class.constructor#")
    assert list(rec["_scope_defs"]) == ["K#Class"]
    [entry] = rec["_scope_defs"]["K#Class"]["v"]
    assert entry["scope"] == call["caller"] and entry["line"] == 3


def test_field_write_in_folded_impl_is_owned_by_the_type(tmp_path):
    # the method sits under the struct but outside its span: the owner comes
    # from the scope key's prefix
    src = "struct S { x: i32 }\nimpl S {\n    fn set(&mut self) { self.x = 1; }\n}\n"
    rec = analyze(tmp_path, "r.rs", src)
    assert rec["_scope_defs"] == {"S#Struct": {"x": [
        {"line": 3, "rhs": "1", "kind": "literal", "indent": 4, "scope": "S#Struct.set#Method"}]}}


def test_nested_scopes_pick_the_innermost(tmp_path):
    src = """\
    def outer():
        a()
        class K:
            b()
            def m(self):
                c()
                def deep():
                    d()
                e()
        f()
    g()
    """
    rec = analyze(tmp_path, "n.py", src)
    assert [(c["callee"], c["caller"]) for c in rec["calls"]] == [
        ("a", "outer#Function"), ("b", "outer#Function"), ("c", "outer#Function.K#Class.m#Method"),
        ("d", "outer#Function.K#Class.m#Method.deep#Function"), ("e", "outer#Function.K#Class.m#Method"),
        ("f", "outer#Function"), ("g", "<module>")]


@pytest.mark.parametrize("name, src, scope, names, unpack", [
    ("u.py", "def f(rv):\n    rv, status, headers = rv\n    x = 1\n", "f#Function", ["rv", "status", "headers"],
     "rv, status, headers = rv"),
    ("u.js", "function f() {\n  const [a, b] = pair();\n  const x = 1;\n}\n", "f#Function", ["a", "b"],
     "[a, b] = pair()"),
    ("u.go", "package p\nfunc f() {\n\ta, b := two()\n\tx := 1\n}\n", "f#Function", ["a", "b"], "a, b := two()"),
])
def test_an_unpacking_keeps_its_statement_on_every_name_it_binds(tmp_path, name, src, scope, names, unpack):
    defs = analyze(tmp_path, name, src)["_scope_defs"][scope]
    for n in names:
        assert [e["unpack"] for e in defs[n]] == [unpack]
        assert list(defs[n][0])[-1] == "unpack"
    assert "unpack" not in defs["x"][0]
