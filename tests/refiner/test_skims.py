import copy

import pytest

import refiner

MAIN = "app/cli.py::main#Function"
EMIT_IDS = [f"app/{c}.py::emit#Function" for c in "abcde"]


def worked_example():
    """The entries of one scope's body as the map holds them, with its candidate list."""
    data = {
        "defs": {MAIN: {
            "ap": [{"line": 24, "rhs": "argparse.ArgumentParser(description=__doc__)", "kind": "call", "indent": 4}],
            "args": [{"line": 25, "rhs": "ap.parse_args()", "kind": "call", "indent": 4}],
            "n": [{"line": 26, "rhs": "0", "kind": "literal", "indent": 4},
                  {"line": 30, "rhs": "1", "kind": "literal", "aug": True, "indent": 8}],
        }},
        "flow": {MAIN: [
            {"line": 27, "text": "for p in args.paths:", "indent": 4},
            {"line": 31, "text": "if n > limit:", "indent": 8},
            {"line": 32, "text": "raise Overflow(n)", "indent": 12},
            {"line": 34, "text": "return n", "indent": 4},
        ]},
        "external_calls": {MAIN: [
            {"name": "argparse.ArgumentParser", "line": 24, "indent": 4, "args": "description=__doc__"},
            {"name": "ap.parse_args", "line": 25, "indent": 4, "kind": "unresolved", "reason": "untyped_local",
             "supposed": "ap"},
            {"name": "print", "line": 28, "indent": 8, "args": "load(p)"},
            {"name": "log.flush", "line": 33, "indent": 4, "kind": "unresolved", "reason": "untyped_local"},
        ]},
        "edges": [
            {"caller": MAIN, "callee": "app/io.py::load#Function",
             "sites": [{"line": 28, "indent": 8, "args": "p"}, {"line": 33, "indent": 4, "args": "q"}]},
            {"caller": MAIN, "callee": "app/errors.py::Overflow#Class",
             "sites": [{"line": 32, "indent": 12, "args": "n"}]},
        ],
    }
    candidates = [{"caller": MAIN, "callee_name": "emit", "candidates": list(EMIT_IDS),
                   "sites": [{"line": 29, "indent": 8, "args": "n"}]}]
    return data, candidates


EXPECTED = [
    "24 ap = argparse.ArgumentParser(description=__doc__)  [extrn]",
    "25 args = ap.parse_args()  [unrslvd: untyped_local]",
    "26 n = 0",
    "27 for p in args.paths:",
    "28     print(load(p))  [extrn]",
    "28     load#Function(p)  [rslvd]",
    "29     emit(n)  [cand: 5 -> app/a.py::emit#Function, app/b.py::emit#Function, app/c.py::emit#Function, +2 more]",
    "30     n += 1",
    "31     if n > limit:",
    "32         raise Overflow(n)  [rslvd]",
    "33 log.flush()  [unrslvd: untyped_local]",
    "34 return n",
]
MARKER = "... (16 steps total)"


def test_worked_example_uncapped_line_for_line():
    data, cands = worked_example()
    skims = refiner.build_skims(data, cands, None)
    assert list(skims) == [MAIN]
    assert skims[MAIN].split("\n") == EXPECTED
    assert not skims[MAIN].endswith("\n")


def test_worked_example_under_the_default_cap_has_no_marker():
    data, cands = worked_example()
    assert refiner.build_skims(data, cands)[MAIN] == "\n".join(EXPECTED)


@pytest.mark.parametrize("cap, kept", [(5, 6), (4, 4), (12, 12), (0, 1), (-3, 1)])
def test_worked_example_capped(cap, kept):
    data, cands = worked_example()
    assert refiner.build_skims(data, cands, cap)[MAIN].split("\n") == EXPECTED[:kept] + [MARKER]


def test_cap_of_a_larger_value_than_the_step_lines_adds_no_marker():
    data, cands = worked_example()
    assert MARKER not in refiner.build_skims(data, cands, 13)[MAIN]


