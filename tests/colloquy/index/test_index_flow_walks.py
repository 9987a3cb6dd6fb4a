"""The steps of the backward walk: names, fields and expressions, over
hand-built maps."""
import pytest

from flow_maps import build, d, fn, item, site

NOT_PROVABLE = "origin not statically provable past this"
UNKNOWN = "not a local/param/module def/import here"
F = "m.py::f#Function"


def rec(kind, detail, via, note=None):
    out = {"kind": kind, "detail": detail}
    if note is not None:
        out["note"] = note
    out["via"] = via
    return out


def unknown(name, via):
    return rec("unknown_name", name, via, UNKNOWN)


# --- names -------------------------------------------------------------------------

@pytest.fixture(scope="module")
def locals_ix():
    return build({"m.py": [fn("f", 1, params=[]), fn("main", 30, params=[])]}, defs={
        F: {"v": [d(5, "1", "literal"), d(12, "2", "literal")],
            "late": [d(10, "'x'", "literal")],
            "x": [d(5, "0", "literal"), d(10, "x + 1", "expr")],
            "r": [d(4, "rows[0]", "subscript")], "o": [d(4, "cfg.path", "attribute")],
            "u": [d(4, "", "unknown")]},
        "m.py::main#Function": {"count": [d(3, "0", "literal")]}})


@pytest.mark.parametrize("name, line, want", [
    ("v", 9, rec("literal", "1", ["v@f#Function <- 1 (line 5)"])),
    ("v", 20, rec("literal", "2", ["v@f#Function <- 2 (line 12)"])),
    ("late", 5, rec("literal", "'x'", ["late@f#Function <- 'x' (line 10)"])),
    ("x", 20, rec("cycle", "x", ["x@f#Function <- x + 1 (line 10)", "x + 1"])),
    ("r", 9, rec("subscript", "rows[0]", ["r@f#Function <- rows[0] (line 4)"], NOT_PROVABLE)),
    ("o", 9, rec("attribute", "cfg.path", ["o@f#Function <- cfg.path (line 4)"], NOT_PROVABLE)),
    ("u", 9, rec("expr", "", ["u@f#Function <-  (line 4)"])),
])
def test_the_reaching_local_binding(locals_ix, name, line, want):
    assert locals_ix._origins_of_name(name, F, line, 6, set(), []) == [want]


def test_a_literal_binding_extends_the_given_chain_and_leaves_it(locals_ix, same):
    via, seen = ["start"], {("other", "y")}
    same(locals_ix._origins_of_name("count", "m.py::main#Function", 9, 6, seen, via),
         [rec("literal", "0", ["start", "count@main#Function <- 0 (line 3)"])])
    assert via == ["start"] and seen == {("other", "y")}


@pytest.mark.parametrize("key", [(F, "v"), (None, "v")])
def test_a_seen_name_is_a_cycle_with_the_given_chain(locals_ix, key):
    got = locals_ix._origins_of_name("v", key[0], 9, 6, {key}, ["a"])
    assert got == [rec("cycle", "v", ["a"])]


def test_seen_members_of_other_shapes_match_nothing(locals_ix):
    odd = {(), ("field",), (F, "v", "x"), ("field", F, 5), (F, 5), 5, "v", frozenset({F, "v"})}
    assert locals_ix._origins_of_name("v", F, 9, 6, odd, ["a"]) == locals_ix._origins_of_name("v", F, 9, 6, set(), ["a"])


def test_a_null_scope_reaches_nothing(locals_ix):
    assert locals_ix._origins_of_name("v", None, 9, 6, set(), []) == [unknown("v", [])]
    assert locals_ix._origins_of_name("f", None, 9, 6, set(), []) == [unknown("f", [])]


def callers_map(n_callers=1, sites=(("1", 5),), params=("self", "a")):
    """A method C.m(params) called by n functions, each with the given (args, line) sites."""
    method = item("Method", "C#Class.m#Method", 2, params=list(params))
    callers = [fn(f"c{i}", 10 + i, params=[]) for i in range(n_callers)]
    edges = [(f"m.py::c{i}#Function", "m.py::C#Class.m#Method", [site(ln, a) for a, ln in sites])
             for i in range(n_callers)]
    return build({"m.py": [item("Class", "C#Class", 1, children=[method])] + callers}, edges=edges)


M = "m.py::C#Class.m#Method"


