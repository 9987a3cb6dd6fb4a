"""_execution_facts and check_last_execution: the statements of a recorded run."""
import types

import pytest

import colloquy

CLEAN = "the run finished cleanly but resolved no ambiguous call sites and saw no runtime-only calls"
RAISED = ("the last run RAISED before finishing -- see run_raised for the traceback. "
          "Any facts above cover what ran before the crash.")
NO_RUN = ("no recorded execution yet -- run a .py file to record one (click its run button on the graph, "
          "or call execute_from)")
RUNTIME = ") -- runtime-only: dispatched through a value (callback/thread/reflection), no static edge exists"


def worked_example():
    return {
        "execution": {
            "collapsed": [{"caller": "a.py::main", "callee": "b.py::parse", "count": 3,
                           "examples": [{"args": {"n": 5}, "ret": 10, "ms": 0.02},
                                        {"args": {"n": 5}, "ret": 11}]}],
            "hook_errors": 3,
        },
        "enriched": {
            "symbols": {"b.py::parse": {"label": "parse"}},
            "candidate_edges": [{"caller": "a.py::main", "callee_name": "parse",
                                 "candidates": ["b.py::parse", "c.py::parse"]}],
        },
    }


def facts(ir, about=None):
    return colloquy._execution_facts(ir, about)


def test_worked_example(same):
    got = facts(worked_example())
    same(got, {
        "with_current_code": {
            "resolved": ["in a.py::main, parse() resolved to b.py::parse (x3) "
                         "(was one of: b.py::parse | c.py::parse) -- e.g. parse(n=5) -> 10 [0.02ms]"],
            "runtime_only": [],
        },
        "tracer_note": "the tracer's own instrumentation hit 3 internal error(s) while recording this run -- "
                       "some calls may be missing from the facts above. Not a crash of the traced program itself.",
    })


def test_an_empty_record_and_its_notes():
    assert facts({}) == {"with_current_code": {"resolved": [], "runtime_only": []}, "note": CLEAN}
    assert facts({}, ["parse"])["note"] == "nothing matched"
    # hook errors with no facts: both notes.
    assert list(facts({"execution": {"hook_errors": 3}})) == ["with_current_code", "note", "tracer_note"]


def test_runtime_only_statement_and_examples():
    ir = {"execution": {"dynamic": [{
        "caller": "m.py::main", "callee": "m.py::on_event", "count": 5,
        "examples": [{}, {"args": {"v": 1, "tag": "x"}, "raised": "ValueError: bad", "ret": 4, "ms": 1.5},
                     {"args": {"v": 1, "tag": "x"}, "ret": 9}, {"args": {"v": None, "tag": True}},
                     {"args": {"v": 3}, "ret": 1}]}]}}
    [line] = facts(ir)["with_current_code"]["runtime_only"]
    # An empty example is skipped, equal argument texts shown once, at most two.
    assert line == ("m.py::main called m.py::on_event (x5" + RUNTIME +
                    " -- e.g. on_event(v=1, tag=x) -- RAISED ValueError: bad [1.5ms]; also on_event(v=None, tag=True)")


@pytest.mark.parametrize("symbols, callee, name", [
    ({"b.py::f#Function": {"label": "f"}}, "b.py::f#Function", "f"),
    ({"b.py::f#Function": {"kind": "x"}}, "b.py::f#Function", "f#Function"),
    ({}, "orphan", "orphan"),
    ({}, "a::b::c", "c"),
])
def test_display_name(symbols, callee, name):
    ir = {"execution": {"collapsed": [{"caller": "m", "callee": callee, "count": 1, "examples": [{"args": {}}]}]},
          "enriched": {"symbols": symbols}}
    [line] = facts(ir)["with_current_code"]["resolved"]
    assert line == f"in m, {name}() resolved to {callee} (x1) -- e.g. {name}()"


