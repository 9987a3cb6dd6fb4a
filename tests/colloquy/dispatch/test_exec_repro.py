"""execute_generated_testcase: a repro run under the tracer, its file and its receipt."""
import os
import stat
import types

import pytest

import colloquy
import terrain2

NO_CODE = {"error": "pass `code`: a short, self-contained Python repro to run."}
OFF = {"error": "execution isn't enabled in this session"}
# A hand-built map: "run" and "far" untagged; the method as the analyzer tags it.
SYMBOLS = ["a.py::run", "pkg/b.py::Cart#Class.add#Method", "/abs/c.py::far"]


@pytest.fixture
def tmp(tmp_path, monkeypatch):
    """The platform's temporary directory, private to the test."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    return folder


class Tracer:
    """Canned answers; records each call and what the repro file held then."""

    def __init__(self, receipt=None, error=None):
        self.receipt = {"observed": []} if receipt is None else receipt
        self.error = error
        self.calls, self.norms, self.files = [], [], []

    def run_entry_traced(self, *args):
        path = args[0]
        self.calls.append(args)
        self.files.append((os.path.dirname(path), os.path.basename(path), stat.S_IMODE(os.stat(path).st_mode),
                           open(path, encoding="utf-8").read()))
        if self.error is not None:
            raise self.error
        return self.receipt

    def _norm_path(self, p):
        self.norms.append(p)
        return "/norm" + p


def index(symbols=SYMBOLS, root="/proj"):
    return types.SimpleNamespace(source_root=root, enriched={"root": root, "symbols": {s: {} for s in symbols}})


def session():
    return types.SimpleNamespace(exec_config={"root": "/exec"}, on_fly_shell=True)


def run(tracer, monkeypatch, tool_input, s="default", ix=None):
    monkeypatch.setattr(colloquy, "tracer", tracer)
    return colloquy.run_index_tool(ix or index(), "execute_generated_testcase", tool_input,
                                   session() if s == "default" else s)


def seen(path, qual, args, ret="absent"):
    example = {"args": args}
    if ret != "absent":
        example["ret"] = ret
    return {"callee_path": path, "callee_qual": qual, "examples": [example]}


@pytest.mark.parametrize("tool_input", [{"code": "   "}, {"code": 5}, {}, {"code": ""}, {"code": "\n\t"}])
def test_no_code(tmp, monkeypatch, tool_input):
    t = Tracer()
    assert run(t, monkeypatch, tool_input) == NO_CODE
    assert t.calls == [] and os.listdir(tmp) == []


@pytest.mark.parametrize("s", [None, types.SimpleNamespace(on_fly_shell=True),
                               types.SimpleNamespace(exec_config={}), types.SimpleNamespace(exec_config=None)])
def test_not_enabled(tmp, monkeypatch, s):
    t = Tracer()
    assert run(t, monkeypatch, {"code": "print(1)"}, s) == OFF
    assert t.calls == []


@pytest.mark.parametrize("tool_input, timeout", [({}, 60), ({"timeout": 5}, 5), ({"timeout": None}, None),
                                                 ({"timeout": "9"}, "9")])
def test_the_run_and_its_file(tmp, monkeypatch, tool_input, timeout):
    t = Tracer()
    code = "print('é')\n"
    assert run(t, monkeypatch, dict(tool_input, code=code)) == {"ran": "clean, no exception"}
    [(path, root, given)] = t.calls
    assert (root, given) == ("/exec", timeout) and os.path.isabs(path)
    [(folder, name, mode, content)] = t.files
    assert folder == str(tmp) and name.endswith("_repro.py") and mode == 0o600 and content == code
    assert os.listdir(tmp) == []
    # Each symbol's file, joined to the map's root unless absolute, in the tracer's form.
    assert t.norms == ["/proj/a.py", "/proj/pkg/b.py", "/abs/c.py"]


@pytest.mark.parametrize("error, want", [
    ("ValueError: no summary\n  File x, line 1\n  File y, line 2\n",
     {"ran": "raised -- ValueError: no summary", "traceback": "File x, line 1\n  File y, line 2"}),
    ("KeyError: 'k'", {"ran": "raised -- KeyError: 'k'"}),
    (None, {"ran": "clean, no exception"}),
    ("", {"ran": "clean, no exception"}),
])
def test_headline_and_traceback(tmp, monkeypatch, same, error, want):
    t = Tracer({"observed": [], "program_error": error})
    same(run(t, monkeypatch, {"code": "x"}), want)


def test_observed_values(tmp, monkeypatch, same):
    observed = [
        seen("/norm/proj/a.py", "run", {"x": 1, "y": "a"}),
        seen("/norm/proj/pkg/b.py", "Cart#Class.add#Method", {"self": "<Cart>", "n": None, "ok": True},
             [1.5, "b"]),
        seen("/norm/proj/a.py", "run", {"x": 1, "y": "a"}),          # the same line again
        seen("/usr/lib/python3/json/__init__.py", "dumps", {"obj": 1}, "1"),  # no map symbol
        {"callee_path": "/norm/proj/a.py", "callee_qual": "run", "examples": []},
        {"callee_path": "/norm/proj/a.py", "callee_qual": "run", "examples": [{}]},
        {"callee_path": "/norm/proj/a.py", "callee_qual": "run"},
        seen("/proj/a.py", "run", {"x": 2}),                        # not the tracer's path form
        seen("/norm/abs/c.py", "far", {}, {"k": "v"}),
    ]
    t = Tracer({"observed": observed, "stdout_tail": "  out\n", "stderr_tail": " \n \n"})
    same(run(t, monkeypatch, {"code": "x"}), {
        "ran": "clean, no exception",
        "observed_values": ["run(x=1, y=a) -> None", "add#Method(self=<Cart>, n=None, ok=True) -> [1.5, 'b']",
                            "far() -> {'k': 'v'}"],
        "stdout_tail": "  out\n",
    })


def test_at_most_ten_lines(tmp, monkeypatch):
    observed = [seen("/norm/proj/a.py", "run", {"i": i}, i) for i in range(12)]
    t = Tracer({"observed": observed, "stderr_tail": "warn"})
    got = run(t, monkeypatch, {"code": "x"})
    assert got["observed_values"] == [f"run(i={i}) -> {i}" for i in range(10)]
    assert got["stderr_tail"] == "warn"


@pytest.mark.parametrize("error, want", [
    (RuntimeError("the run passed its time limit"), {"error": "couldn't run it: the run passed its time limit"}),
    (ValueError("odd"), {"error": "ValueError: odd -- the tool call failed; check the input shape and retry"}),
])
def test_a_failing_tracer_leaves_no_file(tmp, monkeypatch, error, want):
    t = Tracer(error=error)
    assert run(t, monkeypatch, {"code": "x"}) == want
    assert len(t.files) == 1 and os.listdir(tmp) == []


@pytest.mark.parametrize("receipt, config, error", [
    ({"program_error": ""}, {"root": "/exec"}, "KeyError: 'observed'"),
    ({"observed": [{"callee_qual": "f"}]}, {"root": "/exec"}, "KeyError: 'callee_path'"),
    ({"observed": []}, {"dir": "/exec"}, "KeyError: 'root'"),
])
def test_other_failures_leave_no_file(tmp, monkeypatch, receipt, config, error):
    t = Tracer(receipt)
    got = run(t, monkeypatch, {"code": "x"}, types.SimpleNamespace(exec_config=config))
    assert got["error"].startswith(error)
    assert os.listdir(tmp) == []


REPRO = """
from shop import total, Cart

