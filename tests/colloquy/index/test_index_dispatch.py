import copy
import threading

import pytest

import colloquy
import refiner
from class_maps import build_map, cid, fid, index, mid

RUN_TABLES = ("overridden_by", "dispatch_bases_of", "dispatch_callers_of", "dispatch_callees_of")


def tables(ix):
    return {name: getattr(ix, name) for name in RUN_TABLES}


def test_a_subclass_override_and_one_caller(same):
    ix = index(classes={"A": ["run"], "B": ["run"]}, functions=["x"],
               calls=[(fid("x"), mid("A", "run"))], bases=[(cid("B"), cid("A"))])
    same(tables(ix), {
        "overridden_by": {mid("A", "run"): [mid("B", "run")]},
        "dispatch_bases_of": {mid("B", "run"): [mid("A", "run")]},
        "dispatch_callers_of": {mid("B", "run"): [fid("x")]},
        "dispatch_callees_of": {fid("x"): [mid("B", "run")]},
    })
    assert ix.dispatch_hubs == set()
    same(ix.candidate_edges, [{"caller": fid("x"), "callee_name": "run", "candidates": [mid("B", "run")],
                               "sites": [{"line": 500, "indent": 4, "args": "0"}]}])
    entry = ix.candidate_edges[0]
    assert entry["sites"] is ix.edge_sites[(fid("x"), mid("A", "run"))]
    assert ix.enriched["candidate_edges"] is ix.candidate_edges
    assert ix.candidates_by_caller[fid("x")][0] is entry
    same(ix.candidate_callers_of, {mid("B", "run"): [fid("x")]})
    # the proven tier is untouched
    same(ix.callers_of, {mid("A", "run"): [fid("x")]})
    # the caller's outline shows the candidate tier beside the proven call
    assert ix.skims_full[fid("x")].splitlines() == [
        "500 A#Class.run#Method(0)  [rslvd]", f"500 run(0)  [cand: 1 -> {mid('B', 'run')}]"]


def test_outlines_are_those_of_the_map_and_candidates_at_construction():
    data = build_map(classes={"A": ["run"], "B": ["run"]}, functions=["x"],
                     calls=[(fid("x"), mid("A", "run"))], bases=[(cid("B"), cid("A"))])
    ix = colloquy.CodeIndex(data)
    want = refiner.build_skims(copy.deepcopy(data), candidate_edges=copy.deepcopy(ix.candidate_edges),
                               max_steps=None)
    assert any("[cand: 1" in text for text in want.values())
    # what the map and the candidate list hold later is not what the outlines read
    for entry in ix.candidate_edges:
        entry["sites"].clear()
    ix.candidate_edges.clear()
    data["edges"].clear()
    got = []
    readers = [threading.Thread(target=lambda: got.append(ix.skims_full)) for _ in range(4)]
    for t in readers:
        t.start()
    for t in readers:
        t.join()
    assert got[0] == want
    assert all(g is ix.skims_full for g in got)

def test_a_chain_lists_each_ancestor(same):
    # B's base comes before C's in the inheritance list
    ix = index(classes={"A": ["run"], "B": ["run"], "C": ["run"]},
               bases=[(cid("B"), cid("A")), (cid("C"), cid("B"))])
    same(ix.overridden_by, {mid("A", "run"): [mid("B", "run"), mid("C", "run")],
                            mid("B", "run"): [mid("C", "run")]})
    same(ix.dispatch_bases_of, {mid("B", "run"): [mid("A", "run")],
                                mid("C", "run"): [mid("A", "run"), mid("B", "run")]})
    # no callers: nothing expanded and no hub
    assert ix.dispatch_hubs == set() and ix.candidate_edges == []
    assert ix.dispatch_callers_of == {} and ix.dispatch_callees_of == {}


