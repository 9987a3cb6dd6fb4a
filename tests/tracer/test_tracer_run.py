"""run_entry_traced and the child run: key forms, values, errors, the limit, the streams, the hook's own faults."""
import os
import time

import pytest

import refiner
import terrain2
import tracer
from traced_programs import alive

LIB = """
class Box:
    def size(self, n):
        return n * 2

    class Lid:
        def shut(self):
            return True


def outer(x):
    def inner(y):
        return y + 1
    return inner(x)


def build():
    class Local:
        def ping(self, v):
            return v
    return Local().ping("p")


def method_holder():
    return Box().size(4)
"""


def observed(result):
    return {(o["callee_path"], o["callee_qual"]): o for o in result["observed"]}


@pytest.fixture
def lib(write):
    return write("pkg/lib.py", LIB)


def repro(tmp_path, code):
    path = tmp_path / "r_repro.py"
    path.write_text(code)
    return str(path)


def test_callees_are_named_in_the_map_key_form(tmp_path, write, lib):
    code = ("from pkg.lib import Box, outer, build\n"
            "Box().size(3)\nBox.Lid().shut()\nouter(1)\nbuild()\n")
    # The root is named through a link: paths come back with links resolved.
    link = tmp_path / "link"
    os.symlink(write.root, link)
    got = observed(tracer.run_entry_traced(repro(tmp_path, code), str(link), 60))
    path = tracer._norm_path(lib)
    assert path == os.path.realpath(lib) and path.startswith(write.root)
    quals = {q for p, q in got if p == path}
    assert quals == {"<module>", "Box#Class.size#Method", "Box#Class.Lid#Class.shut#Method", "outer#Function",
                     "outer#Function.inner#Function", "build#Function", "build#Function.Local#Class.ping#Method"}
    # Every function and method observed is named exactly as the map names it.
    symbols = refiner.parse(terrain2.analyze_directory(write.root))["symbols"]
    assert {"pkg/lib.py::" + q for q in quals} - set(symbols) == set()
    assert tracer._norm_path(os.path.join(str(link), "pkg", "lib.py")) == path
    size = got[(path, "Box#Class.size#Method")]
    assert size["count"] == 1 and size["examples"][0]["args"]["n"] == 3 and size["examples"][0]["ret"] == 6
    assert got[(path, "build#Function.Local#Class.ping#Method")]["examples"][0]["ret"] == "p"


def test_the_repro_itself_and_library_code_are_not_listed(tmp_path, write, lib):
    code = "import json\nfrom pkg.lib import outer\ndef mine():\n    return outer(2)\nmine()\njson.dumps([1])\n"
    got = tracer.run_entry_traced(repro(tmp_path, code), write.root, 60)
    assert all(o["callee_path"].startswith(write.root + os.sep) for o in got["observed"])
    assert [o["callee_qual"] for o in got["observed"]] == ["<module>", "outer#Function", "outer#Function.inner#Function"]


def test_recorded_values_keep_plain_values_and_clip_the_rest(tmp_path, write):
    write("vals.py", "def take(a, b, c, d, e, f, *rest, g=None, **more):\n    return [a]\n")
    code = ("from vals import take\n"
            "take(False, True, 0, 0.0, '', '', 1)\n"
            "take(None, 2 ** 70, -2, 1.5, 'short', 'x' * 300, 7, g=object, h=10 ** 300)\n")
    [entry] = [o for o in tracer.run_entry_traced(repro(tmp_path, code), write.root, 60)["observed"]
               if o["callee_qual"] == "take#Function"]
    first, args = (x["args"] for x in entry["examples"])
    assert first == {"a": False, "b": True, "c": 0, "d": 0.0, "e": "", "f": "", "g": None, "rest": "(1,)", "more": "{}"}
    assert [type(v) for v in first.values()][:4] == [bool, bool, int, float]
    assert list(args) == ["a", "b", "c", "d", "e", "f", "g", "rest", "more"]
    assert args["a"] is None and args["b"] == str(2 ** 70) and args["c"] == -2 and args["d"] == 1.5
    assert args["e"] == "short"
    assert args["f"] == repr("x" * 300)[:200] + "..."
    assert args["g"] == "<class 'object'>" and args["rest"] == "(7,)"
    assert args["more"] == "{'h': " + str(10 ** 300)[:194] + "..."
    assert entry["examples"][1]["ret"] == "[None]"
    assert isinstance(args["c"], int) and isinstance(args["d"], float)


