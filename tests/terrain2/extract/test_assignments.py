import pytest

import terrain2


def bind(name, rhs, kind, aug=False):
    b = {"name": name, "rhs": rhs, "kind": kind}
    if aug:
        b["aug"] = True
    return b


def rec(src, at, text, binds, field=None, nth=0):
    """A record whose node starts at the nth occurrence of `at` in src."""
    data = src.encode()
    start = -1
    for _ in range(nth + 1):
        start = data.index(at.encode(), start + 1)
    r = {"start_byte": start, "line": data[:start].count(b"\n") + 1, "text": text, "binds": binds}
    if field is not None:
        r["field"] = field
    return r


@pytest.fixture
def first_assignment(root, first_of):
    """first_assignment(lang, src): the first node of src whose type is an assignment type."""
    return lambda lang, src: first_of(root(lang, src), terrain2.ASSIGNMENT_NODE_TYPES)


GO_SERVER = "package p\nfunc (s *Server) Reset() { s.count = 0 }\n"
GO_SRV = "package p\nfunc (srv *Server) Reset() { s.count = 0 }\n"
GO_PLAIN = "package p\nfunc Reset() { s.count = 0 }\n"

CASES = [
    ("python", "a, b = f(), g()\n", [("a, b", "a, b = f(), g()", [bind("a", "f(), g()", "expr"), bind("b", "f(), g()", "expr")])]),
    ("python", "x += 1\n", [("x", "x += 1", [bind("x", "1", "literal", aug=True)])]),
    ("python", "x: int\n", []),
    ("python", "handler = lambda e: e\n", []),
    ("python", "self.count = 0\n", [("self", "self.count = 0", [], bind("count", "0", "literal"))]),
    ("python", "cls.count = 0\n", [("cls", "cls.count = 0", [], bind("count", "0", "literal"))]),
    ("python", "obj.count = 0\n", [("obj", "obj.count = 0", [])]),
    ("python", "a[i] = 1\n", [("a[i]", "a[i] = 1", [])]),
    ("python", "self.total = compute()\n",
     [("self", "self.total = compute()", [], bind("total", "compute()", "call"))]),
    ("python", "x = (y := f())\n",
     [("x", "x = (y := f())", [bind("x", "(y := f())", "expr")]), ("y :=", "y := f()", [bind("y", "f()", "call")])]),
    ("python", "a = b = 1\n", [("a", "a = b = 1", [bind("a", "b = 1", "expr")]), ("b =", "b = 1", [bind("b", "1", "literal")])]),
    ("python", "x = [1,\n    2]\n", [("x", "x = [1, 2]", [bind("x", "[1, 2]", "literal")])]),
    ("python", "f = lambda: (n := 0)\n", [("n :=", "n := 0", [bind("n", "0", "literal")])]),
    ("javascript", "let n;\n", [("n", "n", [bind("n", "", "unknown")])]),
    ("javascript", "i++;\n", [("i", "i++", [bind("i", "", "unknown", aug=True)])]),
    ("javascript", "this.total += x;\n", [("this", "this.total += x", [], bind("total", "x", "name", aug=True))]),
    ("javascript", "a = b = 1;\n", [("a", "a = b = 1", [bind("a", "b = 1", "expr")]), ("b =", "b = 1", [bind("b", "1", "literal")])]),
    ("javascript", "const h = () => 1;\n", []),
    ("java", "class A { void f() { x += 2; x = 1; } }\n",
     [("x +=", "x += 2", [bind("x", "2", "literal", aug=True)]), ("x = 1", "x = 1", [bind("x", "1", "literal")])]),
    ("c", "void f(void) { x += 1; i++; }\n",
     [("x", "x += 1", [bind("x", "1", "literal", aug=True)]), ("i++", "i++", [bind("i", "", "unknown", aug=True)])]),
    ("cpp", "void f() { Widget w(3, 4); }\n", [("w(", "w(3, 4)", [bind("w", "Widget(3, 4)", "call")])]),
    ("cpp", "void f() { Widget w{3}; }\n", [("w{", "w{3}", [bind("w", "Widget(3)", "call")])]),
    ("cpp", "void f() { Widget w = {1, 2}; }\n", [("w =", "w = {1, 2}", [bind("w", "Widget(1, 2)", "call")])]),
    ("cpp", "void f() { Widget w; }\n", [("Widget w", "Widget w;", [bind("w", "Widget()", "call")])]),
    ("cpp", "void f() { ns::T q(1); }\n", [("q(", "q(1)", [bind("q", "(1)", "expr")])]),
    ("cpp", "void f() { int n(3); }\n", [("n(", "n(3)", [bind("n", "(3)", "expr")])]),
    ("cpp", "void f() { Widget w{make()}; }\n", [("w{", "w{make()}", [bind("w", "Widget(make)", "call")])]),
    ("cpp", "void f() { T v((f(x))); }\n", [("v(", "v((f(x)))", [bind("v", "T(f(x)", "call")])]),
    ("cpp", "void f() { T e{}; }\n", [("e{", "e{}", [bind("e", "T()", "call")])]),
    # The default-construction form is asked of every node, a parameter included.
    ("cpp", "void f(Widget p) {}\n", [("Widget p", "Widget p", [bind("p", "Widget()", "call")])]),
    ("go", "package p\nfunc f() { x := f() }\n", [("x :=", "x := f()", [bind("x", "f()", "call")])]),
    ("go", "package p\nvar x int\n", [("x int", "x int", [bind("x", "int", "expr")])]),
    ("go", "package p\nfunc f() { f := func() {} }\n", [("f :=", "f := func() {}", [bind("f", "func() {}", "expr")])]),
    ("go", "package p\nfunc f() { n += 1 }\n", [("n +=", "n += 1", [bind("n", "1", "literal")])]),
    ("go", GO_SERVER, [("s.count", "s.count = 0", [], bind("count", "0", "literal"))]),
    ("go", GO_SRV, [("s.count", "s.count = 0", [])]),
    ("go", GO_PLAIN, [("s.count", "s.count = 0", [])]),
    ("ruby", "@name = n\n", [("@name", "@name = n", [], bind("name", "n", "name"))]),
    ("rust", "fn f() { let v = load()?; }\n", [("let", "let v = load()?;", [bind("v", "load()?", "call")])]),
    ("typescript", "const el = find(id) as Panel;\n",
     [("el", "el = find(id) as Panel", [bind("el", "find(id) as Panel", "call")])]),
]


