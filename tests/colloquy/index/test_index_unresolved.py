import json
import os
import subprocess
import sys

import pytest

import colloquy
from listing_maps import call, make_index, make_map

RAW_NOTE = (
    "`supposed` is the raw call text as scope::name -- a lead, NOT a verified id. `reason` says which wall the "
    "compiler hit. For opaque_receiver / untyped_local: backflow on the receiver's assignment, or running the "
    "code (execute_from), is how these resolve. For name_collision / linkage_refused, no receiver is involved "
    "-- the real targets are already listed in `candidates`; read them (or add an explicit import) rather than "
    "running anything.")
FILES = {"src/pkg/mod.py": [
    ("C", "Basket", 1, 20, [("M", "put", 2, 5), ("M", "take", 6, 9)]),
    ("F", "helper", 21, 30, [("F", "nested", 22, 25)]),
], "src/pkg/clean.py": [("F", "tidy", 1, 3)], "lib/only.py": [("F", "lonely", 1, 3)]}
PUT = "src/pkg/mod.py::Basket#Class.put#Method"
TAKE = "src/pkg/mod.py::Basket#Class.take#Method"
HELPER = "src/pkg/mod.py::helper#Function"


def unresolved(name, line, **keys):
    return call(name, line, kind="unresolved", **keys)


def index(monkeypatch, calls):
    return make_index(monkeypatch, make_map(FILES, calls))


def test_the_note_is_fixed_at_load_through_aliasing():
    assert len(RAW_NOTE) == 439
    assert colloquy._UNRESOLVED_NOTE == colloquy._alias_text(RAW_NOTE)
    env = dict(os.environ, ORVANE_TOOL_ALIASES="0")
    out = subprocess.run([sys.executable, "-c", "import colloquy, json; print(json.dumps(colloquy._UNRESOLVED_NOTE))"],
                         capture_output=True, text=True, env=env, check=True)
    assert json.loads(out.stdout) == RAW_NOTE


@pytest.mark.parametrize("calls, note", [
    ({PUT: [call("json.dumps", 3, kind="library")]},
     "no unresolved call sites -- every non-in-repo call had library evidence (list_dependencies)"),
    ({}, "no calls indexed in this session at all -- nothing here to classify"),
])
@pytest.mark.parametrize("arg", [None, "", "src/pkg/mod.py", PUT, "no such thing"])
def test_an_index_without_rows_answers_the_note_for_every_argument(monkeypatch, same, calls, note, arg):
    same(index(monkeypatch, calls).list_unresolved_calls(arg), {"note": colloquy._alias_text(note)})


def test_the_summary_lists_40_files_most_rows_first_ties_by_path(monkeypatch, same):
    calls = {f"f{n:02}.py::<module>": [unresolved("x", k) for k in range(1 + n % 3)] for n in range(41)}
    out = index(monkeypatch, calls).list_unresolved_calls()
    assert list(out) == ["files", "total_unresolved", "note"]
    assert len(out["files"]) == 40
    assert out["total_unresolved"] == sum(1 + n % 3 for n in range(41))
    want = sorted(((1 + n % 3, f"f{n:02}.py") for n in range(41)), key=lambda p: (-p[0], p[1]))[:40]
    same(out["files"], [{"path": p, "unresolved_calls": c} for c, p in want])
    assert out["note"] == "call again with a file path or a scope id for its supposed ids + reasons"


@pytest.mark.parametrize("arg", ["src/pkg/mod.py", "src\\pkg\\mod.py", " src\\pkg/mod.py \t"])
def test_a_file_path_lists_its_rows(monkeypatch, same, arg):
    ix = index(monkeypatch, {PUT: [unresolved("a.b", 3, reason="opaque_receiver")],
                             "src/pkg/mod.py::<module>": [unresolved("c", 40, candidates=["x", "y"],
                                                                     reason="name_collision")]})
    same(ix.list_unresolved_calls(arg), {
        "file": "src/pkg/mod.py",
        "unresolved": [
            {"supposed": "a::b", "in": PUT, "line": 3, "reason": "opaque_receiver"},
            {"supposed": "c", "in": "src/pkg/mod.py::<module>", "line": 40, "reason": "name_collision",
             "candidates": ["x", "y"]},
        ],
        "note": colloquy._UNRESOLVED_NOTE,
    })