def test_a_call_that_raises_records_the_exception(tmp_path, write):
    write("bad.py", "def boom(n):\n    raise ValueError('bad %d' % n)\n\ndef calm(n):\n    return n\n")
    code = ("from bad import boom, calm\n"
            "for n in (1, 2):\n    try:\n        boom(n)\n    except ValueError:\n        calm(n)\n")
    got = observed(tracer.run_entry_traced(repro(tmp_path, code), write.root, 60))
    path = tracer._norm_path(os.path.join(write.root, "bad.py"))
    examples = got[(path, "boom#Function")]["examples"]
    assert [(x["args"], x["raised"]) for x in examples] == [({"n": 1}, "ValueError: bad 1"), ({"n": 2}, "ValueError: bad 2")]
    assert all("ret" not in x for x in examples)


def test_a_raising_program_gives_the_exception_line_first(tmp_path, write):
    write("deep.py", "def fail(n):\n    raise KeyError(n)\n")
    got = tracer.run_entry_traced(repro(tmp_path, "from deep import fail\nfail('k')\n"), write.root, 60)
    head, _, rest = got["program_error"].partition("\n")
    assert head == "KeyError: 'k'"
    assert rest.startswith("Traceback (most recent call last):\n")
    assert 'r_repro.py", line 2, in <module>' in rest and 'deep.py", line 2, in fail' in rest
    assert "runpy" not in rest and rest.rstrip().endswith("KeyError: 'k'")


@pytest.mark.parametrize("code, error", [
    ("import sys\nsys.exit(0)\n", ""),
    ("import sys\nsys.exit(3)\n", "SystemExit: 3"),
    ("x = (\n", "SyntaxError: '(' was never closed"),
])
def test_exits_and_syntax_errors(tmp_path, write, code, error):
    got = tracer.run_entry_traced(repro(tmp_path, code), write.root, 60)
    assert got["program_error"].partition("\n")[0] == error


def test_a_run_past_its_limit_is_stopped_with_its_children(tmp_path, write):
    pid_file = tmp_path / "pid"
    code = ("import subprocess, sys, time\n"
            "p = subprocess.Popen(['sleep', '60'])\n"
            f"open({str(pid_file)!r}, 'w').write(str(p.pid))\n"
            "time.sleep(60)\n")
    with pytest.raises(RuntimeError, match="limit of 2 seconds"):
        tracer.run_entry_traced(repro(tmp_path, code), write.root, 2)
    pid = int(pid_file.read_text())
    for _ in range(100):
        if not alive(pid):
            break
        time.sleep(0.02)
    assert not alive(pid)


@pytest.mark.parametrize("limit", ["abc", -1, 0, None, True, float("nan")])
def test_a_limit_that_is_not_a_positive_number_still_runs(tmp_path, write, limit):
    got = tracer.run_entry_traced(repro(tmp_path, "print('ran')\n"), write.root, limit)
    assert got["stdout_tail"] == "ran\n"


@pytest.mark.parametrize("limit", [2 ** 63, 10 ** 40, 1e300, float("inf"), 2 ** 31 + 0.5])
def test_a_limit_past_what_the_clock_counts_still_runs(tmp_path, write, limit):
    got = tracer.run_entry_traced(repro(tmp_path, "print('ran')\n"), write.root, limit)
    assert got["stdout_tail"] == "ran\n" and got["program_error"] == ""


