import pytest

import terrain2


def rec(src, at, callee, **extra):
    """The record of a call starting at the first occurrence of `at`."""
    b = src.encode()
    start = b.index(at.encode())
    r = {"callee_path": callee, "start_byte": start, "line": b[:start].count(b"\n") + 1}
    r.update(extra)
    return r


def as_items(records):
    return [list(r.items()) for r in records]


@pytest.fixture
def check(root):
    """check(lang, src, expected): the call records of src are expected, key order included."""
    def run(lang, src, expected):
        got = terrain2.find_calls(root(lang, src), lang)
        assert as_items(got) == as_items(expected)
    return run


CASES = [
    # (language, source, [(at, callee, extra keys)])
    ("python", "self.cache.get(key, default=None)", [("self", "self.cache.get", {"args": "key, default=None"})]),
    ("python", "run(*args, **opts)", [("run", "run", {"args": "*args, **opts"})]),
    ("python", "f(g(x))", [("f", "f", {"args": "g(x)"}), ("g", "g", {"args": "x"})]),
    ("python", "f(g(h()))", [("f", "f", {"args": "g(h())"}), ("g", "g", {"args": "h()"}), ("h", "h", {})]),
    ("python", "super().run()", [("super", "run", {"_recv_dropped": True}), ("super", "super", {})]),
    ("python", "f()", [("f", "f", {})]),
    ("python", "(lambda: g())(y())", [("g", "g", {}), ("y", "y", {})]),
    ("javascript", "a().b()", [("a", "b", {"_recv_dropped": True}), ("a", "a", {})]),
    ("javascript", "obj.items[0].run()", [("obj", "obj.items.run", {})]),
    ("javascript", "a[i].b()", [("a", "a.b", {})]),
    ("javascript", "(f || g)(x)", []),
    ("javascript", "f(a, /* note */ c)", [("f", "f", {"args": "a, c"})]),
    ("javascript", "f(...rest, {key: value})", [("f", "f", {"args": "...rest, {key: value}"})]),
    ("javascript", "new Foo(a)", [("new", "Foo", {"args": "a"})]),
    ("typescript", "a.b!.c()", [("a", "a.b.c", {})]),
    ("ruby", 'user.name = "x"', [("user", "user.name=", {})]),
    ("ruby", "obj.name += v", [("obj", "obj.name", {})]),
    ("ruby", "x = 1\nx.y.z", [("x.y", "z", {"_recv_dropped": True}), ("x.y", "x.y", {})]),
    ("ruby", "def m\n  super\nend", [("super", "super", {})]),
    ("ruby", "def m\n  super(1)\nend", [("super", "super", {"args": "1"})]),
    ("rust", 'fn m() { println!("{}", x); }', [("println", "println", {})]),
    ("go", "package p\nfunc m() { fmt.Println(x) }", [("fmt", "fmt.Println", {"args": "x"})]),
    ("c", "void m() { p->handler(x); Widget w; }", [("p->", "p.handler", {"args": "x"})]),
    ("cpp", "void m() { ns::make(x); }", [("ns", "ns.make", {"args": "x"})]),
    ("cpp", "void m() { new Foo(a); }", [("new", "Foo", {"args": "a"})]),
    ("cpp", "class A { A() : count_(0) {} int count_; };", [("count_(", "count_", {"args": "0"})]),
    ("java", "class A { void m() { new ArrayList<String>(); } }", [("new", "ArrayList", {})]),
    ("java", "class A { void m() { new Runnable() { public void run() { go(); } }; } }",
     [("new", "Runnable", {}), ("go", "go", {})]),
    ("java", "class A { void m() { a.b().c(); } }", [("a.b", "a.b.c", {}), ("a.b", "a.b", {})]),
    ("java", "class A extends B { A(int x) { super(x); } }", [("super(", "super", {"args": "x"})]),
    ("csharp", "class A : B { A(int x) : base(x) { } }", [(": base", "base", {"args": "x"})]),
    ("csharp", "class A { void M() { a.B().C(); } }", [("a.B", "a.B.C", {}), ("a.B", "a.B", {})]),
]