@pytest.mark.parametrize("lang,src,expected", CASES, ids=[f"{c[0]}:{c[1].strip()[:40]}" for c in CASES])
def test_find_assignments(lang, src, expected, root, same):
    want = []
    for item in expected:
        at, text, binds = item[0], item[1], item[2]
        want.append(rec(src, at, text, binds, item[3] if len(item) > 3 else None))
    same(terrain2.find_assignments(root(lang, src), lang), want)


def test_annotation_alone_binds_nothing_but_with_a_value_it_does(root, same, first_assignment):
    src = "x: int\ny: int = 5\nclass C:\n    z: Config\n"
    same(terrain2.find_assignments(root("python", src), "python"),
         [rec(src, "y:", "y: int = 5", [bind("y", "5", "literal")])])
    # The pair helper still offers the annotation as the value.
    target, value = terrain2._assign_parts(first_assignment("python", "x: int\n"))
    assert (target.text, value.type) == (b"x", "type")


MATCH = """match p:
    case [first, *rest]:
        pass
    case Color.RED:
        pass
    case [x, y] | [y, x]:
        pass
    case _:
        pass
    case Point(a, b) as whole:
        pass
    case {"k": v, **others}:
        pass
"""


def test_match_case_records(root, same):
    same(terrain2.find_assignments(root("python", MATCH), "python"), [
        rec(MATCH, "case [first", "case [first, *rest]: pass",
            [bind("first", "", "unknown"), bind("rest", "", "unknown")]),
        rec(MATCH, "case [x", "case [x, y] | [y, x]: pass", [bind("x", "", "unknown"), bind("y", "", "unknown")]),
        rec(MATCH, "case Point", "case Point(a, b) as whole: pass",
            [bind("a", "", "unknown"), bind("b", "", "unknown"), bind("whole", "", "unknown")]),
        rec(MATCH, "case {", 'case {"k": v, **others}: pass', [bind("v", "", "unknown"), bind("others", "", "unknown")]),
    ])


def test_match_case_capture_names_keeps_repeats(root, first_of):
    clause = first_of(root("python", MATCH), {"union_pattern"})
    assert terrain2._match_case_capture_names(clause) == ["x", "y", "y", "x"]
    assert terrain2._match_case_capture_names(None) == []


@pytest.mark.parametrize("n,kind", [(99, "literal"), (100, "literal"), (101, "literal")])
def test_caps(n, kind, root, same):
    # text and rhs both cap at 100 characters plus "..."; exactly 100 stays whole
    value = "'" + "a" * (n - 2) + "'"
    src = f"v = {value}\n"
    text = f"v = {value}"
    cap = lambda s: s if len(s) <= 100 else s[:100] + "..."  # noqa: E731
    same(terrain2.find_assignments(root("python", src), "python"),
         [rec(src, "v", cap(text), [bind("v", cap(value), kind)])])


def test_long_cpp_default_construction_text_is_not_capped(root, same):
    src = "void f() { " + "A" * 120 + " w; }\n"
    out = terrain2.find_assignments(root("cpp", src), "cpp")
    same(out, [rec(src, "AAA", "A" * 120 + " w;", [bind("w", "A" * 120 + "()", "call")])])