def test_a_run_that_cannot_start_raises(tmp_path, write, state):
    with pytest.raises(RuntimeError, match="not a directory"):
        tracer.run_entry_traced(repro(tmp_path, "pass\n"), str(tmp_path / "gone"), 60)
    with pytest.raises(RuntimeError, match="not a file"):
        tracer.run_entry_traced(str(tmp_path / "missing.py"), write.root, 60)
    with pytest.raises(RuntimeError, match="not a file"):
        tracer.execute_and_observe({}, str(tmp_path / "missing.py"), write.root, 60)
    # Nothing is recorded for a run that never started.
    assert tracer.load_execution_ir(write.root) is None


@pytest.mark.parametrize("unit", ["a", "é", "€", "𝄞"])
def test_a_chatty_program_keeps_the_last_2000_characters(tmp_path, write, unit):
    code = ("import sys\n"
            "chunk = 'z' * 1000000\n"
            "for _ in range(50):\n"
            "    sys.stdout.write(chunk)\n"
            f"sys.stdout.write({unit!r} * 2100 + 'END')\n"
            f"sys.stderr.write('q' * 3000000 + {unit!r} * 1999 + '!')\n")
    got = tracer.run_entry_traced(repro(tmp_path, code), write.root, 60)
    assert got["stdout_tail"] == unit * 1997 + "END"
    assert got["stderr_tail"] == unit * 1999 + "!"


def test_a_short_output_is_kept_whole(tmp_path, write):
    got = tracer.run_entry_traced(repro(tmp_path, "import sys\nprint('out')\nprint('err', file=sys.stderr)\n"),
                                  write.root, 60)
    assert (got["stdout_tail"], got["stderr_tail"]) == ("out\n", "err\n")


def test_the_child_reads_dev_null_and_lacks_the_key_variables(tmp_path, write, monkeypatch):
    hidden = ["ANTHROPIC_API_KEY", "NONANTHROPIC_API_KEY", "ORVANE_TOKEN", "ORVANE_CACHE_KEY"]
    for name in hidden:
        monkeypatch.setenv(name, "secret")
    monkeypatch.setenv("TRACER_TEST_KEPT", "kept")
    code = ("import os, sys\n"
            f"print([n for n in {hidden!r} if n in os.environ], os.environ.get('TRACER_TEST_KEPT'))\n"
            "print(repr(sys.stdin.read()), os.getcwd(), sys.path[0], sys.argv[0].endswith('r_repro.py'))\n")
    got = tracer.run_entry_traced(repro(tmp_path, code), write.root, 60)
    assert got["stdout_tail"] == f"[] kept\n'' {write.root} {write.root} True\n"


def test_a_failing_hook_is_counted_and_the_program_finishes(tmp_path, write):
    # At the recursion limit the hook itself cannot run: its faults are counted.
    write("rec.py", "def down(n):\n    return down(n + 1)\n\ndef after(x):\n    return x\n")
    code = ("from rec import down, after\n"
            "try:\n    down(0)\nexcept RecursionError:\n    print('caught')\n"
            "after(1)\nprint('done')\n")
    got = tracer.run_entry_traced(repro(tmp_path, code), write.root, 60)
    assert got["hook_errors"] >= 1
    assert got["stdout_tail"] == "caught\ndone\n" and got["program_error"] == ""


def test_a_failing_repr_is_not_a_hook_fault(tmp_path, write):
    write("odd.py", "class Odd:\n    def __repr__(self):\n        raise RuntimeError('no')\n\n"
                    "def use(o):\n    return 1\n")
    got = tracer.run_entry_traced(repro(tmp_path, "from odd import Odd, use\nuse(Odd())\n"), write.root, 60)
    [entry] = [o for o in got["observed"] if o["callee_qual"] == "use#Function"]
    assert entry["examples"][0]["args"] == {"o": "<unrepresentable Odd>"} and got["hook_errors"] == 0
