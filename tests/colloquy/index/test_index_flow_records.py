"""The shapes of expressions, the reaching definition and the enclosing
container: the pure pieces the backward walk stands on."""
import re

import pytest

import colloquy
from flow_maps import build, fn, item

NOISE = ("False None True abs and await bool cls dict elif else enumerate f filter float for format getattr "
         "hasattr if in int is isinstance lambda len list map max min not open or print range repr return "
         "self set setattr sorted str sum tuple type yield zip").split()


@pytest.fixture(scope="module")
def empty():
    return build({"m.py": []})


@pytest.mark.parametrize("text, kind", [
    ("", "expr"), ("   ", "expr"),
    ("None", "literal"), (" true ", "literal"), ("nil", "literal"), ("False", "literal"), ("null", "literal"),
    ("NULL", "name"), ("undefined", "name"), ("nullptr", "name"),
    ("x", "name"), ("_tmp2", "name"), ("données", "name"), ("élan", "expr"),
    ("'a'", "literal"), ('"a".join(x)', "literal"), ("3.5", "literal"), ("-1", "literal"),
    ("[1, 2]", "literal"), ("{}", "literal"), ("(a + b)", "literal"),
    ("foo(1)", "call"), ("a.b.c(x)", "call"), ("load(p).items", "call"), ("foo (1)", "expr"),
    ("x[0]", "subscript"), ("rows[i].name", "subscript"), ("a.b[0]", "attribute"),
    ("self.x", "attribute"), ("cfg.a.b", "attribute"), ("a.b + c", "attribute"), ("a.b + f(c)", "expr"),
    ("x + y", "expr"), ("@count", "attribute"), ("@@count", "expr"),
    ("new Foo()", "expr"), ("not x", "expr"), ("lambda: 0", "expr"), ("*args", "expr"), (".5", "expr"),
])
def test_classify_expr(empty, text, kind):
    assert empty._classify_expr(text) == kind


def test_the_name_pattern_and_the_noise_words():
    pattern = colloquy.CodeIndex._NAME_RE
    assert isinstance(pattern, re.Pattern) and pattern.pattern == r"^[A-Za-z_]\w*$"
    assert pattern.match("x\n") and not pattern.match("élan")
    assert colloquy._PY_NOISE == set(NOISE) and len(NOISE) == 47
    assert colloquy.CodeIndex._PY_NOISE is colloquy._PY_NOISE


LINES = [{"line": 3, "rhs": "a"}, {"line": 8, "rhs": "b"}, {"line": 15, "rhs": "c"}]


@pytest.mark.parametrize("use, want", [(10, 1), (8, 0), (3, 2), (1, 2), (1000000000, 2)])
def test_nearest_def_picks_the_entry_itself(use, want):
    assert colloquy.CodeIndex._nearest_def(LINES, use) is LINES[want]


def test_nearest_def_of_one_line_and_of_nothing():
    a, b = {"line": 5}, {"line": 5}
    assert colloquy.CodeIndex._nearest_def([a, b], 6) is b
    assert colloquy.CodeIndex._nearest_def([], 6) is None


def nested(depth, prefix):
    """A chain of `depth` functions, each inside the one before."""
    if depth == 0:
        return []
    name = f"{prefix}.g{depth}#Function" if prefix else f"g{depth}#Function"
    return [item("Function", name, depth, children=nested(depth - 1, name))]


@pytest.fixture(scope="module")
def containers():
    method = item("Method", "C#Class.run#Method", 2, params=["self"],
                  children=[item("Function", "C#Class.run#Method.inner#Function", 3)])
    deep = item("Class", "D#Class", 30, children=nested(50, "D#Class"))
    return build({"m.py": [item("Class", "C#Class", 1, children=[method]), fn("top", 20), deep]})


def chain_end(ix, n):
    """The id of the n-th function of D's chain (1 is the outermost)."""
    cur = "m.py::D#Class"
    for k in range(50, 50 - n, -1):
        cur += (".g" if "." in cur.split("::")[1] or cur.endswith("#Class") else "") + f"g{k}#Function"
    return cur


@pytest.mark.parametrize("scope, want", [
    (None, None), ("m.py::nothing#Function", None),
    ("m.py::C#Class.run#Method", "m.py::C#Class"),
    ("m.py::C#Class.run#Method.inner#Function", "m.py::C#Class"),
    ("m.py::C#Class", "m.py::C#Class"),
    ("m.py::top#Function", "m.py::<module>"),
])
def test_enclosing_container(containers, scope, want):
    assert containers._enclosing_container(scope) == want


def test_fifty_functions_end_the_climb(containers):
    ids = [i for i in containers.nodes if i.startswith("m.py::D#Class.")]
    by_depth = sorted(ids, key=lambda i: i.count("."))
    assert len(by_depth) == 50
    assert containers._enclosing_container(by_depth[-1]) is None        # 50 functions, the class above
    assert containers._enclosing_container(by_depth[-2]) == "m.py::D#Class"  # 49 functions