def test_arguments_are_not_changed():
    data, cands = worked_example()
    before = copy.deepcopy((data, cands))
    refiner.build_skims(data, cands, 3)
    assert (data, cands) == before


def test_no_tables_and_no_candidates_give_no_skims():
    assert refiner.build_skims({}) == {}
    assert refiner.build_skims({}, []) == {}


def test_scopes_without_lines_get_the_empty_skim_even_with_a_cap():
    skims = refiner.build_skims({"defs": {"s1": {}}, "flow": {"s2": []}}, None, 0)
    assert skims == {"s1": "", "s2": ""}


def test_call_only_line_lists_each_call_with_its_own_tag_in_gathering_order():
    data = {
        "external_calls": {"s": [{"name": "print", "line": 3, "args": "x", "indent": 4}]},
        "edges": [{"caller": "s", "callee": "m.py::go#Function", "sites": [{"line": 3, "indent": 4}]}],
    }
    cands = [{"caller": "s", "callee_name": "emit", "candidates": ["a.py::emit", "b.py::emit"],
              "sites": [{"line": 3, "args": "1", "indent": 4}]}]
    assert refiner.build_skims(data, cands)["s"].split("\n") == [
        "3 print(x)  [extrn]",
        "3 go#Function()  [rslvd]",
        "3 emit(1)  [cand: 2 -> a.py::emit, b.py::emit]",
    ]


def test_a_name_already_shown_in_the_scope_is_not_shown_again():
    data = {
        "defs": {"s": {"x": [{"line": 1, "rhs": "load(a)"}]}},
        "external_calls": {"s": [{"name": "print", "line": 2, "args": "a"},
                                 {"name": "print", "line": 22, "args": "b"}]},
        "edges": [{"caller": "s", "callee": "m.py::load", "sites": [{"line": 1}, {"line": 5, "args": "z"}]}],
    }
    assert refiner.build_skims(data)["s"].split("\n") == ["1 x = load(a)  [rslvd]", "2 print(a)  [extrn]"]


@pytest.mark.parametrize("calls, tag", [
    ([{"name": "f", "kind": "unresolved", "reason": "opaque_receiver"}, {"name": "g"}],
     "  [unrslvd: opaque_receiver]"),
    ([{"name": "g"}, {"name": "f", "kind": "unresolved", "reason": "name_collision"}],
     "  [unrslvd: name_collision]"),
    ([{"name": "f", "kind": "unresolved", "reason": "untyped_local"},
      {"name": "g", "kind": "unresolved", "reason": "linkage_refused"}], "  [unrslvd: untyped_local]"),
    ([], ""),
])
def test_statement_line_takes_the_single_tag_of_its_highest_tier(calls, tag):
    data = {"defs": {"s": {"y": [{"line": 4, "rhs": "f(g())"}]}},
            "external_calls": {"s": [dict(c, line=4) for c in calls]}}
    assert refiner.build_skims(data)["s"] == "4 y = f(g())" + tag


@pytest.mark.parametrize("texts, shown", [
    (["x = f(y)", "x = f(y) or z"], ["x = f(y) or z"]),
    (["x = f(y)", "x = f(y)"], ["x = f(y)", "x = f(y)"]),
    (["a = 1", "b = 2"], ["a = 1", "b = 2"]),
])
def test_a_text_inside_another_of_the_same_line_is_dropped(texts, shown):
    data = {"flow": {"s": [{"line": 7, "text": t} for t in texts]}}
    assert refiner.build_skims(data)["s"].split("\n") == ["7 " + t for t in shown]


def test_assignments_come_before_flow_lines_on_one_line():
    data = {"defs": {"s": {"v": [{"line": 2, "rhs": "w"}]}}, "flow": {"s": [{"line": 2, "text": "if v:"}]}}
    assert refiner.build_skims(data)["s"] == "2 v = w\n2 if v:"


def test_every_augmented_assignment_shows_plus_equals():
    data = {"defs": {"s": {"count": [{"line": 1, "rhs": "1", "aug": True}, {"line": 2, "rhs": "2", "aug": False}]}}}
    assert refiner.build_skims(data)["s"] == "1 count += 1\n2 count = 2"


