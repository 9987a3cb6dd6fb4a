"""execute_from: a traced run of a project file, its stamps and receipt; the limit of a run."""
import os
import re
import time
import types

import pytest

import colloquy
import terrain2
from traced_programs import SHAPES, alive

OFF = {"error": "execution isn't enabled in this session"}
NO_PATH = {"error": "pass `path`: the project-relative .py file to run under the tracer"}
OUTSIDE = {"error": "that path is outside the project"}
NOTE = "call check_last_execution for the per-call resolution facts + observed values"
FIRST = "first recorded run (nothing to compare)"
SAME = "no change since the last recorded run: every call site both runs reached went to the same targets"


@pytest.fixture
def state(tmp_path, monkeypatch):
    """The per-project state (the recorded run) lives under tmp_path."""
    home = tmp_path / "state"
    home.mkdir()
    monkeypatch.setenv("XDG_STATE_HOME", str(home))
    return home


class Index:
    """An index stand-in that records what apply_observed was given."""

    def __init__(self, root):
        self.source_root = root
        self.enriched = {"symbols": {}}
        self.applied = []

    def apply_observed(self, merged):
        self.applied.append(merged)


def empty_run(**extra):
    result = {"merged": {"collapsed": [], "dynamic": [], "confirmed": [], "external": []},
              "program_error": "", "changes": "", "stdout_tail": " \n\n "}
    result.update(extra)
    return result


class Tracer:
    EXECUTION_IR_NAME = "lastExecutionParsedIR.json"

    def __init__(self, result=None, error=None, previous=None):
        self.result = empty_run() if result is None else result
        self.error = error
        self.previous = previous
        self.calls = []

    def load_execution_ir(self, root):
        return self.previous

    def execute_and_observe(self, *args):
        self.calls.append(args)
        if self.error is not None:
            raise self.error
        return self.result


def session(root="/x"):
    return types.SimpleNamespace(exec_config={"root": root}, _turn_runtime="unset")


@pytest.fixture
def proj(tmp_path):
    """A project with runnable files of several shapes, and a file beside it."""
    root = tmp_path / "proj"
    (root / "sub").mkdir(parents=True)
    (root / "main.py").write_text("print('main')\n")
    (root / "sub" / "x.py").write_text("print('x')\n")
    (root / "LOUD.PY").write_text("print('loud')\n")
    (root / "notes.txt").write_text("text\n")
    (root / ".py").write_text("print('dot')\n")
    (tmp_path / "outside.py").write_text("print('out')\n")
    os.symlink(tmp_path / "outside.py", root / "link.py")
    os.symlink(root / "sub" / "x.py", root / "inner.py")
    return root


def run(monkeypatch, index, tool_input, s="default", tracer=None):
    t = tracer or Tracer()
    monkeypatch.setattr(colloquy, "tracer", t)
    got = colloquy.run_index_tool(index, "execute_from", tool_input, session() if s == "default" else s)
    return got, t


@pytest.mark.parametrize("s", [None, types.SimpleNamespace(), types.SimpleNamespace(exec_config={}),
                               types.SimpleNamespace(exec_config=None, on_fly_shell=True)])
def test_not_enabled(monkeypatch, s):
    got, t = run(monkeypatch, Index("/p"), {"path": "a.py"}, s)
    assert got == OFF and t.calls == []


def test_no_root(monkeypatch):
    got, t = run(monkeypatch, Index(None), {"path": "a.py"})
    assert got == {"error": "no project root available to run in"} and t.calls == []


@pytest.mark.parametrize("tool_input", [{}, {"path": None}, {"path": ""}, {"path": " /\\/ "}, {"path": "\t"}])
def test_no_path(monkeypatch, tool_input):
    got, t = run(monkeypatch, Index("/p"), tool_input)
    assert got == NO_PATH and t.calls == []


@pytest.mark.parametrize("path, runs", [
    ("main.py", "main.py"),
    (" \\sub\\x.py ", "sub/x.py"),
    ("//sub/x.py", "sub/x.py"),
    ("./sub/../main.py", "main.py"),
    ("LOUD.PY", "LOUD.PY"),
    ("inner.py", "sub/x.py"),    # a link inside the project runs its target
])
def test_paths_that_run(monkeypatch, proj, path, runs):
    got, t = run(monkeypatch, Index(str(proj)), {"path": path})
    assert got["status"] == "finished cleanly"
    [(_enriched, target, root, limit)] = t.calls
    assert (target, root, limit) == (str(proj / runs), str(proj), 120)


@pytest.mark.parametrize("path, want", [
    ("../outside.py", OUTSIDE),
    ("sub/../../outside.py", OUTSIDE),
    ("link.py", OUTSIDE),
    ("notes.txt", {"error": "not a runnable .py file: notes.txt"}),
    ("sub", {"error": "not a runnable .py file: sub"}),
    ("\\sub\\", {"error": "not a runnable .py file: sub/"}),
    ("missing.py", {"error": "not a runnable .py file: missing.py"}),
    (".py", {"error": "not a runnable .py file: .py"}),
])
def test_paths_that_are_refused(monkeypatch, proj, path, want):
    got, t = run(monkeypatch, Index(str(proj)), {"path": path})
    assert got == want and t.calls == []


