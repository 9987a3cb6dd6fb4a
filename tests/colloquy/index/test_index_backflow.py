"""`backflow`: the feeds of a function's parameters and their origins, over
hand-built maps and over maps of small analyzed trees."""
import textwrap

import pytest

import terrain2
from flow_maps import build, d, fn, item, site

ENTRY = ("no proven callers -- an entry point, callback, or dynamically dispatched target: values enter from "
         "outside the static graph (execute_from + real_values is what sees them)")
DIRECT = ("no proven DIRECT callers, but this overrides a base method -- the via_dispatch feeds above are the "
          "calls that can land here at runtime (execute_from + real_values confirms which do)")
F = "m.py::f#Function"


def feed(frm, expr, at, **extra):
    return {"from": frm, "expr": expr, "at": at, **extra}


def test_feeds_defaults_unbound_and_origins(same):
    ix = build({"m.py": [fn("f", 1, params=["a", "b"], defaults={"b": '"2"'}), fn("main", 10, params=[])]},
               edges=[("m.py::main#Function", F, [site(11, "1, *rest"), site(12, "1"), site(13, "1, c=3")])])
    same(ix.backflow("f"), {
        "target": ix._brief(F), "parameters": ["a", "b"],
        "feeds": {"a": [feed("main", "1", "m.py:11"), feed("main", "1", "m.py:12"), feed("main", "1", "m.py:13")]},
        "defaulted": {"b": {"value": '"2"', "call_sites": 2}},
        "unbound": [feed("main", "*rest", "m.py:11", **{"as": "*"}), feed("main", "3", "m.py:13", **{"as": "c"})],
        "origins": {"a": [{"kind": "literal", "detail": "1", "via": ["main(1)"]}]}})


def test_no_callers_no_bases(same):
    ix = build({"m.py": [fn("f", 1, params=["a", "b"], defaults={"b": "2"})]})
    same(ix.backflow(F), {"target": ix._brief(F), "parameters": ["a", "b"], "feeds": {},
                          "no_static_feed": ["a", "b"], "note": ENTRY})


def test_a_method_reached_only_through_its_base():
    base = item("Class", "A#Class", 1, children=[item("Method", "A#Class.run#Method", 2, params=["self", "x"])])
    sub = item("Class", "B#Class", 10, children=[item("Method", "B#Class.run#Method", 11, params=["self", "x"])])
    ix = build({"m.py": [base, sub, fn("main", 20, params=[])]},
               edges=[("m.py::main#Function", "m.py::A#Class.run#Method", [site(21, "5")])],
               inheritance=[("m.py::B#Class", "m.py::A#Class")])
    out = ix.backflow("m.py::B#Class.run#Method")
    assert out["feeds"] == {"x": [feed("main", "5", "m.py:21", via_dispatch="A#Class.run#Method")]}
    assert out["no_static_feed"] == ["self"] and out["note"] == DIRECT and "origins" not in out


@pytest.mark.parametrize("params", [None, []])
def test_no_parameters(params, same):
    ix = build({"m.py": [fn("f", 1, params=params)]})
    same(ix.backflow(F), {"target": ix._brief(F),
                          "note": "no parameters recorded -- nothing flows in, or not a function"})


def test_names_that_resolve_to_nothing_or_several():
    ix = build({"a.py": [fn("run", 1, params=["x"])], "b.py": [fn("run", 1, params=["x"])]})
    assert ix.backflow("nothing_here") == {"error": "no symbol matching 'nothing_here'"}
    assert ix.backflow("run") == {"ambiguous": [ix._brief("a.py::run#Function"), ix._brief("b.py::run#Function")]}


def test_eleven_unbound_show_ten():
    ix = build({"m.py": [fn("f", 1, params=["a"]), fn("main", 10, params=[])]},
               edges=[("m.py::main#Function", F, [site(11 + k, f"0, k{k}=1") for k in range(11)])])
    out = ix.backflow(F)
    assert [u["as"] for u in out["unbound"]] == [f"k{k}" for k in range(10)]


