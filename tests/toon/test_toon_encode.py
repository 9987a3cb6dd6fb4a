"""toon.encode: the format's published encoding cases, the shapes of tool results,
and the values it refuses."""
import collections
import enum
import glob
import json
import math
import os
import pathlib
import random
import re

import pytest

import toon


def stable_id(value):
    """The value's repr without object addresses, so that every test process collects the same ids."""
    return re.sub(r" at 0x[0-9a-f]+", "", repr(value))


CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CASES_DIR = os.path.join(CHECKOUT, "third_party", "toon-format", "node_modules", "@toon-format", "spec",
                         "tests", "fixtures", "encode")
# Options equal to the defaults (indent 2, comma, no key folding) change nothing.
DEFAULTS = {"indent": 2, "delimiter": ",", "keyFolding": "off"}


def published_cases():
    """The cases of the default settings: the encoder has no options, so a
    case that sets another is not one of its cases."""
    files = sorted(glob.glob(os.path.join(CASES_DIR, "*.json")))
    assert files, f"no encoding cases in {CASES_DIR}: run scripts/setup"
    for path in files:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        for case in doc["tests"]:
            options = case.get("options") or {}
            if any(DEFAULTS.get(k) != v for k, v in options.items()):
                continue
            yield pytest.param(case["input"], case["expected"], id=f"{os.path.basename(path)[:-5]}: {case['name']}")


@pytest.mark.parametrize("value, expected", list(published_cases()))
def test_published_encoding_cases(value, expected):
    assert toon.encode(value) == expected


SHAPES = [
    # nested maps and empty containers
    ({"a": {"b": {"c": 1}}, "d": "x"}, "a:\n  b:\n    c: 1\nd: x"),
    ({"a": {}, "b": [], "c": ()}, "a:\nb: []\nc: []"),
    ({}, ""),
    ([], "[]"),
    ((), "[]"),
    # inline primitive arrays, tuples as lists
    ({"t": (1, "x", True, None, 2.5)}, "t[5]: 1,x,true,null,2.5"),
    ([1, 2], "[2]: 1,2"),
    # tables: field order of the first row, rows may order keys their own way
    ({"rows": [{"id": 1, "name": "a"}, {"name": "b", "id": 2}]}, "rows[2]{id,name}:\n  1,a\n  2,b"),
    ([{"p": "a.py", "n": None}], "[1]{p,n}:\n  a.py,null"),
    # not a table: a nested value, differing keys, an empty object
    ({"rows": [{"id": 1, "tags": ["x"]}, {"id": 2, "tags": []}]},
     "rows[2]:\n  - id: 1\n    tags[1]: x\n  - id: 2\n    tags: []"),
    ({"r": [{"a": 1}, {"b": 2}]}, "r[2]:\n  - a: 1\n  - b: 2"),
    ({"r": [{"a": 1}, {"a": 1, "b": 2}]}, "r[2]:\n  - a: 1\n  - a: 1\n    b: 2"),
    ({"r": [{"a": 1}, {}]}, "r[2]:\n  - a: 1\n  -"),
    # mixed and nested arrays as list items
    ({"m": [1, {"a": 2}, [3, 4], "s", []]}, "m[5]:\n  - 1\n  - a: 2\n  - [2]: 3,4\n  - s\n  - [0]:"),
    ([[1, 2], []], "[2]:\n  - [2]: 1,2\n  - [0]:"),
    ([[{"a": 1}, {"a": 2}]], "[1]:\n  - [2]:\n    - a: 1\n    - a: 2"),
    ([[[1], [2, 3]]], "[1]:\n  - [2]:\n    - [1]: 1\n    - [2]: 2,3"),
    # an item object's first field on the hyphen line, its other fields below
    ([{"files": [{"p": "a.py", "n": 1}], "total": 1}], "[1]:\n  - files[1]{p,n}:\n      a.py,1\n    total: 1"),
    ([{"a": {"b": 1}, "c": 2}], "[1]:\n  - a:\n      b: 1\n    c: 2"),
    ([{"a": [1, {"x": 1}]}], "[1]:\n  - a[2]:\n      - 1\n      - x: 1"),
    ([{"a": {}, "b": []}], "[1]:\n  - a:\n    b: []"),
    # nested tables
    ({"a": [{"b": [{"c": 1}, {"c": 2}]}]}, "a[1]:\n  - b[2]{c}:\n      1\n      2"),
    ({"dirs": {"src": [{"f": "x", "n": 1}]}}, "dirs:\n  src[1]{f,n}:\n    x,1"),
    # a listing-shaped result
    ({"root": "/p", "files": [{"path": "a b.py", "lines": 10}, {"path": "c,d.js", "lines": 0}], "truncated": False},
     'root: /p\nfiles[2]{path,lines}:\n  a b.py,10\n  "c,d.js",0\ntruncated: false'),
]