@pytest.mark.parametrize("entry, tag", [
    ({"kind": "unknown"}, "  [extrn]"),
    ({}, "  [extrn]"),
    ({"kind": "unresolved"}, "  [unrslvd]"),
    ({"kind": "unresolved", "reason": None}, "  [unrslvd]"),
    ({"kind": "unresolved", "reason": ""}, "  [unrslvd]"),
])
def test_external_call_tags(entry, tag):
    data = {"external_calls": {"s": [dict(entry, name="f", line=1)]}}
    assert refiner.build_skims(data)["s"] == "1 f()" + tag


@pytest.mark.parametrize("ids, tag", [
    (["app/a.py::emit#Function", "app/b.py::emit#Function"],
     "  [cand: 2 -> app/a.py::emit#Function, app/b.py::emit#Function]"),
    (["a", "b", "c"], "  [cand: 3 -> a, b, c]"),
    (["a", "b", "c", "d"], "  [cand: 4 -> a, b, c, +1 more]"),
    ([], "  [cand: 0]"),
    (None, "  [cand: 0]"),
    ("absent", "  [cand: 0]"),
])
def test_candidate_tags(ids, tag):
    cand = {"caller": "s", "callee_name": "emit", "sites": [{"line": 1}]}
    if ids != "absent":
        cand["candidates"] = ids
    assert refiner.build_skims({}, [cand])["s"] == "1 emit()" + tag


def test_indentation_is_relative_to_the_shallowest_line_and_capped():
    data = {"flow": {"s": [{"line": 1, "text": "a", "indent": 4}, {"line": 2, "text": "b", "indent": 8},
                           {"line": 3, "text": "c", "indent": 12}, {"line": 4, "text": "d", "indent": 44}]}}
    assert refiner.build_skims(data)["s"].split("\n") == ["1 a", "2     b", "3         c", "4 " + " " * 16 + "d"]


def test_an_entry_without_indent_counts_as_zero_and_shifts_the_others():
    data = {"flow": {"s": [{"line": 1, "text": "a", "indent": 4}, {"line": 2, "text": "b"}]}}
    assert refiner.build_skims(data)["s"] == "1     a\n2 b"


def test_the_first_indent_recorded_for_a_line_wins():
    data = {
        "defs": {"s": {"x": [{"line": 1, "rhs": "0", "indent": 0}, {"line": 2, "rhs": "1", "indent": 4}]}},
        "flow": {"s": [{"line": 2, "text": "y = 2", "indent": 12}, {"line": 3, "text": "z", "indent": 8}]},
        "external_calls": {"s": [{"name": "f", "line": 3, "indent": 0}]},
    }
    assert refiner.build_skims(data)["s"].split("\n") == ["1 x = 0", "2     x = 1", "2     y = 2", "3         z  [extrn]"]


def test_an_edge_callee_without_a_separator_shows_an_empty_name():
    data = {"edges": [{"caller": "s", "callee": "bare", "sites": [{"line": 9, "args": "a, b"}]}]}
    assert refiner.build_skims(data)["s"] == "9 (a, b)  [rslvd]"


def test_texts_holding_line_breaks_are_inserted_unchanged():
    data = {"defs": {"s": {"q": [{"line": 1, "rhs": "(\n  1)"}]}}}
    assert refiner.build_skims(data)["s"] == "1 q = (\n  1)"


def test_an_edge_without_sites_needs_no_caller():
    assert refiner.build_skims({"edges": [{"callee": "a.py::f", "sites": []}]}) == {}