def test_alternatives_need_a_nonempty_list_and_the_display_name():
    ir = worked_example()
    ir["enriched"]["candidate_edges"].append({"caller": "a.py::main", "callee_name": "parse", "candidates": []})
    assert "was one of" not in facts(ir)["with_current_code"]["resolved"][0]
    ir = worked_example()
    ir["enriched"]["symbols"]["b.py::parse"]["label"] = "Parse"
    assert "was one of" not in facts(ir)["with_current_code"]["resolved"][0]


@pytest.mark.parametrize("about, resolved, runtime", [
    (None, 1, 1),
    ([], 1, 1),
    (["PARSE"], 1, 0),         # capitals match the lower-case id
    (["zz"], 0, 0),
    (["handler"], 0, 0),       # a runtime-only label alone never matches
    (["on_tick"], 0, 1),
    (["main b.py"], 1, 0),     # across the joining space
    ([""], 1, 1),
    ([7], 0, 0),
])
def test_filter(about, resolved, runtime):
    ir = worked_example()
    ir["execution"]["dynamic"] = [{"caller": "t.py::loop", "callee": "t.py::on_tick", "count": 1}]
    ir["enriched"]["symbols"]["t.py::on_tick"] = {"label": "handler"}
    got = facts(ir, about)["with_current_code"]
    assert (len(got["resolved"]), len(got["runtime_only"])) == (resolved, runtime)


def test_a_crash_and_its_cap():
    ir = {"execution": {"program_error": "  boom\n  frame  \n", "collapsed": []}}
    got = facts(ir, ["nothing-here"])
    assert got["run_raised"] == "boom\n  frame" and got["note"] == RAISED
    exact = "x" * 3999 + "y"
    assert facts({"execution": {"program_error": " " + exact + "\n"}})["run_raised"] == exact
    long = "a" + "é" * 4000
    assert facts({"execution": {"program_error": long}})["run_raised"] == \
        "...[earlier frames truncated]...\n" + "é" * 4000


@pytest.mark.parametrize("ir, error", [
    ({"execution": {"collapsed": [{"caller": "a", "callee": "b"}]}}, "KeyError: 'count'"),
    ({"execution": {"dynamic": [{"callee": "b", "count": 1}]}}, "KeyError: 'caller'"),
    ({"enriched": {"candidate_edges": [{"caller": "a", "callee_name": "f"}]}}, "KeyError: 'candidates'"),
    ({"execution": {"collapsed": ["a.py::f"]}}, "TypeError"),
])
def test_malformed_records_fail_the_call(monkeypatch, ir, error):
    monkeypatch.setattr(colloquy, "tracer", types.SimpleNamespace(load_execution_ir=lambda root: ir))
    got = colloquy.run_index_tool(types.SimpleNamespace(source_root="/p"), "check_last_execution", {})
    assert got["error"].startswith(error)


def test_check_last_execution_loads_the_record_of_the_root(monkeypatch, same):
    asked = []
    ir = worked_example()

    def load(root):
        asked.append(root)
        return ir

    monkeypatch.setattr(colloquy, "tracer", types.SimpleNamespace(load_execution_ir=load))
    index = types.SimpleNamespace(source_root="/proj")
    same(colloquy.run_index_tool(index, "check_last_execution", {"about": ["parse"]}), facts(ir))
    assert colloquy.run_index_tool(index, "check_last_execution", {"about": ["nope"]})["with_current_code"] == \
        {"resolved": [], "runtime_only": []}
    assert asked == ["/proj", "/proj"]


@pytest.mark.parametrize("root, record", [(None, {"execution": {}}), ("/proj", None)])
def test_no_recorded_run(monkeypatch, root, record):
    asked = []
    monkeypatch.setattr(colloquy, "tracer",
                        types.SimpleNamespace(load_execution_ir=lambda r: asked.append(r) or record))
    got = colloquy.run_index_tool(types.SimpleNamespace(source_root=root), "check_last_execution", {}, None)
    assert got == {"error": NO_RUN}
    assert asked == ([] if root is None else [root])