@pytest.mark.parametrize("lang,src,expected", CASES, ids=[f"{c[0]}:{c[1][:30]}" for c in CASES])
def test_call_records(lang, src, expected, check):
    check(lang, src, [rec(src, at, callee, **extra) for at, callee, extra in expected])


@pytest.mark.parametrize("lang,src,expected", [
    # A subscripted receiver is a computed value: the path keeps the names
    # after it and the call is marked, like a call receiver.
    ("python", "self.handlers[k].run()", [("self", "run", {"_recv_dropped": True})]),
    ("python", "handlers[k](x)", []),
    ("go", "package p\nfunc m() { h[k].Run() }", [("h[", "Run", {"_recv_dropped": True})]),
    ("rust", "fn m() { h[k].run(); }", [("h[", "run", {"_recv_dropped": True})]),
    ("java", "class A { void m() { arr[i].run(); } }", [("arr", "run", {"_recv_dropped": True})]),
    ("csharp", "class A { void M() { arr[i].Run(); } }", [("arr", "Run", {"_recv_dropped": True})]),
    ("ruby", "handlers[k].run", [("handlers", "run", {"_recv_dropped": True})]),
    # Names after the subscript stay, as after a call receiver.
    ("python", "self.items[0].conn.close()", [("self", "conn.close", {"_recv_dropped": True})]),
])
def test_subscripted_receiver_is_dropped(lang, src, expected, check):
    check(lang, src, [rec(src, at, callee, **extra) for at, callee, extra in expected])


def test_cpp_declarations(check):
    src = ("void m() {\n Widget w;\n Widget w2(1, 2);\n Widget w3{a};\n Widget w4 = {1};\n int n;\n"
           " int n2(3);\n Widget* p;\n std::string s;\n ns::Widget w5(1);\n Widget w6 = make();\n"
           " Widget a1(1), b1(2);\n}")
    check("cpp", src, [rec(src, "Widget w;", "Widget"), rec(src, "Widget w2", "Widget"),
                       rec(src, "Widget w3", "Widget"), rec(src, "Widget w4", "Widget"),
                       rec(src, "make", "make"), rec(src, "Widget a1", "Widget")])
    # Declarations only construct in C++.
    check("c", "void m() { Widget w; }", [])


def test_cpp_default_ctor(root):
    def decl(src):
        return root("cpp", src).named_children[0]
    assert terrain2._cpp_default_ctor(decl("Widget w;")) is True
    for src in ("int n;", "Widget* p;", "std::string s;", "Widget w(1);", "Widget w = x;", "Widget<int> w;"):
        assert terrain2._cpp_default_ctor(decl(src)) is False, src
    # The node's own type is not tested.
    assert terrain2._cpp_default_ctor(root("cpp", "int x;")) is False


def test_pre_order_and_positions(check):
    src = "def f():\n    a(b(c()), d())\n    e()\n"
    check("python", src, [rec(src, "a(", "a", args="b(c()), d()"), rec(src, "b(", "b", args="c()"),
                          rec(src, "c(", "c"), rec(src, "d(", "d"), rec(src, "e(", "e")])


def test_languages_without_call_types(root):
    r = root("python", "f(x)")
    assert terrain2.find_calls(r, "css") == []
    assert terrain2.find_calls(r, "") == []


def test_invalid_utf8_in_args(root):
    [r] = terrain2.find_calls(root("python", b"fo(\"\xfe\xff\")"), "python")
    assert r == {"callee_path": "fo", "start_byte": 0, "line": 1, "args": '"\ufffd\ufffd"'}


def test_argument_text_collapses_white_space(check):
    src = "f(\n    a +\n        b,\n    c)"
    check("python", src, [rec(src, "f", "f", args="a + b, c")])