@pytest.mark.parametrize("value, expected", SHAPES)
def test_result_shapes(value, expected):
    assert toon.encode(value) == expected


STRINGS = [
    ("", '""'),
    (" a", '" a"'),
    ("a ", '"a "'),
    ("\u00a0x", '"\u00a0x"'),
    ("x\u3000", '"x\u3000"'),
    ("a b", "a b"),
    ("true", '"true"'), ("false", '"false"'), ("null", '"null"'),
    ("True", "True"), ("nullx", "nullx"),
    ("42", '"42"'), ("-3", '"-3"'), ("1.5", '"1.5"'), ("1e5", '"1e5"'), ("1E-5", '"1E-5"'),
    ("05", '"05"'), ("1e+7", '"1e+7"'),
    ("1.5.2", "1.5.2"), ("0x10", "0x10"), (".5", ".5"), ("1.", "1."), ("1e", "1e"),
    ("a,b", '"a,b"'), ("a|b", "a|b"),
    ("a:b", '"a:b"'), ('say "hi"', '"say \\"hi\\""'), ("a\\b", '"a\\\\b"'),
    ("[x]", '"[x]"'), ("a]", '"a]"'), ("{x}", '"{x}"'), ("x}", '"x}"'),
    ("line\nbreak", '"line\\nbreak"'), ("cr\r", '"cr\\r"'), ("a\tb", '"a\\tb"'),
    ("\x00\x01\x1f", '"\\u0000\\u0001\\u001f"'), ("\x08\x0c", '"\\u0008\\u000c"'),
    ("-", '"-"'), ("- item", '"- item"'), ("-x", '"-x"'),
    ("x-y", "x-y"), ("héllo wörld", "héllo wörld"), ("\U0001F600 ok", "\U0001F600 ok"),
    ("\ud800", "\ud800"),
    ("#", "#"), ("a=b", "a=b"),
]


@pytest.mark.parametrize("text, token", STRINGS)
def test_string_quoting_and_escapes(text, token):
    # The same rules hold at the root, as a field value and as an inline item.
    assert toon.encode(text) == token
    assert toon.encode({"v": text}) == "v: " + token
    assert toon.encode({"v": [text, "z"]}) == f"v[2]: {token},z"


@pytest.mark.parametrize("key, token", [
    ("a", "a"), ("_x1", "_x1"), ("a.b", "a.b"), ("A_b.C9", "A_b.C9"),
    ("my-key", '"my-key"'), ("1a", '"1a"'), ("", '""'), ("a b", '"a b"'), ("é", '"é"'),
    ('q"', '"q\\""'), ("a:b", '"a:b"'), ("x\n", '"x\\n"'), ("[0]", '"[0]"'), (".a", '".a"'),
])
def test_key_quoting(key, token):
    assert toon.encode({key: 1}) == f"{token}: 1"
    assert toon.encode({key: [1]}) == f"{token}[1]: 1"
    assert toon.encode({key: {}}) == f"{token}:"
    assert toon.encode([{key: 1}]) == f"[1]{{{token}}}:\n  1"