def test_parameters_of_a_scope_without_callers_enter_from_outside():
    ix = build({"m.py": [fn("f", 1, params=["timeout=30", "*args", "**kw"])]})
    for name in ("timeout", "args", "kw"):
        assert ix._origins_of_name(name, "m.py::f#Function", 5, 6, set(), ["s"]) == [
            rec("entry_param", f"param {name} of m.py::f#Function", ["s"],
                "no proven callers -- enters from outside the static graph")]


@pytest.mark.parametrize("n_callers, kind", [(0, "entry_param"), (1, "dynamic")])
def test_self_is_never_bound(n_callers, kind):
    ix = callers_map(n_callers, sites=(("1", 5),))
    assert [r["kind"] for r in ix._origins_of_name("self", M, 5, 6, set(), [])] == [kind]


def test_a_spread_argument_binds_nothing():
    ix = callers_map(1, sites=(("*rest", 5),))
    assert ix._origins_of_name("a", M, 5, 6, set(), ["s"]) == [
        rec("dynamic", "param a", ["s"], "callers exist but no site binds it statically")]


def test_six_callers_and_three_sites_each_are_read():
    ix = callers_map(7, sites=tuple((str(k), 50 + k) for k in range(4)))
    got = ix._origins_of_name("a", M, 5, 6, set(), [])
    assert [(r["detail"], r["via"][-1]) for r in got] == [
        (str(k), f"param a <- {k} @ c{i}#Function:{50 + k}") for i in range(6) for k in range(3)]


@pytest.fixture(scope="module")
def module_ix():
    return build({"m.py": [fn("f", 1, params=[]), item("Class", "K#Class", 40,
                                                          children=[item("Method", "K#Class.run#Method", 41)]),
                           fn("run", 60)],
                  "pkg/util.py": [fn("load", 1)]},
                 defs={"m.py::<module>": {"MAX": [d(1, "10", "literal")], "C": [d(2, "make()", "call")],
                                          "D": [d(3, "1", "literal"), d(4, "2", "literal")]}},
                 imports={"m.py": [("import json", []), ("import loader", []), ("import load_all", []),
                                   ("from .util import load", ["pkg/util.py"]), ("import os.path", [])]})


@pytest.mark.parametrize("name, want", [
    ("MAX", rec("constant", "m.py::MAX = 10", ["s", "MAX <- module def m.py::MAX = 10 (line 1)"])),
    ("D", rec("constant", "m.py::D = 2", ["s", "D <- module def m.py::D = 2 (line 4)"])),
    ("C", rec("external_return", "return of make(...)", ["s", "C <- module def m.py::C = make() (line 2)"])),
    ("json", rec("external_import", "import json", ["s"])),
    ("load", rec("import", "load <- pkg/util.py::load", ["s", "imported: from .util import load"])),
    ("os", rec("external_import", "import os.path", ["s"])),
    ("path", rec("external_import", "import os.path", ["s"])),
    ("run", rec("symbol", "m.py::run#Function", ["s"])),
    ("K", rec("symbol", "m.py::K#Class", ["s"])),
    ("loa", unknown("loa", ["s"])),
])
def test_module_bindings_imports_and_symbols(module_ix, name, want):
    assert module_ix._origins_of_name(name, F, 5, 6, set(), ["s"]) == [want]


def test_an_import_is_matched_as_a_whole_word():
    ix = build({"m.py": [fn("f", 1)]}, imports={"m.py": [("import loader, load_all", []),
                                                        ("import load.tools", [])]})
    assert ix._origins_of_name("load", F, 5, 6, set(), []) == [rec("external_import", "import load.tools", [])]


def test_a_method_of_the_same_name_is_no_symbol_of_the_file():
    ix = build({"m.py": [fn("f", 1), item("Class", "K#Class", 40, children=[item("Method", "K#Class.go#Method", 41)])]})
    assert ix._origins_of_name("go", F, 5, 6, set(), []) == [unknown("go", [])]


def test_a_csharp_named_argument_binds_in_a_deeper_hop():
    t = item("Method", "C#Class.T#Method", 2, params=["x"])
    g = item("Method", "C#Class.G#Method", 5, params=["a", "count"])
    h = item("Method", "C#Class.H#Method", 9, params=[])
    ix = build({"w.cs": [item("Class", "C#Class", 1, children=[t, g, h])]}, languages={"w.cs": "csharp"},
               edges=[("w.cs::C#Class.G#Method", "w.cs::C#Class.T#Method", [site(6, "count")]),
                      ("w.cs::C#Class.H#Method", "w.cs::C#Class.G#Method", [site(10, "count: 7")])])
    got = ix.backflow("w.cs::C#Class.T#Method")["origins"]["x"]
    assert got == [rec("literal", "7", ["G(count)", "param count <- 7 @ C#Class.H#Method:10"])]