def test_argument_caps(root):
    a59, a60, a61 = "a" * 59, "b" * 60, "c" * 61
    for arg, want in [(a59, a59), (a60, a60), (a61, "c" * 59 + "…")]:
        [r] = terrain2.find_calls(root("python", f"f({arg})"), "python")
        assert r["args"] == want
        assert len(r["args"]) <= 60
    # Three arguments cut to 60 each join to 184 characters: 119 kept plus the mark.
    [r] = terrain2.find_calls(root("python", f"f({a61}, {a61}, {a61})"), "python")
    cut = "c" * 59 + "…"
    assert r["args"] == (", ".join([cut] * 3))[:119] + "…"
    assert len(r["args"]) == 120
    # A joined text of exactly 120 stays whole.
    [r] = terrain2.find_calls(root("python", f"f({'x' * 40}, {'y' * 38}, {'z' * 38})"), "python")
    assert r["args"] == f"{'x' * 40}, {'y' * 38}, {'z' * 38}" and len(r["args"]) == 120
    # Caps count characters, not bytes.
    [r] = terrain2.find_calls(root("python", "f('" + "é" * 58 + "')"), "python")
    assert r["args"] == "'" + "é" * 58 + "'"


def test_call_args_text(root):
    r = root("python", "f(a, b)\ng()\n")
    f_call, g_call = [s.named_children[0] for s in r.named_children]
    assert terrain2.call_args_text(f_call) == "a, b"
    assert terrain2.call_args_text(g_call) is None
    # A node without an argument container has no text.
    assert terrain2.call_args_text(r) is None
    # Rust macro token trees are not argument containers.
    mac = root("rust", 'fn m() { println!("{}", x); }')
    node = mac.named_children[0].child_by_field_name("body").named_children[0].named_children[0]
    assert node.type == "macro_invocation"
    assert terrain2.call_args_text(node) is None


def test_collect_identifier_nodes(root):
    src = "a().b.c(x)"
    r = root("javascript", src)
    call = r.named_children[0].named_children[0]
    dropped = []
    nodes = terrain2.collect_identifier_nodes(call, dropped_out=dropped)
    assert [n.text for n in nodes] == [b"b", b"c"]
    assert all(isinstance(n, type(r)) for n in nodes)
    assert dropped == ["call_expression"]
    # Without a list nothing is noted; the root itself is exempt from the
    # opaque test unless told otherwise.
    assert [n.text for n in terrain2.collect_identifier_nodes(call)] == [b"b", b"c"]
    assert terrain2.collect_identifier_nodes(call, _root=False, dropped_out=dropped) == []
    assert dropped == ["call_expression", "call_expression"]
    # An opaque subtree after the first name leaves no trace.
    java = root("java", "class A { void m() { a.b(c()).d(); } }")
    out = []
    inv = java.named_children[0].child_by_field_name("body").named_children[0] \
        .child_by_field_name("body").named_children[0].named_children[0]
    assert inv.type == "method_invocation"
    assert [n.text for n in terrain2.collect_identifier_nodes(inv, dropped_out=out)] == [b"a", b"b", b"d"]
    assert out == []


def test_syntax_errors_are_walked(root):
    src = "x = (\ng(y)\n"
    tree = root("python", src)
    assert tree.has_error
    assert [r["callee_path"] for r in terrain2.find_calls(tree, "python")] == ["g"]


def test_deep_trees_raise_recursion_error(root):
    depth = 30000
    r = root("python", "x = " + "(" * depth + ")" * depth)
    for walk in (lambda: terrain2.find_calls(r, "python"), lambda: terrain2.find_flow_statements(r),
                 lambda: terrain2.find_embedded_css(r, "")):
        with pytest.raises(RecursionError):
            walk()
    with pytest.raises(RecursionError):
        terrain2._extract_css_rules("a { " * depth + "}" * depth, 0)