def _fan(callers, overrides):
    """A.run with `callers` proven callers and `overrides` overriding subclasses."""
    subs = [f"S{i:02d}" for i in range(overrides)]
    classes = {"A": ["run"], **{s: ["run"] for s in subs}}
    fns = [f"f{i:02d}" for i in range(callers)]
    return index(classes=classes, functions=fns, calls=[(fid(f), mid("A", "run")) for f in fns],
                 bases=[(cid(s), cid("A")) for s in subs])


@pytest.mark.parametrize("callers, overrides, hub", [
    (25, 1, False), (26, 1, True), (1, 25, False), (1, 26, True), (25, 25, False)])
def test_the_hub_threshold(callers, overrides, hub):
    ix = _fan(callers, overrides)
    assert len(ix.overridden_by[mid("A", "run")]) == overrides  # kept for a hub too
    assert ix.dispatch_hubs == ({mid("A", "run")} if hub else set())
    if hub:
        assert ix.candidate_edges == [] and ix.dispatch_callers_of == {} and ix.dispatch_callees_of == {}
        assert ix.candidates_by_caller == {} and ix.candidate_callers_of == {}
    else:
        assert len(ix.candidate_edges) == callers
        assert all(len(e["candidates"]) == overrides for e in ix.candidate_edges)
        assert all(len(v) == callers for v in ix.dispatch_callers_of.values())
        assert len(ix.dispatch_callers_of) == overrides


@pytest.mark.parametrize("caller", [mid("B", "run"), mid("B", "helper")])
def test_a_member_of_an_override_class_gets_nothing(caller):
    ix = index(classes={"A": ["run"], "B": ["run", "helper"]},
               calls=[(caller, mid("A", "run"))], bases=[(cid("B"), cid("A"))])
    assert ix.overridden_by == {mid("A", "run"): [mid("B", "run")]}
    assert ix.dispatch_callers_of == {} and ix.dispatch_callees_of == {}
    assert ix.candidate_edges == [] and ix.candidates_by_caller == {}


def test_a_direct_caller_of_the_override_keeps_its_candidate_entry():
    ix = index(classes={"A": ["run"], "B": ["run"], "C": ["run"]}, functions=["x"],
               calls=[(fid("x"), mid("A", "run")), (fid("x"), mid("B", "run"))],
               bases=[(cid("B"), cid("A")), (cid("C"), cid("A"))])
    assert ix.dispatch_callers_of == {mid("C", "run"): [fid("x")]}
    assert ix.dispatch_callees_of == {fid("x"): [mid("C", "run")]}
    assert [e["candidates"] for e in ix.candidate_edges] == [[mid("B", "run"), mid("C", "run")]]


def test_candidates_sorted_and_entries_in_base_then_caller_order(same):
    # Z is found before B (the frontier is taken from its end); candidates sort
    ix = index(classes={"A": ["run", "stop"], "B": ["run", "stop"], "Z": ["run"]}, functions=["p", "q"],
               calls=[(fid("q"), mid("A", "stop")), (fid("q"), mid("A", "run")), (fid("p"), mid("A", "run"))],
               bases=[(cid("B"), cid("A")), (cid("Z"), cid("A"))])
    assert ix.overridden_by[mid("A", "run")] == [mid("Z", "run"), mid("B", "run")]
    same([(e["caller"], e["callee_name"], e["candidates"]) for e in ix.candidate_edges], [
        (fid("q"), "run", [mid("B", "run"), mid("Z", "run")]),
        (fid("p"), "run", [mid("B", "run"), mid("Z", "run")]),
        (fid("q"), "stop", [mid("B", "stop")]),
    ])
    same(ix.dispatch_callees_of, {fid("q"): [mid("Z", "run"), mid("B", "run"), mid("B", "stop")],
                                  fid("p"): [mid("Z", "run"), mid("B", "run")]})
    assert ix.candidate_callers_of[mid("B", "run")] == [fid("q"), fid("p")]
    assert [e["caller"] for e in ix.candidates_by_caller[fid("q")]] == [fid("q"), fid("q")]