def test_empty_tree_and_subtree_root(root, same, first_of):
    assert terrain2.find_assignments(root("python", ""), "python") == []
    src = "a = 1\ndef f():\n    b = 2\n"
    fn = first_of(root("python", src), {"function_definition"})
    same(terrain2.find_assignments(fn, "python"), [rec(src, "b", "b = 2", [bind("b", "2", "literal")])])


TARGETS = [
    ("python", "a, *rest = xs", ["a", "rest"]),
    ("python", "(a, b), c = t", ["a", "b", "c"]),
    ("python", "self.x = 1", []),
    ("python", "a[i] = 1", []),
    ("python", "a, a = 1, 2", ["a", "a"]),
    ("javascript", "const {a, b: c, ...others} = o;", ["a", "c", "others"]),
    ("javascript", "const [x, , y = 2] = arr;", ["x", "y"]),
    ("c", "int *p = q;", ["p"]),
    ("c", "int a[3] = {0};", ["a"]),
    ("c", "int (*fp)(int) = f;", ["fp"]),
    ("cpp", "int &r = x;", ["r"]),
    ("cpp", "auto [k, v] = pair;", ["k", "v"]),
    ("go", "package p\nfunc f() { a, b := f() }", ["a", "b"]),
    ("ruby", "FOO = 1", ["FOO"]),
    ("ruby", "@@count = 1", ["@@count"]),
    ("ruby", "$g = 1", ["$g"]),
    ("ruby", "@x = 1", []),
]


@pytest.mark.parametrize("lang,src,names", TARGETS)
def test_simple_target_names(lang, src, names, first_assignment):
    target, _ = terrain2._assign_parts(first_assignment(lang, src))
    assert terrain2._simple_target_names(target) == names


def test_simple_target_names_of_none():
    assert terrain2._simple_target_names(None) == []


def test_assign_parts_shapes(first_assignment):
    # the one other named child of a declaration without a value field is the value
    target, value = terrain2._assign_parts(first_assignment("go", "package p\nvar x int\n"))
    assert (target.text, value.text) == (b"x", b"int")
    # an increment has a target and no value
    target, value = terrain2._assign_parts(first_assignment("javascript", "i++;"))
    assert (target.text, value) == (b"i", None)


def test_rhs_unwrap_and_kind(first_assignment):
    def value_of(n_as):
        src = "const v = f()" + " as T" * n_as + ";"
        return terrain2._assign_parts(first_assignment("typescript", src))[1]

    assert terrain2._rhs_kind(value_of(8)) == "call"
    # after eight steps the walk stops on a wrapper, which has no kind of its own
    assert terrain2._rhs_kind(value_of(9)) == "expr"
    assert terrain2._rhs_unwrap(value_of(9)).type == "as_expression"
    assert terrain2._rhs_unwrap(value_of(1)).type == "call_expression"
    assert terrain2._rhs_unwrap(None) is None
    assert terrain2._rhs_kind(None) == "unknown"
    go_list = terrain2._assign_parts(first_assignment("go", "package p\nfunc f() { a, b := 1, 2 }"))[1]
    assert terrain2._rhs_unwrap(go_list) == go_list
    assert terrain2._rhs_kind(go_list) == "expr"


def test_receiver_type_name(root):
    src = ("package p\nfunc (s Server) A() {}\nfunc (s *Server) B() {}\nfunc (s *List[T]) C() {}\n"
           "func (Server) D() {}\n")
    r = root("go", src)
    recvs = [c.child_by_field_name("receiver") for c in r.named_children if c.type == "method_declaration"]
    assert [terrain2._receiver_type_name(r) for r in recvs] == [
        ("Server", "s"), ("Server", "s"), ("List", "s"), ("Server", None)]
    assert terrain2._receiver_type_name(None) == (None, None)


def test_self_field_write(first_assignment):
    target = lambda lang, src: terrain2._assign_parts(first_assignment(lang, src))[0]  # noqa: E731
    assert terrain2._self_field_write(target("python", "cls.n = 1"), "python", None) == "n"
    assert terrain2._self_field_write(target("python", "other.n = 1"), "python", None) is None
    assert terrain2._self_field_write(target("c", "void f(void) { this.n = 1; }"), "c", None) is None
    go = target("go", GO_SERVER)
    assert terrain2._self_field_write(go, "go", "s") == "count"
    assert terrain2._self_field_write(go, "go", "srv") is None
    assert terrain2._self_field_write(go, "go", None) is None
    assert terrain2._self_field_write(target("ruby", "@n = 1"), "ruby", None) == "n"
    assert terrain2._self_field_write(None, "python", None) is None


def test_bad_arguments():
    with pytest.raises(TypeError):
        terrain2.find_assignments(None, "python")
    with pytest.raises(TypeError):
        terrain2._simple_target_names("x")


def test_deep_tree_raises_recursion_error(root):
    depth = 100000
    src = "x = " + "(" * depth + "1" + ")" * depth + "\n"
    with pytest.raises(RecursionError):
        terrain2.find_assignments(root("python", src), "python")
