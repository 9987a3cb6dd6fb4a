import os

import pytest

import colloquy
import terrain2
from listing_maps import call, make_index, make_map

M = "pkg/m.py"
FILES = {M: [
    ("C", "Cart", 1, 20, [("M", "add", 2, 5, [("F", "inner", 3, 4)]), ("M", "drop", 6, 9)]),
    ("F", "solo", 21, 30),
    ("F", "quiet", 31, 40),
], "b.py": [("F", "other", 1, 9)]}
CART = "pkg/m.py::Cart#Class"
ADD = "pkg/m.py::Cart#Class.add#Method"
DROP = "pkg/m.py::Cart#Class.drop#Method"
SOLO = "pkg/m.py::solo#Function"
UNKNOWN_NOTE = (
    "kind \"unresolved\" entries are NOT known libraries: the compiler could not settle the call. `reason` says "
    "which wall: opaque_receiver / untyped_local (couldn't even name a target) or name_collision / "
    "linkage_refused (named 2+ real in-repo targets, see `candidates`, but no evidence to pick one). "
    "`supposed` is the raw text as scope::name -- a lead, not a verified id (list_unresolved_calls collects "
    "these too).")
CAP_NOTE = ("whole-repo call is capped -- narrow to a file or scope for the rest, or use list_dependencies for "
            "the deduped library view")


def index(monkeypatch, calls):
    return make_index(monkeypatch, make_map(FILES, calls))


def test_a_function_lists_its_rows_by_line_with_its_target(monkeypatch, same):
    ix = index(monkeypatch, {SOLO: [call("os.getcwd", 12), call("json.dumps", 5, args="x, indent=2"),
                                    call("print", 9, args="")]})
    out = ix.list_external_calls("pkg/m.py::solo#Function")
    same(out, {
        "external_calls": [{"name": "json.dumps", "line": 5, "args": "x, indent=2"},
                           {"name": "print", "line": 9}, {"name": "os.getcwd", "line": 12}],
        "count": 3,
        "target": ix._brief(SOLO),
    })


def test_a_class_without_its_own_entry_lists_its_methods_with_labels(monkeypatch):
    ix = index(monkeypatch, {DROP: [call("a.x", 7)], ADD: [call("b.y", 4), call("c.z", 8)]})
    rows = ix.list_external_calls(CART)["external_calls"]
    assert [(r["name"], r["in"]) for r in rows] == [("b.y", "add"), ("a.x", "drop"), ("c.z", "add")]


def test_a_class_with_its_own_entry_lists_only_that_entry(monkeypatch):
    ix = index(monkeypatch, {CART: [call("dataclasses.field", 1)], ADD: [call("b.y", 4)]})
    out = ix.list_external_calls(CART)
    assert out["external_calls"] == [{"name": "dataclasses.field", "line": 1}]
    assert out["count"] == 1


def test_a_file_lists_every_scope_at_any_depth(monkeypatch):
    inner = "pkg/m.py::Cart#Class.add#Method.inner#Function"
    ix = index(monkeypatch, {inner: [call("re.sub", 3)], "pkg/m.py::<module>": [call("sys.exit", 50)],
                             SOLO: [call("os.sep", 22)], "b.py::other#Function": [call("nope", 1)]})
    rows = ix.list_external_calls("pkg/m.py")["external_calls"]
    assert [(r["name"], r["in"]) for r in rows] == [("re.sub", "inner"), ("os.sep", "solo"), ("sys.exit", "m.py")]


def test_in_falls_back_to_the_short_form_of_a_scope_without_a_node(monkeypatch):
    ix = index(monkeypatch, {"pkg/m.py::gone#Function": [call("a", 1)], SOLO: [call("b", 2)]})
    rows = ix.list_external_calls("pkg/m.py::<module>")["external_calls"]
    assert [r["in"] for r in rows] == ["gone#Function", "solo"]


@pytest.mark.parametrize("name, word", [("pkg/m.py::<module>", "file"), ("pkg/m.py::quiet#Function", "scope")])
def test_no_rows_give_the_empty_note_of_the_target(monkeypatch, same, name, word):
    ix = index(monkeypatch, {"b.py::other#Function": [call("x", 1)]})
    same(ix.list_external_calls(name), {"external_calls": [], "count": 0, "target": ix._brief(name),
                                        "note": "no external/library calls recorded in this " + word})


@pytest.mark.parametrize("arg", [None, ""])
def test_the_whole_repository_empty(monkeypatch, same, arg):
    ix = index(monkeypatch, {})
    same(ix.list_external_calls(arg), {"external_calls": [], "count": 0, "note": "no external/library calls recorded"})