def test_an_absolute_path_is_taken_below_the_root(monkeypatch, proj):
    inside = str(proj / "sub" / "x.py")
    got, t = run(monkeypatch, Index(str(proj)), {"path": inside})
    assert got["status"] == "finished cleanly" and t.calls[0][1] == inside  # inside the root: that file
    outside = str(proj.parent / "outside.py")
    got, t = run(monkeypatch, Index(str(proj)), {"path": outside})
    assert got == {"error": "not a runnable .py file: " + outside.lstrip("/")} and t.calls == []
    (proj / "abs").mkdir()
    (proj / "abs" / "f.py").write_text("")
    got, t = run(monkeypatch, Index(str(proj)), {"path": "/abs/f.py"})
    assert t.calls[0][1] == str(proj / "abs" / "f.py")


def test_the_empty_run(monkeypatch, proj, same):
    index = Index(str(proj))
    s = session()
    tracer = Tracer()
    got, _ = run(monkeypatch, index, {"path": "main.py"}, s, tracer)
    same(got, {
        "status": "finished cleanly",
        "summary": "0 ambiguous call site(s) resolved by this run, 0 runtime-only call(s) observed, "
                   "0 static edges exercised, 0 external calls (stdlib/third-party).",
        "changes_since_last_run": FIRST,
        "saved": "lastExecutionParsedIR.json",
        "note": NOTE,
    })
    merged = tracer.result["merged"]
    assert index.applied == [merged] and index.applied[0] is merged
    assert tracer.calls[0][0] is index.enriched
    assert list(s._turn_runtime) == ["collapsed", "dynamic", "confirmed", "program_error"]
    for key in ("collapsed", "dynamic", "confirmed"):
        assert s._turn_runtime[key] is merged[key]
    assert s._turn_runtime["program_error"] == ""


@pytest.mark.parametrize("previous, changes, shown", [
    (None, "", FIRST),
    ({"execution": {}}, "", SAME),
    ({"execution": {}}, "in f, g() now reached a (last run: b)", "in f, g() now reached a (last run: b)"),
])
def test_no_changes_after_a_recorded_run_say_the_runs_agree(monkeypatch, proj, previous, changes, shown):
    got, _ = run(monkeypatch, Index(str(proj)), {"path": "main.py"},
                 tracer=Tracer(empty_run(changes=changes), previous=previous))
    assert got["changes_since_last_run"] == shown


def test_a_raising_run_with_changes_and_output(monkeypatch, proj, same):
    merged = {"collapsed": [1], "dynamic": [1, 2], "confirmed": [], "external": [1, 2, 3]}
    result = empty_run(merged=merged, program_error="ValueError: x\n  File a\n    line\n\n",
                       changes="in a, f() now reached b", stdout_tail="out\n", stderr_tail="  err  ")
    got, _ = run(monkeypatch, Index(str(proj)), {"path": "main.py"}, tracer=Tracer(result))
    same(got, {
        "status": "program raised: ValueError: x",
        "summary": "1 ambiguous call site(s) resolved by this run, 2 runtime-only call(s) observed, "
                   "0 static edges exercised, 3 external calls (stdlib/third-party).",
        "changes_since_last_run": "in a, f() now reached b",
        "saved": "lastExecutionParsedIR.json",
        "note": NOTE,
        "crash_traceback": "File a\n    line",
        "stdout_tail": "out\n",
        "stderr_tail": "  err  ",
    })
    one_line = empty_run(program_error="KeyError: 'k'")
    got, _ = run(monkeypatch, Index(str(proj)), {"path": "main.py"}, tracer=Tracer(one_line))
    assert got["status"] == "program raised: KeyError: 'k'" and "crash_traceback" not in got


@pytest.mark.parametrize("tracer, error", [
    (Tracer(error=RuntimeError("the run passed its time limit")), "the run passed its time limit"),
    (Tracer(error=ValueError("odd")), "ValueError: odd -- the tool call failed; check the input shape and retry"),
    (Tracer({"program_error": ""}), "KeyError: 'merged'"),
    (Tracer(empty_run(merged={"collapsed": [], "dynamic": [], "confirmed": []})), "KeyError: 'external'"),
    (Tracer({k: v for k, v in empty_run().items() if k != "stdout_tail"}), "KeyError: 'stdout_tail'"),
])
def test_tracer_failures(monkeypatch, proj, tracer, error):
    got, _ = run(monkeypatch, Index(str(proj)), {"path": "main.py"}, tracer=tracer)
    assert list(got) == ["error"] and got["error"].startswith(error)


# --- the real tracer ----------------------------------------------------------------

MAIN = """
import threading
from shapes import Square, Circle, helper

KEEP = []


def on_event(v):
    return v * 2


HANDLERS = {"e": on_event}


def worker(n):
    return n


def main():
    helper(1)
    shape = Square(3)
    shape.describe(2)
    for v in (1, 2, 3, 4, 1):
        HANDLERS["e"](v)
    t = threading.Thread(target=worker, args=(7,))
    KEEP.append(t)
    t.start()
    t.join()


main()
"""