@pytest.mark.parametrize("data, key", [
    ({"defs": {"s": {"x": [{"line": 1}]}}}, "rhs"),
    ({"defs": {"s": {"x": [{"rhs": "1"}]}}}, "line"),
    ({"flow": {"s": [{"line": 1}]}}, "text"),
    ({"external_calls": {"s": [{"line": 1}]}}, "name"),
    ({"edges": [{"caller": "s", "sites": []}]}, "callee"),
    ({"edges": [{"caller": "s", "callee": "a::b"}]}, "sites"),
    ({"edges": [{"callee": "a::b", "sites": [{"line": 1}]}]}, "caller"),
])
def test_a_missing_required_field_fails_the_whole_call(data, key):
    with pytest.raises(KeyError) as e:
        refiner.build_skims(data)
    assert e.value.args == (key,)


@pytest.mark.parametrize("data, candidates", [
    ({"edges": [{"caller": "s", "callee": "a::b", "sites": [{"args": ""}, {"line": 2, "args": "x"}]}]}, None),
    ({"edges": [{"caller": "s", "callee": "a::b", "sites": [{"line": None}, {"line": 2, "args": "x"}]}]}, None),
    ({"external_calls": {"s": [{"name": "f"}, {"name": "b", "line": 2, "args": "x"}]}}, None),
    ({"external_calls": {"s": [{"name": "f", "line": None}, {"name": "b", "line": 2, "args": "x"}]}}, None),
    ({}, [{"caller": "s", "callee_name": "b", "sites": [{"args": "y"}, {"line": 2, "args": "x"}]}]),
], ids=["edge site", "edge site with null", "external call", "external call with null", "candidate site"])
def test_a_call_site_without_a_line_is_left_out(data, candidates):
    got = refiner.build_skims(data, candidates)
    assert list(got) == ["s"] and got["s"].startswith("2 b") and "\n" not in got["s"]


def test_candidate_entries_need_caller_and_name_only_when_they_have_sites():
    assert refiner.build_skims({}, [{"sites": []}, {"candidates": ["x"]}]) == {}
    with pytest.raises(KeyError):
        refiner.build_skims({}, [{"sites": [{"line": 1}], "callee_name": "f"}])


def test_a_null_table_is_not_taken_as_absent():
    with pytest.raises(TypeError):
        refiner.build_skims({"defs": None})


def test_an_unpacking_is_shown_once_as_written():
    entry = {"line": 3, "rhs": "rv", "indent": 4, "unpack": "rv, status, headers = rv"}
    data = {"defs": {"s": {"status": [{"line": 1, "rhs": "None", "indent": 4}, entry], "headers": [entry],
                           "rv": [entry, {"line": 5, "rhs": "wrap(rv)", "indent": 4}]}}}
    assert refiner.build_skims(data, None, None)["s"] == "1 status = None\n3 rv, status, headers = rv\n5 rv = wrap(rv)"


@pytest.mark.parametrize("flow, shown", [
    ([("if x:", 1, 4), ("return 1", 2, 8), ("else:", 3, 4), ("raise E", 4, 8)], [1, 2, 3, 4]),
    ([("if x {", 1, 4), ("else", 3, 4), ("return 2", 4, 8)], [1, 3, 4]),
    ([("try:", 1, 4), ("else:", 3, 4), ("return 2", 5, 4)], [1, 5]),  # an else holding no step
    ([("if x:", 1, 4), ("return 1", 2, 8), ("else:", 3, 4)], [1, 2]),  # nothing after it
    ([("if x:", 1, 4), ("else if y", 3, 4)], [1, 3]),  # a condition of its own is always shown
])
def test_an_else_header_shows_only_when_its_branch_holds_steps(flow, shown):
    data = {"flow": {"s": [{"line": line, "text": text, "indent": indent} for text, line, indent in flow]}}
    skim = refiner.build_skims(data, None, None)["s"]
    assert [int(row.split(" ")[0]) for row in skim.split("\n")] == shown


def test_a_call_under_an_else_counts_as_its_step():
    data = {"flow": {"s": [{"line": 1, "text": "if x:", "indent": 4}, {"line": 3, "text": "else:", "indent": 4}]},
            "external_calls": {"s": [{"name": "log", "line": 4, "indent": 8}]}}
    assert refiner.build_skims(data, None, None)["s"] == "1 if x:\n3 else:\n4     log()  [extrn]"