total([2, 3], rate=0.5)
Cart("bob").add(4, note="gift")
print("done")
"""

SHOP = """
def total(prices, rate=1):
    return sum(prices) * rate


class Cart:
    def __init__(self, owner):
        self.owner = owner
        self.items = []

    def add(self, n, note=None):
        self.items.append(n)
        return len(self.items)
"""


def test_a_real_repro_lists_real_values(tmp, tmp_path, monkeypatch):
    root = tmp_path / "proj"
    root.mkdir()
    (root / "shop.py").write_text(SHOP)
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))
    s = types.SimpleNamespace(exec_config={"root": str(root)})
    got = colloquy.run_index_tool(ix, "execute_generated_testcase", {"code": REPRO, "timeout": 20}, s)
    assert got["ran"] == "clean, no exception" and got["stdout_tail"].strip() == "done"
    # The module's import, the function and the method with their real values, in call order.
    module, function, init, method = got["observed_values"]
    assert module == "<module>() -> None"
    assert function == "total#Function(prices=[2, 3], rate=0.5) -> 2.5"
    assert init.startswith("__init__#Method(self=<shop.Cart object at ") and init.endswith(", owner=bob) -> None")
    assert method.startswith("add#Method(self=<shop.Cart object at ") and method.endswith(", n=4, note=gift) -> 1")
    assert os.listdir(tmp) == []


def test_a_real_repro_that_raises(tmp, tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    (root / "shop.py").write_text(SHOP)
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))
    s = types.SimpleNamespace(exec_config={"root": str(root)})
    code = "from shop import total\ntotal(None)\n"
    got = colloquy.run_index_tool(ix, "execute_generated_testcase", {"code": code}, s)
    assert got["ran"] == "raised -- TypeError: 'NoneType' object is not iterable"
    assert got["traceback"].startswith("Traceback (most recent call last):")
    assert got["traceback"].endswith("TypeError: 'NoneType' object is not iterable")
    # A call that raised has no ret: it shows None.
    assert got["observed_values"] == ["<module>() -> None", "total#Function(prices=None, rate=1) -> None"]
    assert os.listdir(tmp) == []