# --- fields ------------------------------------------------------------------------

W = "m.py::W#Class"


def field_map(writes, methods=("set", "use", "init")):
    children = [item("Method", f"W#Class.{m}#Method", 10 * (k + 1), params=["self", "v"]) for k, m in
                enumerate(methods)]
    return build({"m.py": [item("Class", "W#Class", 1, children=children)]}, defs={W: writes})


def writers_tag(n):
    return f" (one of {n} writers)"


def test_a_field_without_writes():
    ix = field_map({})
    assert ix._origins_of_field(W, "x", 6, set(), ["s"]) == [
        rec("field_unknown", W + "::x", ["s"], "no recorded write to this field")]


def test_one_write_has_no_tag():
    ix = field_map({"x": [d(7, "5", "literal", "W#Class.init#Method")]})
    assert ix._origins_of_field(W, "x", 6, set(), []) == [rec("literal", "5", ["x@W#Class <- 5 (line 7)"])]


def test_two_writes_are_walked_each_in_its_writers_scope():
    ix = field_map({"x": [d(7, "5", "literal", "W#Class.init#Method"), d(12, "v", "name", "W#Class.set#Method")]})
    assert ix._origins_of_field(W, "x", 6, set(), []) == [
        rec("literal", "5", ["x@W#Class <- 5 (line 7)" + writers_tag(2)]),
        rec("entry_param", "param v of m.py::W#Class.set#Method", ["x@W#Class <- v (line 12)" + writers_tag(2)],
            "no proven callers -- enters from outside the static graph")]


def test_ten_writes_walk_eight_and_count_ten():
    ix = field_map({"x": [d(k, str(k), "literal", "W#Class.init#Method") for k in range(10)]})
    got = ix._origins_of_field(W, "x", 6, set(), [])
    assert [r["detail"] for r in got] == [str(k) for k in range(8)]
    assert all(r["via"][0].endswith(writers_tag(10)) for r in got)


def test_a_write_without_scope_is_walked_in_the_container():
    ix = field_map({"cache": [d(3, "seed", "name")], "seed": [d(2, "{}", "literal")]})
    assert ix._origins_of_field(W, "cache", 6, set(), []) == [
        rec("literal", "{}", ["cache@W#Class <- seed (line 3)", "seed@W#Class <- {} (line 2)"])]


@pytest.mark.parametrize("rhs, kind", [("self.rows[0]", "subscript"), ("self.b", "attribute")])
def test_field_walls(rhs, kind):
    ix = field_map({"a": [d(7, rhs, kind, "W#Class.init#Method")]})
    assert ix._origins_of_field(W, "a", 6, set(), []) == [
        rec(kind, rhs, [f"a@W#Class <- {rhs} (line 7)"], NOT_PROVABLE)]


def test_a_field_fed_back_into_itself_is_a_cycle():
    ix = build({"m.py": [item("Class", "W#Class", 1, children=[
        item("Method", "W#Class.set#Method", 2, params=["self", "v"]),
        item("Method", "W#Class.use#Method", 5, params=["self"])])]},
        edges=[("m.py::W#Class.use#Method", "m.py::W#Class.set#Method", [site(6, "self.a")])],
        defs={W: {"a": [d(3, "v", "name", "W#Class.set#Method")]}})
    assert ix._origins_of_field(W, "a", 6, set(), []) == [rec("cycle", "a", [
        "a@W#Class <- v (line 3)", "param v <- self.a @ W#Class.use#Method:6", "self.a"])]
    assert ix._origins_of_field(W, "a", 6, {("field", W, "a")}, ["s"]) == [rec("cycle", "a", ["s"])]


# --- expressions -------------------------------------------------------------------

