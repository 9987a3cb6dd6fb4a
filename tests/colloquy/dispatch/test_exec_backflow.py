"""The backflow tool: the index's static answer, with the values the last recorded run passed."""
import types

import pytest

import colloquy
import terrain2

TARGET = "a.py::price#Function"


def static_answer(target=TARGET):
    return {"target": {"id": target, "label": "price"}, "feeds": {"qty": [], "rate": []}, "hint": "h"}


class Index:
    """A stand-in whose backflow answers a fixed value and records its calls."""

    def __init__(self, answer, source_root="/proj"):
        self.answer = answer
        self.source_root = source_root
        self.asked = []

    def backflow(self, name_or_id):
        self.asked.append(name_or_id)
        return self.answer


class Tracer:
    def __init__(self, ir):
        self.ir = ir
        self.loads = []

    def load_execution_ir(self, root):
        self.loads.append(root)
        return self.ir


def call(callee, *examples, count=1):
    return {"caller": "a.py::main", "callee": callee, "count": count, "examples": list(examples)}


def args(**values):
    return {"args": values, "ret": None}


def run(monkeypatch, index, ir, tool_input=None):
    tracer = Tracer(ir)
    monkeypatch.setattr(colloquy, "tracer", tracer)
    got = colloquy.run_index_tool(index, "backflow", {"name_or_id": "price"} if tool_input is None else tool_input)
    return got, tracer


def test_values_of_every_list_are_gathered(monkeypatch, same):
    ir = {"execution": {
        "collapsed": [call(TARGET, args(qty=1, rate=0.5), args(qty=1, rate=0.5)), call("a.py::other", args(qty=99))],
        "dynamic": [call(TARGET, args(qty=2, rate=0.5, extra="k"), {"ret": 3}, args())],
        "confirmed": [call(TARGET, args(qty=1, rate=0.75)), "not a call", {"callee": TARGET}],
        "program_error": "", "hook_errors": 4,
    }}
    answer = static_answer()
    index = Index(answer)
    got, tracer = run(monkeypatch, index, ir)
    assert got is answer and index.asked == ["price"] and tracer.loads == ["/proj"]
    same(got, {"target": {"id": TARGET, "label": "price"}, "feeds": {"qty": [], "rate": []}, "hint": "h",
               "real_values": {"qty": [1, 2], "rate": [0.5, 0.75], "extra": ["k"]}})


def test_five_distinct_values_of_seven_in_call_order(monkeypatch):
    examples = [args(qty=v) for v in (7, 3, 7, 5, 1, 9, 2, 4)]
    got, _ = run(monkeypatch, Index(static_answer()), {"execution": {"dynamic": [call(TARGET, *examples)]}})
    assert got["real_values"] == {"qty": [7, 3, 5, 1, 9]}


def test_values_are_compared_as_the_host_compares_them(monkeypatch):
    values = [1, True, 1.0, "1", [1, 2], [True, 2.0], {"a": 1, "b": 2}, {"b": 2, "a": 1}, None, None]
    got, _ = run(monkeypatch, Index(static_answer()),
                 {"execution": {"collapsed": [call(TARGET, *[args(v=v) for v in values])]}})
    assert got["real_values"] == {"v": [1, "1", [1, 2], {"a": 1, "b": 2}, None]}


@pytest.mark.parametrize("answer, root, ir, loads", [
    ({"target": {"id": TARGET}}, "/proj", {"execution": {"dynamic": [call(TARGET, args(qty=1))]}}, []),
    ({"target": {"id": TARGET}, "feeds": None}, "/proj", {"execution": {}}, []),
    ({"error": "no symbol matching 'price'"}, "/proj", {"execution": {}}, []),
    (static_answer(), None, {"execution": {"dynamic": [call(TARGET, args(qty=1))]}}, []),
    (static_answer(), "/proj", None, ["/proj"]),
    (static_answer(), "/proj", {}, ["/proj"]),
    (static_answer(), "/proj", {"execution": {"dynamic": [call("a.py::other", args(qty=1))], "n": 3}}, ["/proj"]),
    (static_answer(), "/proj", {"execution": {"dynamic": [call(TARGET, {"args": {}}, {"args": None})]}}, ["/proj"]),
])
def test_the_static_answer_alone(monkeypatch, answer, root, ir, loads):
    want = dict(answer)
    got, tracer = run(monkeypatch, Index(answer, root), ir)
    assert got == want and "real_values" not in got and tracer.loads == loads


@pytest.mark.parametrize("ir, tool_input, error", [
    ({"execution": {"dynamic": [call(TARGET, "an example")]}}, None, "TypeError"),
    ({"execution": {}}, {}, "KeyError: 'name_or_id'"),
])
def test_failures(monkeypatch, ir, tool_input, error):
    got, _ = run(monkeypatch, Index(static_answer()), ir, tool_input)
    assert got["error"].startswith(error)


# --- the real index and tracer ------------------------------------------------------

LIB = "def price(qty, rate=1):\n    return qty * rate\n"
# The same function after an edit the map has not seen: one more keyword.
LIB_EDITED = "def price(qty, rate=1, coupon=None):\n    return qty * rate\n"
MAIN = """
from lib import price


def small():
    for q in (1, 2, 1, 3, 2):
        price(q, rate=2)


def large():
    price(4, rate=2)
    price(5, rate=2)


def coupons():
    price(6, rate=2, coupon="spring")
    price(7, rate=2, coupon="spring")


small()
large()
coupons()
"""


def test_real_values_of_a_real_run(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    root = tmp_path / "proj"
    root.mkdir()
    (root / "lib.py").write_text(LIB)
    (root / "main.py").write_text(MAIN.replace(', coupon="spring"', ""))
    index = colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))
    s = types.SimpleNamespace(exec_config={"root": str(root)}, _turn_runtime=None)

    before = colloquy.run_index_tool(index, "backflow", {"name_or_id": "price"}, s)
    assert before == index.backflow("price") and "real_values" not in before
    assert before["parameters"] == ["qty", "rate"] and list(before["feeds"]) == ["qty", "rate"]

    (root / "lib.py").write_text(LIB_EDITED)
    (root / "main.py").write_text(MAIN)
    assert colloquy.run_index_tool(index, "execute_from", {"path": "main.py"}, s)["status"] == "finished cleanly"
    after = colloquy.run_index_tool(index, "backflow", {"name_or_id": "price"}, s)
    assert {k: v for k, v in after.items() if k != "real_values"} == before
    assert list(after)[-1] == "real_values"
    # Seven distinct quantities from three callers: the first five in call order.
    assert after["real_values"] == {"qty": [1, 2, 3, 4, 5], "rate": [2], "coupon": [None, "spring"]}
