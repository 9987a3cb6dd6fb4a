import pytest

from listing_maps import call, make_index, make_map

M = "pkg/m.py"
FILES = {M: [
    ("C", "C", 1, 20, [("M", "a", 2, 5, [("F", "inner", 3, 4)]), ("M", "b", 6, 9), ("C", "N", 10, 12)]),
    ("F", "f", 21, 30),
    ("F", "g", 31, 40, [("F", "h", 32, 33)]),
], "other.py": [("F", "z", 1, 2)]}


def ids(*qns):
    return [f"{M}::{q}" for q in qns]


@pytest.mark.parametrize("calls, sid, want", [
    # a module: its scopes with entries, any depth, sorted; the module id among them
    ({"pkg/m.py::C#Class.b#Method": [call("x", 1)], "pkg/m.py::<module>": [call("y", 2)],
      "pkg/m.py::C#Class.a#Method": [call("z", 3)], "other.py::z#Function": [call("w", 4)]},
     "pkg/m.py::<module>", ids("<module>", "C#Class.a#Method", "C#Class.b#Method")),
    ({"other.py::z#Function": [call("w", 4)]}, "pkg/m.py::<module>", []),
    # a class without entries of its own: its function children (a nested class is not one)
    ({}, "pkg/m.py::C#Class", ids("C#Class.a#Method", "C#Class.b#Method")),
    ({"pkg/m.py::C#Class": []}, "pkg/m.py::C#Class", ids("C#Class.a#Method", "C#Class.b#Method")),
    ({"pkg/m.py::C#Class": [call("x", 1)]}, "pkg/m.py::C#Class", ids("C#Class")),
    # a function: itself, or its nested functions when it has no entries
    ({}, "pkg/m.py::f#Function", ids("f#Function")),
    ({}, "pkg/m.py::g#Function", ids("g#Function.h#Function")),
    ({"pkg/m.py::g#Function": [call("x", 1)]}, "pkg/m.py::g#Function", ids("g#Function")),
    ({}, "not-a-node", ["not-a-node"]),
])
def test_scope_ids_for(monkeypatch, same, calls, sid, want):
    ix = make_index(monkeypatch, make_map(FILES, calls))
    same(ix._scope_ids_for(sid), want)


def test_line_key_sorts_missing_lines_first_and_keeps_gather_order(monkeypatch):
    rows = [call("c12", 12), {"name": "none"}, call("c3", 3), call("null", None), call("zero", 0),
            call("also3", 3)]
    ix = make_index(monkeypatch, make_map(FILES, {"pkg/m.py::f#Function": rows}))
    got = ix.list_external_calls("pkg/m.py::f#Function")["external_calls"]
    assert [r["name"] for r in got] == ["none", "null", "zero", "c3", "also3", "c12"]
    assert [r["line"] for r in got] == [None, None, 0, 3, 3, 12]


@pytest.mark.parametrize("kind, unresolved", [
    ("unresolved", True), ("unknown", True), ("library", False), ("Unresolved", False), (None, False),
])
def test_unresolved_test(monkeypatch, kind, unresolved):
    entry = call("a.b", 1) if kind is None else call("a.b", 1, kind=kind)
    ix = make_index(monkeypatch, make_map(FILES, {"pkg/m.py::f#Function": [entry]}))
    out = ix.list_external_calls("pkg/m.py::f#Function")
    assert ("kind" in out["external_calls"][0]) is unresolved
    assert ("unknown_note" in out) is unresolved