@pytest.fixture(scope="module")
def expr_ix():
    method = item("Method", "W#Class.run#Method", 3, params=["self"])
    load_m = item("Method", "W#Class.load#Method", 8, params=["self", "p"])
    return build({"m.py": [item("Class", "W#Class", 1, children=[method, load_m]), fn("load", 30, ["p"]),
                           fn("main", 40, params=[]), fn("g", 50, params=[])]},
                 edges=[("m.py::main#Function", "m.py::load#Function", [site(41, "path")]),
                        ("m.py::W#Class.run#Method", "m.py::W#Class.load#Method", [site(4, "path")])],
                 defs={W: {"config": [d(2, "'c'", "literal", "W#Class.run#Method")],
                           "items": [d(2, "[]", "literal", "W#Class.run#Method")]},
                       "m.py::main#Function": {"a": [d(41, "1", "literal")], "b": [d(41, "2", "literal")],
                                               "c": [d(41, "3", "literal")], "e": [d(41, "a", "name")]}})


RUN = "m.py::W#Class.run#Method"
MAIN = "m.py::main#Function"


@pytest.mark.parametrize("expr, scope, want", [
    ("load(path)", MAIN, rec("call_return", "return of m.py::load#Function", ["s"])),
    ("load(path)", "m.py::g#Function", rec("external_return", "return of load(...)", ["s"])),
    ("load(path)", None, rec("external_return", "return of load(...)", ["s"])),
    ("self.load(path)", RUN, rec("external_return", "return of self.load(...)", ["s"])),
    ("os.path.join(a, b)", MAIN, rec("external_return", "return of os.path.join(...)", ["s"])),
    ("a.b.c(x)", MAIN, rec("external_return", "return of a.b.c(...)", ["s"])),
    ("self.config.path", RUN, rec("literal", "'c'", ["s", "self.config", "config@W#Class <- 'c' (line 2)"])),
    ("@items", RUN, rec("literal", "[]", ["s", "@items", "items@W#Class <- [] (line 2)"])),
    ("self.items[0]", RUN, rec("literal", "[]", ["s", "self.items", "items@W#Class <- [] (line 2)"])),
    ("obj.config.path", RUN, rec("attribute", "obj.config.path", ["s"], NOT_PROVABLE)),
    ("self.config", None, rec("attribute", "self.config", ["s"], NOT_PROVABLE)),
    ("cfg[key]", MAIN, rec("subscript", "cfg[key]", ["s"], NOT_PROVABLE)),
    ("not True", MAIN, rec("expr", "not True", ["s"])),
    ("'5'", MAIN, rec("literal", "'5'", ["s"])),
])
def test_one_record_expressions(expr_ix, expr, scope, want):
    assert expr_ix._origins_of_expr(expr, scope, 45, 6, set(), ["s"]) == [want]


def test_a_depth_of_zero_caps_even_a_literal(expr_ix):
    assert expr_ix._origins_of_expr("5", MAIN, 45, 0, set(), ["s"]) == [rec("depth_cap", "5", ["s"])]
    assert expr_ix._origins_of_expr("x", MAIN, 45, -3, set(), []) == [rec("depth_cap", "x", [])]


def test_self_alone_is_a_name(expr_ix):
    assert [r["kind"] for r in expr_ix._origins_of_expr("self", RUN, 45, 6, set(), [])] == ["entry_param"]


def test_a_compound_walks_its_names_one_level_deeper(expr_ix):
    got = expr_ix._origins_of_expr("a + b * len(c)", MAIN, 45, 6, set(), ["s"])
    assert got == [rec("literal", v, ["s", "a + b * len(c)", f"{n}@main#Function <- {v} (line 41)"])
                   for n, v in (("a", "1"), ("b", "2"), ("c", "3"))]
    # the names cost one level; their own bindings are not tested for depth, the next expression is
    assert expr_ix._origins_of_expr("e + 1", MAIN, 45, 1, set(), []) == [
        rec("depth_cap", "a", ["e + 1", "e@main#Function <- a (line 41)"])]


def test_six_of_eight_names_in_code_point_order(expr_ix):
    got = expr_ix._origins_of_expr("h + g + Z + f + e + d + c + b + a", "m.py::g#Function", 45, 6, set(), [])
    assert [r["detail"] for r in got] == ["Z", "a", "b", "c", "d", "e"]


def test_one_literal_by_two_paths_gives_two_records(expr_ix):
    ix = build({"m.py": [fn("f", 1, params=[])]},
               defs={F: {"a": [d(2, "k", "name")], "b": [d(3, "k", "name")], "k": [d(1, "7", "literal")]}})
    got = ix._origins_of_expr("a + b", F, 10, 6, set(), [])
    assert [r["detail"] for r in got] == ["7", "7"] and got[0]["via"] != got[1]["via"]