def test_the_whole_repository_caps_at_200_lowest_lines(monkeypatch):
    calls = {"b.py::other#Function": [call(f"b{n}", n) for n in range(230, 0, -2)],
             SOLO: [call(f"s{n}", n) for n in range(229, 0, -2)]}
    out = index(monkeypatch, calls).list_external_calls()
    assert colloquy.EXTERNAL_CALLS_MAX == 200
    assert list(out) == ["external_calls", "count", "truncated", "note"]
    assert (out["count"], out["truncated"], out["note"]) == (230, 30, CAP_NOTE)
    rows = out["external_calls"]
    assert [r["line"] for r in rows] == list(range(1, 201))
    assert {r["in"] for r in rows} == {"b.py::other#Function", SOLO}
    assert rows[0] == {"name": "s1", "line": 1, "in": SOLO}


def test_equal_lines_across_files_keep_scope_order(monkeypatch):
    ix = index(monkeypatch, {SOLO: [call("late", 3)], "b.py::other#Function": [call("early", 3)]})
    assert [r["name"] for r in ix.list_external_calls()["external_calls"]] == ["early", "late"]


def test_a_single_scope_gives_rows_without_in(monkeypatch):
    out = index(monkeypatch, {SOLO: [call("x", 1), call("y", 2)]}).list_external_calls()
    assert out["external_calls"] == [{"name": "x", "line": 1}, {"name": "y", "line": 2}]


@pytest.mark.parametrize("entry, want", [
    ({"name": "os.path.join", "line": 4, "kind": "unknown"},
     {"name": "os.path.join", "line": 4, "kind": "unresolved", "supposed": "os::path::join"}),
    ({"name": "w.draw", "line": 2, "args": "1", "kind": "unresolved", "reason": "untyped_local", "supposed": None},
     {"name": "w.draw", "line": 2, "args": "1", "kind": "unresolved", "reason": "untyped_local", "supposed": None}),
    ({"name": "f", "kind": "unresolved", "reason": "", "candidates": [], "supposed": "m::f"},
     {"name": "f", "line": None, "kind": "unresolved", "supposed": "m::f", "candidates": []}),
    ({"name": "json.dumps", "line": 3, "kind": "library", "reason": "r", "supposed": "s", "candidates": ["c"]},
     {"name": "json.dumps", "line": 3}),
])
def test_call_rows(monkeypatch, same, entry, want):
    out = index(monkeypatch, {SOLO: [entry]}).list_external_calls(SOLO)
    same(out["external_calls"], [want])
    assert ("unknown_note" in out) is ("kind" in want)
    if "kind" in want:
        assert out["unknown_note"] == colloquy._alias_text(UNKNOWN_NOTE)


def test_an_unresolved_row_past_the_cap_brings_no_note(monkeypatch):
    rows = [call(f"lib{n}", n) for n in range(1, 201)] + [call("late", 500, kind="unresolved")]
    out = index(monkeypatch, {SOLO: rows}).list_external_calls()
    assert out["count"] == 201 and "unknown_note" not in out
    rows[0]["kind"] = "unknown"
    assert "unknown_note" in index(monkeypatch, {SOLO: rows}).list_external_calls()


def test_misses_and_ambiguity(monkeypatch, same):
    ix = index(monkeypatch, {})
    same(ix.list_external_calls("it's"), {"error": "no symbol matching \"it's\""})
    amb = ix.list_external_calls("o")  # solo, other, ... every label holding "o"
    assert list(amb) == ["ambiguous"] and len(amb["ambiguous"]) >= 2


def test_a_number_names_by_its_printed_form_and_other_types_fail(monkeypatch):
    ix = index(monkeypatch, {})
    assert ix.list_external_calls(7) == {"error": "no symbol matching '7'"}
    with pytest.raises(TypeError, match="name_or_id"):
        ix.list_external_calls(["solo"])


def test_an_entry_without_a_name_fails_the_query(monkeypatch):
    ix = index(monkeypatch, {SOLO: [{"line": 3}]})
    with pytest.raises(KeyError):
        ix.list_external_calls(SOLO)


def test_the_example_lists_the_unresolved_dom_lookup():
    root = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "polyglot")
    ix = colloquy.CodeIndex(terrain2.analyze_directory(root), root)
    out = ix.list_external_calls("refresh")
    assert out["target"]["id"] == "web/app.js::refresh#Function"
    rows = [r for r in out["external_calls"] if r["name"] == "document.getElementById"]
    assert rows and rows[0]["kind"] == "unresolved" and rows[0]["reason"]
    assert "unknown_note" in out
