"""execute_and_observe: sorting a real run against a real refined map, and the record it leaves."""
import json
import os
import stat
import subprocess
import sys

import pytest

import memory
import refiner
import terrain2
import tracer
from traced_programs import SHAPES


MAIN = """
import threading
from shapes import {shape}, helper

KEEP = []


def on_event(v):
    return v * 2


HANDLERS = {{"e": on_event}}


def worker(n):
    return n


def main():
    helper(1)
    shape = {shape}(3)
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
THREADING = os.path.realpath(sys.modules["threading"].__file__)


def project(write, shape="Square"):
    write("shapes.py", SHAPES)
    return write("main.py", MAIN.format(shape=shape))


def refined(root):
    enriched = refiner.parse(terrain2.analyze_directory(root))
    # The candidate tier the index's dispatch expansion adds for a call of
    # the base method with overrides.
    if not any(c["caller"] == DESCRIBE for c in enriched["candidate_edges"]):
        enriched["candidate_edges"].append({"caller": DESCRIBE, "callee_name": "area",
                                            "candidates": [CIRCLE_AREA, SQUARE_AREA], "sites": []})
    return enriched


def pairs(entries):
    return [(e["caller"], e["callee"], e["count"]) for e in entries]


def run(write, shape="Square"):
    entry = project(write, shape)
    return tracer.execute_and_observe(refined(write.root), entry, write.root, 120)


def test_each_call_is_sorted_into_its_bucket(write, state):
    got = run(write)
    merged = got["merged"]
    assert list(merged) == ["collapsed", "dynamic", "confirmed", "external"]
    assert pairs(merged["confirmed"]) == [
        ("main.py::<module>", "main.py::main#Function", 1),
        ("main.py::main#Function", "shapes.py::helper#Function", 1),
        ("main.py::main#Function", "shapes.py::Square#Class.__init__#Method", 1),
        ("main.py::main#Function", "shapes.py::Shape#Class.describe#Method", 1),
    ]
    assert pairs(merged["collapsed"]) == [(DESCRIBE, SQUARE_AREA, 1)]
    assert pairs(merged["dynamic"]) == [
        ("main.py::<module>", "shapes.py::<module>", 1),
        ("main.py::main#Function", "main.py::on_event#Function", 5),
        ("main.py::main#Function", "main.py::worker#Function", 1),
    ]
    assert pairs(merged["external"]) == [
        ("main.py::main#Function", THREADING + "::Thread.__init__", 1),
        ("main.py::main#Function", THREADING + "::Thread.start", 1),
        ("main.py::main#Function", THREADING + "::Thread.join", 1),
    ]
    assert got["program_error"] == "" and got["changes"] == "" and got["hook_errors"] == 0


def test_examples_hold_the_real_values(write, state):
    merged = run(write)["merged"]
    [area] = merged["collapsed"]
    [example] = area["examples"]
    assert example["args"]["k"] == 2 and example["ret"] == 18
    assert example["args"]["self"].startswith("<shapes.Square object at ")
    assert isinstance(example["ms"], float) and example["ms"] >= 0
    event = next(e for e in merged["dynamic"] if e["callee"] == "main.py::on_event#Function")
    # Five calls, three examples with distinct arguments, in call order.
    assert [(x["args"], x["ret"]) for x in event["examples"]] == [({"v": 1}, 2), ({"v": 2}, 4), ({"v": 3}, 6)]
    worker = next(e for e in merged["dynamic"] if e["callee"] == "main.py::worker#Function")
    assert worker["examples"][0]["args"] == {"n": 7} and worker["examples"][0]["ret"] == 7


def test_the_record_is_given_back_after_a_restart(write, state):
    got = run(write)
    code = "import json, sys, tracer; print(json.dumps(tracer.load_execution_ir(sys.argv[1])))"
    out = subprocess.run([sys.executable, "-c", code, write.root], capture_output=True, text=True, check=True,
                         env=dict(os.environ))
    ir = json.loads(out.stdout)
    assert ir == tracer.load_execution_ir(write.root)
    execution = ir["execution"]
    for bucket in ("collapsed", "dynamic", "confirmed", "external"):
        assert execution[bucket] == got["merged"][bucket]
    assert execution["program_error"] == "" and execution["hook_errors"] == 0
    assert ir["enriched"]["symbols"][SQUARE_AREA] == {"label": "area"}
    assert ir["enriched"]["candidate_edges"][-1]["caller"] == DESCRIBE


def test_a_run_reaching_the_other_override_reports_the_change(write, state):
    assert run(write)["changes"] == ""
    again = run(write, shape="Circle")
    assert again["changes"] == (f"in {DESCRIBE}, area() now reached {CIRCLE_AREA} (last run: {SQUARE_AREA})")
    assert run(write, shape="Circle")["changes"] == ""


def test_the_record_file_is_owner_only_and_replaced_whole(write, state):
    run(write)
    folder = memory.project_dir(write.root)
    path = folder / tracer.EXECUTION_IR_NAME
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    # A wider mode and a longer old content do not survive the next run.
    path.write_text(json.dumps({"execution": {}, "junk": "x" * 100000}))
    os.chmod(path, 0o644)
    run(write, shape="Circle")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    ir = json.loads(path.read_text())
    assert "junk" not in ir and ir == tracer.load_execution_ir(write.root)
    assert sorted(os.listdir(folder)) == [tracer.EXECUTION_IR_NAME]


@pytest.mark.parametrize("content", [None, "{not json", "[1, 2]", '{"execution": 3}'])
def test_no_usable_record_loads_as_none(write, state, content):
    if content is not None:
        folder = memory.project_dir(write.root)
        folder.mkdir(parents=True)
        (folder / tracer.EXECUTION_IR_NAME).write_text(content)
    assert tracer.load_execution_ir(write.root) is None


def test_calls_from_code_the_map_does_not_know_are_left_out(write, state):
    write("lib.py", "def f(x):\n    return x\n")
    entry = write("main.py", "import lib\n\ndef g():\n    return lib.f(2)\n\ng()\n")
    enriched = refiner.parse(terrain2.analyze_directory(write.root))
    # As if f were written after the map was built: no symbol, no edge.
    del enriched["symbols"]["lib.py::f#Function"]
    enriched["edges"] = [e for e in enriched["edges"] if e["callee"] != "lib.py::f#Function"]
    merged = tracer.execute_and_observe(enriched, entry, write.root, 120)["merged"]
    callees = [e["callee"] for bucket in merged.values() for e in bucket]
    assert "lib.py::f#Function" not in callees
    assert ("main.py::<module>", "main.py::g#Function", 1) in pairs(merged["confirmed"])