def test_more_than_eight_distinct_origins_keep_the_first_eight():
    ix = build({"m.py": [fn("f", 1, params=["a"]), fn("main", 10, params=[])]},
               edges=[("m.py::main#Function", F, [site(11 + k, str(k)) for k in range(12)])])
    assert [o["detail"] for o in ix.backflow(F)["origins"]["a"]] == [str(k) for k in range(8)]


def test_two_callers_sharing_a_label_walk_in_their_own_scopes():
    run_a = item("Method", "A#Class.run#Method", 2, params=["self"])
    run_b = item("Method", "B#Class.run#Method", 12, params=["self"])
    ix = build({"m.py": [item("Class", "A#Class", 1, children=[run_a]), item("Class", "B#Class", 11, children=[run_b]),
                         fn("f", 30, params=["a"])]},
               edges=[("m.py::A#Class.run#Method", F, [site(4, "v")]), ("m.py::B#Class.run#Method", F, [site(14, "v")])],
               defs={"m.py::A#Class.run#Method": {"v": [d(3, "'from A'", "literal")]},
                     "m.py::B#Class.run#Method": {"v": [d(13, "'from B'", "literal")]}})
    out = ix.backflow(F)
    assert [o["detail"] for o in out["origins"]["a"]] == ["'from A'", "'from B'"]
    assert out["origins"]["a"][1]["via"] == ["run(v)", "v@B#Class.run#Method <- 'from B' (line 13)"]


def test_a_walk_that_fans_out_widely_still_answers_the_first_eight():
    # seven levels of six functions, each called by all six of the next level at three sites each: walked
    # whole, a feed would reach 18**6 depth caps; the answer is its first eight
    files, edges = [], []
    for level in range(7):
        for k in range(6):
            files.append(fn(f"l{level}_{k}", 1 + 10 * (6 * level + k), params=["a"]))
    files.append(fn("f", 1000, params=["a"]))
    for k in range(6):
        edges.append((f"m.py::l0_{k}#Function", F, [site(2 + 10 * k + s, "a") for s in range(3)]))
    for level in range(1, 7):
        for k in range(6):
            for j in range(6):
                edges.append((f"m.py::l{level}_{j}#Function", f"m.py::l{level - 1}_{k}#Function",
                              [site(2 + 10 * (6 * level + j) + s, "a") for s in range(3)]))
    out = build({"m.py": files}, edges=edges).backflow(F)
    assert len(out["origins"]["a"]) == 8
    assert {o["kind"] for o in out["origins"]["a"]} == {"depth_cap"}


# --- over analyzed trees -----------------------------------------------------------

def analyzed(tmp_path, files):
    import colloquy
    for path, text in files.items():
        target = tmp_path / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(textwrap.dedent(text))
    return colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)))


def test_a_literal_through_two_hops(tmp_path):
    ix = analyzed(tmp_path, {
        "store.py": "def load(path):\n    return open(path).read()\n",
        "app.py": "from store import load\n\n\ndef main(p):\n    return load(p)\n\n\ndef start():\n"
                  "    main('cfg.txt')\n"})
    out = ix.backflow("store.py::load#Function")
    assert out["feeds"] == {"path": [feed("main", "p", "app.py:5")]}
    assert out["origins"] == {"path": [{"kind": "literal", "detail": "'cfg.txt'", "via": [
        "main(p)", "param p <- 'cfg.txt' @ start#Function:9"]}]}


def test_constants_and_imports(tmp_path):
    ix = analyzed(tmp_path, {
        "store.py": "def load(x):\n    return x\n",
        "app.py": "from store import load\nfrom vendor.util import fetch\nLIMIT = 3\n\n\ndef use(v):\n"
                  "    return v\n\n\ndef main():\n    use(LIMIT)\n    use(load)\n    use(fetch)\n"})
    origins = ix.backflow("app.py::use#Function")["origins"]["v"]
    assert origins == [
        {"kind": "constant", "detail": "app.py::LIMIT = 3",
         "via": ["main(LIMIT)", "LIMIT <- module def app.py::LIMIT = 3 (line 3)"]},
        {"kind": "import", "detail": "load <- store.py::load",
         "via": ["main(load)", "imported: from store import load"]},
        {"kind": "external_import", "detail": "from vendor.util import fetch", "via": ["main(fetch)"]}]