@pytest.mark.parametrize("rows, shown, truncated", [(61, 60, 1), (60, 60, None)])
def test_a_file_listing_caps_at_60_rows(monkeypatch, rows, shown, truncated):
    out = index(monkeypatch, {HELPER: [unresolved(f"f{n}", n) for n in range(rows)]}).list_unresolved_calls(
        "src/pkg/mod.py")
    assert [r["line"] for r in out["unresolved"]] == list(range(shown))
    assert out.get("truncated") == truncated
    assert list(out) == ["file", "unresolved"] + (["truncated"] if truncated else []) + ["note"]


@pytest.mark.parametrize("arg", ["src/pkg/clean.py", "src/pkg/clean.py::<module>"])
def test_an_analyzed_file_without_rows(monkeypatch, same, arg):
    ix = index(monkeypatch, {PUT: [unresolved("a", 3)]})
    same(ix.list_unresolved_calls(arg), {"target": ix._brief("src/pkg/clean.py::<module>"), "unresolved": [],
                                         "note": "no unresolved call sites in this file"})


@pytest.mark.parametrize("arg", ["src/pkg/mod.py::<module>", "mod.py"])
def test_a_file_with_rows_by_module_id_or_unique_basename(monkeypatch, arg):
    ix = index(monkeypatch, {PUT: [unresolved("a", 3)], HELPER: [unresolved("b", 23)]})
    out = ix.list_unresolved_calls(arg)
    assert out["target"]["id"] == "src/pkg/mod.py::<module>"
    assert [r["supposed"] for r in out["unresolved"]] == ["a", "b"]
    assert out["note"] == colloquy._UNRESOLVED_NOTE


def test_a_class_lists_its_methods_rows_and_a_function_only_its_own(monkeypatch):
    nested = "src/pkg/mod.py::helper#Function.nested#Function"
    ix = index(monkeypatch, {PUT: [unresolved("a", 3)], TAKE: [unresolved("b", 7)],
                             HELPER: [unresolved("c", 21)], nested: [unresolved("d", 23)]})
    assert [r["supposed"] for r in ix.list_unresolved_calls("src/pkg/mod.py::Basket#Class")["unresolved"]] == ["a", "b"]
    assert [r["supposed"] for r in ix.list_unresolved_calls(HELPER)["unresolved"]] == ["c"]
    assert [r["supposed"] for r in ix.list_unresolved_calls(TAKE)["unresolved"]] == ["b"]


def test_a_scope_without_rows(monkeypatch, same):
    ix = index(monkeypatch, {PUT: [unresolved("a", 3)]})
    same(ix.list_unresolved_calls(HELPER), {"target": ix._brief(HELPER), "unresolved": [],
                                            "note": colloquy._alias_text("no unresolved call sites in this scope")})
    out = ix.list_unresolved_calls("lib/only.py::lonely#Function")
    assert out["unresolved"] == [] and out["note"] == "no unresolved call sites in this scope"


@pytest.mark.parametrize("arg, fp, quoted", [
    ("zz\\q ", "zz/q", "'zz\\\\q '"),
    ("it's", "it's", "\"it's\""),
])
def test_no_match_names_the_path_and_the_quoted_argument(monkeypatch, same, arg, fp, quoted):
    out = index(monkeypatch, {PUT: [unresolved("a", 3)]}).list_unresolved_calls(arg)
    same(out, {"error": f"no unresolved calls recorded in \"{fp}\", and no symbol matches {quoted} either -- "
                        "call with no argument for the whole-repo per-file summary"})


def test_an_ambiguous_name_is_returned_unchanged(monkeypatch):
    out = index(monkeypatch, {PUT: [unresolved("a", 3)]}).list_unresolved_calls("t")  # put, take, tidy, ...
    assert list(out) == ["ambiguous"] and len(out["ambiguous"]) >= 2
