"""The JSON writer over host values: json.dumps byte for byte, with and without default=str."""
import collections
import decimal
import enum
import json
import math
import pathlib
import re

import pytest

import _coretest as ct


def stable_id(value):
    """The value's repr without object addresses, so that every test process collects the same ids."""
    return re.sub(r" at 0x[0-9a-f]+", "", repr(value))


class Colour(enum.IntEnum):
    RED = 7


class Text(str):
    def __str__(self):
        return "not this"


class Opaque:
    def __str__(self):
        return "opaque \u00e9"


VALUES = [
    None, True, False, 0, -1, 2**63 - 1, -(2**63), 2**64, -(2**200), 10**80,
    0.0, -0.0, 0.1, 1e21, 1e-7, 1e16, 5e-324, math.inf, -math.inf, math.nan,
    "", "plain", 'quote " and \\ back', "\n\r\t\b\f", "\x00\x01\x1f\x7f",
    "\u00e9 \u4e2d\u6587", "emoji \U0001F600 \u2028", "lone \udcff surrogate",
    [], {}, (), [[]], [{}], {"a": []}, {"a": {}}, (1, ("x", [])),
    [1, "two", 3.0, None, [True, False]],
    {"z": 1, "a": 2, "m": {"y": [1, {"k": "v"}], "b": None}},
    {1: "int", 2.5: "float", True: "bool", None: "none", "s": "str", -0.0: "nz", 2**70: "big"},
    Colour.RED, {"c": Colour.RED}, Text("sub"), [Text("in list")],
    collections.OrderedDict([("b", 1), ("a", 2)]),
]

OPTIONS = [
    {},
    {"separators": (",", ":")},
    {"ensure_ascii": False},
    {"indent": 2},
    {"indent": 0, "ensure_ascii": False},
    {"sort_keys": True},
]


@pytest.mark.parametrize("default_str", [False, True])
@pytest.mark.parametrize("opts", OPTIONS, ids=repr)
def test_matches_json_dumps(opts, default_str):
    for v in VALUES:
        if opts.get("sort_keys") and isinstance(v, dict) and len({type(k) for k in v}) > 1:
            continue
        extra = {"default": str} if default_str else {}
        assert ct.dumps_host(v, default_str=default_str, **opts) == json.dumps(v, **opts, **extra), repr(v)


NON_JSON = [{1, 2}, frozenset(), pathlib.PurePosixPath("/a/b"), b"bytes", decimal.Decimal("1.5"), Opaque(),
            {"nested": [{"deep": {3}}]}, ({"t": Opaque()},)]


@pytest.mark.parametrize("value", NON_JSON, ids=stable_id)
def test_default_str_writes_the_host_text_of_what_json_cannot_hold(value):
    assert ct.dumps_host(value, default_str=True) == json.dumps(value, default=str)
    assert ct.dumps_host(value, default_str=True, indent=2) == json.dumps(value, default=str, indent=2)
    with pytest.raises(TypeError) as theirs:
        json.dumps(value)
    with pytest.raises(TypeError) as ours:
        ct.dumps_host(value)
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize("default_str", [False, True])
def test_a_key_json_cannot_hold_raises_even_with_default_str(default_str):
    with pytest.raises(TypeError, match="keys must be str, int, float, bool or None, not tuple"):
        ct.dumps_host({(1, 2): "x"}, default_str=default_str)


@pytest.mark.parametrize("make", [
    lambda: (lambda x: (x.append(x), x)[1])([]),
    lambda: (lambda d: (d.__setitem__("self", d), d)[1])({}),
    lambda: (lambda d: (d.__setitem__("l", [0, {"back": d}]), d)[1])({}),
], ids=["list", "dict", "through a list"])
def test_a_cycle_is_a_value_error(make):
    with pytest.raises(ValueError, match="Circular reference detected"):
        ct.dumps_host(make(), default_str=True)


def test_shared_but_acyclic_values_are_written_twice():
    shared = {"k": [1]}
    v = [shared, shared, (shared,)]
    assert ct.dumps_host(v) == json.dumps(v)


def test_an_error_of_str_passes_and_deep_nesting_is_a_recursion_error():
    class Bad:
        def __str__(self):
            raise KeyError("inside str")

    with pytest.raises(KeyError, match="inside str"):
        ct.dumps_host([Bad()], default_str=True)
    deep = []
    for _ in range(ct.MAX_WALK_DEPTH + 10):
        deep = [deep]
    with pytest.raises(RecursionError):
        ct.dumps_host(deep)


def test_mixed_keys_cannot_be_sorted_as_in_the_host():
    with pytest.raises(TypeError):
        ct.dumps_host({1: "a", "b": 2}, sort_keys=True)


@pytest.mark.parametrize("value", [math.nan, [1, -math.inf], {"k": {"j": math.inf}}, {math.nan: 1}, {"a": 1, math.inf: 1}])
def test_without_allow_nan_a_non_finite_float_is_the_value_error_of_json_dumps(value):
    with pytest.raises(ValueError) as theirs:
        json.dumps(value, allow_nan=False)
    with pytest.raises(ValueError) as ours:
        ct.dumps_host(value, allow_nan=False)
    assert str(ours.value) == str(theirs.value)
    assert ct.dumps_host(value) == json.dumps(value)


def test_without_allow_nan_finite_values_are_written_as_before():
    for v in VALUES:
        if any(isinstance(x, float) and not math.isfinite(x) for x in (v if isinstance(v, (list, dict)) else [v])):
            continue
        assert ct.dumps_host(v, separators=(",", ":"), allow_nan=False) == json.dumps(
            v, separators=(",", ":"), allow_nan=False), repr(v)
