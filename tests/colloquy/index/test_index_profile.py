import pytest

import colloquy
import class_maps
from forward_maps import build, d, fid, func, index

MORE = "skim_source for the line-by-line body; backflow for full value origins; read_source for exact text"


@pytest.fixture
def aliases_off(monkeypatch):
    monkeypatch.setattr(colloquy, "TOOL_ALIASES_ON", False)


def test_symbol_and_more_alone(same, aliases_off):
    ix = index([func("lonely", 3)])
    same(ix.profile("lonely"), {"symbol": {"id": fid("lonely"), "symbolKind": "Function", "line": 3}, "more": MORE})


def test_more_is_aliased_when_aliasing_is_on(monkeypatch):
    monkeypatch.setattr(colloquy, "TOOL_ALIASES_ON", True)
    assert index([func("lonely", 3)]).profile("lonely")["more"] == (
        "outline for the line-by-line body; trace_value_origin for full value origins; read_source for exact text")


def test_misses(same):
    ix = index({"a.py": [func("run", 1)], "b.py": [func("run", 1)]},
               defs={"a.py::<module>": {"only_bound": [d(1, "3", "literal")]}})
    same(ix.profile("nothing_here"), {"error": "no symbol matching 'nothing_here'"})
    same(ix.profile("only_bound"), {"error": "no symbol matching 'only_bound'"})  # a binding gets no profile
    assert list(ix.profile("run")) == ["ambiguous"]


@pytest.mark.parametrize("fields, want", [
    ({"signature": "(a, b=1)", "parameters": ["a", "b"]}, {"signature": "(a, b=1)"}),
    ({"signature": "", "parameters": ["a", "b"]}, {"parameters": ["a", "b"]}),
    ({"decorators": ["@cached"], "docstring": "One line.\nMore."}, {"decorators": ["@cached"], "docstring": "One line."}),
    ({"docstring": "x" * 200}, {"docstring": "x" * 140}),
    ({"docstring": "é" * 150}, {"docstring": "é" * 140}),   # code points, not bytes
    ({"docstring": "\nSecond line."}, {"docstring": ""}),
    ({"decorators": [], "docstring": ""}, {}),
])
def test_symbol_map(fields, want):
    ix = index([func("f", 7, **fields)])
    assert ix.profile("f")["symbol"] == {"id": fid("f"), "symbolKind": "Function", "line": 7, **want}


def test_calls_distinct_sorted_callees_then_external_names():
    callees = {f"f{i:02d}.py": [func("dup" if i < 2 else f"c{i:02d}", 1)] for i in range(26)}
    callees["m.py"] = [func("main", 10, end=90)]
    edges = [(fid("main"), fid("dup" if i < 2 else f"c{i:02d}", f"f{i:02d}.py"), [20 + i]) for i in range(26)]
    external = [{"name": f"x{i}", "line": 60 + i} for i in range(9)] + [{"name": "x0", "line": 80}]
    ix = colloquy.CodeIndex(build(callees, edges=edges, external_calls={fid("main"): external}))
    calls = ix.profile("main")["does"]["calls"]
    # two callees named dup count once: 25 distinct names, then the first 5 external names
    assert calls == sorted(["dup#Function"] + [f"c{i:02d}#Function" for i in range(2, 26)]) + ["x0", "x1", "x2",
                                                                                                "x3", "x4"]
    small = colloquy.CodeIndex(build([func("main", 10)], external_calls={fid("main"): [
        {"name": "log", "line": 11}, {"name": "log", "line": 12}]}))
    assert small.profile("main")["does"] == {"calls": ["log", "log"]}


def test_defines_the_first_30_names_in_order():
    names = {f"v{i:02d}": [d(11 + i, "1", "literal")] for i in reversed(range(35))}
    ix = index([func("main", 10, end=90)], defs={fid("main"): names})
    assert ix.profile("main")["does"] == {"defines": [f"v{i:02d}" for i in reversed(range(5, 35))]}


def test_affects_callers_dispatch_overrides_and_holders(same):
    callers = [f"f{i:02d}" for i in range(22)]
    ix = class_maps.index(classes={"A": ["run"], "B": ["run"]}, functions=callers + ["h"],
                          calls=[(class_maps.fid(f), class_maps.mid("A", "run")) for f in callers],
                          bases=[(class_maps.cid("B"), class_maps.cid("A"))])
    answer = ix.profile(class_maps.mid("A", "run"))
    assert answer["affects"] == {"callers": [f"{f}#Function" for f in callers[:20]],
                                 "overridden_by": ["B#Class.run#Method"]}
    assert answer["symbol"]["line"] is not None
    override = ix.profile(class_maps.mid("B", "run"))
    assert override["affects"] == {"possible_callers_via_dispatch": [f"{f}#Function" for f in callers[:12]]}


def test_held_by_the_first_8_of_10():
    refs = [{"scope": fid(f"h{i}"), "symbol": fid("k"), "kind": "read" if i % 2 else "call", "sites": [i]}
            for i in range(10)]
    ix = index([func("k", 1)] + [func(f"h{i}", 10 + 3 * i) for i in range(10)], references=refs)
    held = ix.profile("k")["affects"]["held_by"]
    assert held == [{"scope": f"h{i}#Function", "kind": "read" if i % 2 else "call"} for i in range(8)]


def test_module_profile(aliases_off):
    ix = colloquy.CodeIndex(build({"m.py": [func("f", 3)]}, defs={"m.py::<module>": {"X": [d(1, "1", "literal")]}}))
    answer = ix.profile("m.py::<module>")
    assert answer["symbol"]["line"] == 0 and answer["does"] == {"defines": ["X"]}


def test_fed_by_is_the_backward_feeds_map(aliases_off):
    # main calls f(1) and f(x=2); g has parameters but no callers; h has none
    ix = index([func("main", 20, end=30), func("f", 3, ["x"]), func("g", 9, ["y"]), func("h", 12)],
               edges=[(fid("main"), fid("f"), [(22, "1"), (23, "x=2")]), (fid("main"), fid("h"), [(24, "5")])])
    answer = ix.profile("f")
    assert list(answer) == ["symbol", "affects", "fed_by", "more"]
    assert answer["fed_by"] == ix.backflow("f")["feeds"]
    assert [feed["expr"] for feed in answer["fed_by"]["x"]] == ["1", "2"]
    assert "fed_by" not in ix.profile("g")   # parameters, but no feed
    assert "fed_by" not in ix.profile("h")   # no parameters: never asked


def test_end_to_end(store_index):
    ix = store_index
    answer = ix.profile("save")
    assert answer["affects"] == {"callers": ["main#Function"]}
    assert [f["expr"] for f in answer["fed_by"]["rows"]] == ["data"]