NUMBERS = [
    (0, "0"), (-0.0, "0"), (0.0, "0"), (1.0, "1"), (-7, "-7"), (1.5, "1.5"), (-2.25, "-2.25"),
    (0.1, "0.1"), (0.1 + 0.2, "0.30000000000000004"), (1 / 3, "0.3333333333333333"),
    (1e6, "1000000"), (1e20, "100000000000000000000"), (9.999999999999999e20, "999999999999999900000"),
    (1e21, "1e+21"), (-1e21, "-1e+21"), (1.5e22, "1.5e+22"), (1e300, "1e+300"),
    (1.7976931348623157e308, "1.7976931348623157e+308"),
    (1e-6, "0.000001"), (1.5e-6, "0.0000015"), (1e-7, "1e-7"), (-2.5e-8, "-2.5e-8"), (5e-324, "5e-324"),
    (123456.789, "123456.789"),
    (float("nan"), "null"), (float("inf"), "null"), (float("-inf"), "null"),
    (True, "true"), (False, "false"), (None, "null"),
    # integers are exact at any size
    (2**53 + 1, "9007199254740993"), (2**63 - 1, "9223372036854775807"), (-(2**63), "-9223372036854775808"),
    (2**63, "9223372036854775808"), (2**64 - 1, "18446744073709551615"), (2**64, "18446744073709551616"),
    (-(2**70), "-1180591620717411303424"), (10**30, "1" + "0" * 30),
]


@pytest.mark.parametrize("number, token", NUMBERS)
def test_canonical_numbers(number, token):
    assert toon.encode(number) == token
    assert toon.encode({"n": number}) == "n: " + token
    assert toon.encode([{"n": number, "m": 1}]) == f"[1]{{n,m}}:\n  {token},1"


def test_float_text_reads_back_exactly():
    rng = random.Random(7)
    for _ in range(2000):
        x = rng.choice([rng.uniform(-1e6, 1e6), rng.random() * 10 ** rng.randint(-12, 30),
                        math.ldexp(rng.random(), rng.randint(-1070, 1020))])
        assert float(toon.encode(x)) == x


class Color(enum.IntEnum):
    RED = 3


class Loud(int):
    def __str__(self):
        return "loud"


class Text(str):
    pass


def test_json_like_subclasses():
    value = collections.OrderedDict([("c", Color.RED), ("w", Loud(2**70)), ("s", Text("x y")), ("l", Loud(5))])
    assert toon.encode(value) == "c: 3\nw: 1180591620717411303424\ns: x y\nl: 5"


@pytest.mark.parametrize("bad", [
    {1, 2}, frozenset(), {"a": {1}}, [1, {2}], {"a": [(1, {3})]}, [{"a": {1}}],
    pathlib.Path("x"), {"p": pathlib.PurePosixPath("/x")},
    {1: "a"}, {None: 1}, {"a": {(1,): 2}},
    b"x", bytearray(b"x"), object(), 1j, {"f": len},
], ids=stable_id)
def test_values_json_cannot_hold_raise_type_error(bad):
    with pytest.raises(TypeError):
        toon.encode(bad)


def test_deep_nesting_raises_recursion_error():
    deep = []
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(RecursionError):
        toon.encode(deep)


def test_long_and_unicode_strings_pass_whole():
    long_text = "word " * 20000 + "end"
    assert toon.encode({"t": long_text}) == "t: " + long_text
    lines = "first\nsecond " * 5000
    assert toon.encode(lines) == '"' + lines.replace("\n", "\\n") + '"'


def random_value(rng, depth=0):
    leaf = rng.random() < 0.35 + depth * 0.15
    if leaf:
        return rng.choice([
            None, True, False, rng.randint(-10**25, 10**25), rng.randint(-5, 5), rng.uniform(-1e25, 1e25),
            rng.choice([0.0, -0.0, float("nan"), 1e-9]),
            "".join(rng.choice("ab -:,\"\\[]{}\n\t\x01é\U0001F600015e.") for _ in range(rng.randint(0, 6))),
        ])
    kind = rng.choice(["dict", "list", "tuple", "rows"])
    n = rng.randint(0, 4)
    if kind == "dict":
        return {"".join(rng.choice("ab_-1. :") for _ in range(rng.randint(0, 3))): random_value(rng, depth + 1)
                for _ in range(n)}
    if kind == "rows":
        keys = rng.sample(["id", "path", "a-b", "x y"], rng.randint(1, 3))
        return [{k: random_value(rng, 9) for k in rng.sample(keys, len(keys))} for _ in range(n)]
    items = [random_value(rng, depth + 1) for _ in range(n)]
    return items if kind == "list" else tuple(items)


def test_json_like_values_always_encode():
    rng = random.Random(2024)
    for _ in range(3000):
        value = random_value(rng)
        text = toon.encode(value)
        assert isinstance(text, str)
        assert not text.endswith("\n")
        for line in text.split("\n"):
            assert line == line.rstrip(" "), (value, text)
            assert "\t" not in line and "\r" not in line