@pytest.mark.parametrize("label", ["__init__", "constructor", "initialize", "new", "__new__", "C"])
def test_constructors_and_class_named_methods_make_no_pairs(label):
    # both classes are named C: the subclass lives in a second file
    data = build_map(classes={"C": [label]}, functions=["x"], calls=[(fid("x"), mid("C", label))])
    sub = {"type": "Class", "name": "C", "qualified_name": "C#Class", "start_line": 1, "end_line": 9,
           "children": [{"type": "Method", "name": label, "qualified_name": f"C#Class.{label}#Method",
                         "start_line": 2, "end_line": 3, "children": []}]}
    data["files"].append({"path": "n.py", "structure": [sub]})
    data["inheritance"] = [{"subclass": "n.py::C#Class", "base": cid("C")}]
    ix = colloquy.CodeIndex(data)
    assert ix.overridden_by == {} and ix.candidate_edges == []


def test_of_two_overloads_the_later_is_paired():
    ix = index(classes={"A": ["run"], "B": ["run", ("run", "~2")]}, functions=["x"],
               calls=[(fid("x"), mid("A", "run"))], bases=[(cid("B"), cid("A"))])
    assert ix.overridden_by == {mid("A", "run"): [mid("B", "run", "~2")]}
    assert ix.dispatch_callers_of == {mid("B", "run", "~2"): [fid("x")]}


def test_a_diamond_visits_each_class_once():
    ix = index(classes={"A": ["run"], "B": ["run"], "C": ["run"], "D": ["run"]},
               bases=[(cid("D"), cid("B")), (cid("D"), cid("C")), (cid("B"), cid("A")), (cid("C"), cid("A"))])
    assert ix.overridden_by[mid("A", "run")] == [mid("C", "run"), mid("D", "run"), mid("B", "run")]
    assert ix.dispatch_bases_of[mid("D", "run")] == [mid("B", "run"), mid("C", "run"), mid("A", "run")]


@pytest.mark.parametrize("bases, want", [
    ([("A", "A")], {}),
    ([("B", "A"), ("A", "B")], {mid("A", "run"): [mid("B", "run")], mid("B", "run"): [mid("A", "run")]}),
])
def test_a_self_subclass_and_a_cycle_end(bases, want):
    ix = index(classes={"A": ["run"], "B": ["run"]}, functions=["x"], calls=[(fid("x"), mid("A", "run"))],
               bases=[(cid(s), cid(b)) for s, b in bases])
    assert ix.overridden_by == want


def test_a_caller_without_a_node_is_expanded():
    ix = index(classes={"A": ["run"], "B": ["run"]},
               calls=[("g.py::ghost", mid("A", "run"))], bases=[(cid("B"), cid("A"))])
    assert ix.dispatch_callers_of == {mid("B", "run"): ["g.py::ghost"]}
    assert ix.candidate_edges[0]["caller"] == "g.py::ghost"


def test_tables_are_the_same_objects_on_every_access():
    ix = index(classes={"A": ["run"], "B": ["run"]}, functions=["x"],
               calls=[(fid("x"), mid("A", "run"))], bases=[(cid("B"), cid("A"))])
    for name in RUN_TABLES + ("dispatch_hubs", "candidates_by_caller"):
        assert getattr(ix, name) is getattr(ix, name)


def test_the_dispatch_tables_are_one_object_each_and_a_table_set_first_is_kept():
    def made():
        return index(classes={"A": ["run"], "B": ["run"]}, functions=["x"],
                     calls=[(fid("x"), mid("A", "run"))], bases=[(cid("B"), cid("A"))])
    names = RUN_TABLES + ("dispatch_hubs",)
    ix, other = made(), made()
    for name in names:
        assert getattr(ix, name) is getattr(ix, name)
        assert getattr(ix, name) == getattr(other, name) and getattr(ix, name) is not getattr(other, name)
    for name in names:
        fresh = made()
        mine = {"set": "here"}
        setattr(fresh, name, mine)
        assert getattr(fresh, name) is mine
        # the others are still made from the core's tables
        for rest in names:
            if rest != name:
                assert getattr(fresh, rest) == getattr(ix, rest)