DESCRIBE = "shapes.py::Shape#Class.describe#Method"
SQUARE_AREA = "shapes.py::Square#Class.area#Method"
CIRCLE_AREA = "shapes.py::Circle#Class.area#Method"


def stamps(index):
    return {i: n["observed"]["reason"] for i, n in index.nodes.items() if "observed" in n}


def test_a_real_run_stamps_the_index_and_states_its_facts(tmp_path, state):
    root = tmp_path / "shapes"
    root.mkdir()
    (root / "shapes.py").write_text(SHAPES)
    (root / "main.py").write_text(MAIN)
    (root / "again.py").write_text(MAIN.replace("Square(3)", "Circle(1)"))
    (root / "crash.py").write_text("def boom():\n    raise ValueError('no way')\n\nboom()\n")
    index = colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))
    s = session(str(root))

    got = colloquy.run_index_tool(index, "execute_from", {"path": "main.py"}, s)
    execution = colloquy.tracer.load_execution_ir(str(root))["execution"]
    counts = [len(execution[k]) for k in ("collapsed", "dynamic", "confirmed", "external")]
    assert counts == [1, 3, 4, 3]
    assert got["summary"] == ("1 ambiguous call site(s) resolved by this run, 3 runtime-only call(s) observed, "
                              "4 static edges exercised, 3 external calls (stdlib/third-party).")
    assert got["status"] == "finished cleanly" and got["changes_since_last_run"] == FIRST
    assert stamps(index) == {SQUARE_AREA: "collapse", "main.py::on_event#Function": "dynamic",
                             "main.py::worker#Function": "dynamic", "shapes.py::<module>": "dynamic"}
    assert s._turn_runtime["collapsed"][0]["callee"] == SQUARE_AREA

    facts = colloquy.run_index_tool(index, "check_last_execution", {"about": ["AREA"]}, None)
    [resolved] = facts["with_current_code"]["resolved"]
    assert re.fullmatch(
        re.escape(f"in {DESCRIBE}, area() resolved to {SQUARE_AREA} (x1) (was one of: {CIRCLE_AREA} | "
                  f"{SQUARE_AREA}) -- e.g. area(self=<shapes.Square object at ") + r"0x[0-9a-f]+>, k=2\) -> 18 \[[0-9.]+ms\]",
        resolved)
    assert facts["with_current_code"]["runtime_only"] == [] and list(facts) == ["with_current_code"]
    runtime = colloquy.run_index_tool(index, "check_last_execution", {"about": ["on_event", "worker"]})
    assert [line.split(" (x")[0] for line in runtime["with_current_code"]["runtime_only"]] == [
        "main.py::main#Function called main.py::on_event#Function",
        "main.py::main#Function called main.py::worker#Function"]
    assert "e.g. on_event(v=1) -> 2 [" in runtime["with_current_code"]["runtime_only"][0]
    assert "; also on_event(v=2) -> 4 [" in runtime["with_current_code"]["runtime_only"][0]

    same_again = colloquy.run_index_tool(index, "execute_from", {"path": "main.py"}, s)
    assert same_again["changes_since_last_run"] == SAME and same_again["summary"] == got["summary"]

    again = colloquy.run_index_tool(index, "execute_from", {"path": "again.py"}, s)
    assert again["changes_since_last_run"] == \
        f"in {DESCRIBE}, area() now reached {CIRCLE_AREA} (last run: {SQUARE_AREA})"
    assert stamps(index)[CIRCLE_AREA] == "collapse" and SQUARE_AREA not in stamps(index)

    crash = colloquy.run_index_tool(index, "execute_from", {"path": "crash.py"}, s)
    assert crash["status"] == "program raised: ValueError: no way"
    assert crash["crash_traceback"].startswith("Traceback (most recent call last):")
    assert crash["crash_traceback"].endswith("ValueError: no way")
    assert s._turn_runtime["program_error"].startswith("ValueError: no way\n")
    facts = colloquy.run_index_tool(index, "check_last_execution", {}, None)
    assert facts["run_raised"].endswith("ValueError: no way") and facts["note"].startswith("the last run RAISED")


def test_a_repro_past_its_limit_leaves_no_process(tmp_path, monkeypatch):
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    root = tmp_path / "proj"
    root.mkdir()
    pid_file = tmp_path / "pid"
    code = ("import subprocess, time\n"
            "p = subprocess.Popen(['sleep', '60'])\n"
            f"open({str(pid_file)!r}, 'w').write(str(p.pid))\n"
            "time.sleep(60)\n")
    index = types.SimpleNamespace(source_root=str(root), enriched={"root": str(root), "symbols": {}})
    got = colloquy.run_index_tool(index, "execute_generated_testcase", {"code": code, "timeout": 2},
                                  session(str(root)))
    assert got["error"].startswith("couldn't run it: ") and "2 seconds" in got["error"]
    pid = int(pid_file.read_text())
    for _ in range(100):
        if not alive(pid):
            break
        time.sleep(0.02)
    assert not alive(pid)
    assert os.listdir(folder) == []
