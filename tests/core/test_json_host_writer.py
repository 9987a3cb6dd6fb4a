"""The JSON writer over host values: json.dumps byte for byte, with and without default=str."""
import collections
import decimal
import enum
import json
import math
import pathlib
import re
import threading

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


def chain(levels, leaf):
    """`levels` lists, each holding the next, the innermost holding `leaf`; and that one."""
    outer = inner = []
    for _ in range(levels - 1):
        inner.append([])
        inner = inner[0]
    inner.append(leaf)
    return outer, inner


# Paths shorter and longer than the part of the path searched in place.
@pytest.mark.parametrize("levels", [1, 31, 32, 33, 34, 100])
def test_a_cycle_back_to_any_level_is_found_and_shared_values_deep_down_are_not_cycles(levels):
    for back_to_outer in (True, False):
        outer, inner = chain(levels, 0)
        inner.append(outer if back_to_outer else inner)
        with pytest.raises(ValueError, match="Circular reference detected"):
            ct.dumps_host(outer)
    shared = {"k": [1]}
    value = [chain(levels, shared)[0], chain(levels, shared)[0], shared]
    assert ct.dumps_host(value) == json.dumps(value)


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


# The innermost value counts one level whatever its kind: a scalar at the
# deepest level is written, one level deeper it is refused like a container.
@pytest.mark.parametrize("leaf", [0, "s", None, 1.5, [], {}])
@pytest.mark.parametrize("wrap, opening, closing", [
    (lambda v: [v], "[", "]"), (lambda v: {"k": v}, '{"k": ', "}"), (lambda v: (v,), "[", "]"),
], ids=["list", "dict", "tuple"])
def test_nesting_is_counted_to_the_innermost_value(leaf, wrap, opening, closing):
    levels = ct.MAX_WALK_DEPTH - 1
    v = leaf
    for _ in range(levels):
        v = wrap(v)
    assert on_a_big_stack(lambda: ct.dumps_host(v)) == opening * levels + json.dumps(leaf) + closing * levels
    with pytest.raises(RecursionError):
        on_a_big_stack(lambda: ct.dumps_host(wrap(v)))


def on_a_big_stack(call):
    """call() on a thread whose stack holds the deepest nesting allowed, whatever a build's frames take."""
    outcome = {}

    def run():
        try:
            outcome["value"] = call()
        except BaseException as e:  # handed to the caller
            outcome["error"] = e

    before = threading.stack_size(512 << 20)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(before)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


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


# The writer that hands large containers' items to worker threads. The values
# below are shaped like a cache: sections of many items under a few keys.
WORKER_VALUES = [v for v in VALUES if not (isinstance(v, int) and not -(2**63) <= v < 2**63) and not (
    isinstance(v, dict) and any(not isinstance(k, str) for k in v))]


def cache_like(leaf):
    return {
        "version": 3,
        "results": {f"pkg/f{i}.py": {"rec": leaf, "n": i, "name": f"caf\u00e9_{i}"} for i in range(100)},
        "state": {"meta": [[i, leaf] for i in range(40)], "small": {"a": [leaf]}, "pairs": ((1, 2),) * 33},
        "sig": [[i, i * 10**17] for i in range(50)],
    }


@pytest.mark.parametrize("opts", [{"separators": (",", ":")}, {}, {"indent": 2}, {"indent": 0}], ids=repr)
def test_the_workers_write_json_dumps_text(opts):
    value = cache_like(WORKER_VALUES)
    assert ct.dumps_host_pieces(value, **opts) == (json.dumps(value, **opts), True)


def test_ascii_text_without_ensure_ascii_is_the_workers_and_other_text_the_callers():
    value = cache_like(["plain", 1])
    assert ct.dumps_host_pieces(value, ensure_ascii=False) == (json.dumps(value, ensure_ascii=False), False)
    del value["results"]
    value["state"]["meta"] = [["plain"]] * 40
    assert ct.dumps_host_pieces(value, ensure_ascii=False) == (json.dumps(value, ensure_ascii=False), True)


def nested(depth):
    v = []
    for _ in range(depth):
        v = [v]
    return v


@pytest.mark.parametrize("leaf, on_workers", [
    (2**64, False), (-(2**63) - 1, False), ({1: "int key"}, False), (nested(300), False),  # the caller writes these
    (nested(200), True), (Text("str subclass"), True), (collections.OrderedDict(z=1, a=2), True),
], ids=stable_id)
def test_what_the_workers_leave_to_the_caller_comes_out_the_same(leaf, on_workers):
    value = cache_like(leaf)
    assert ct.dumps_host_pieces(value) == (json.dumps(value), on_workers)


@pytest.mark.parametrize("leaf", [{3}, Opaque(), b"bytes"], ids=stable_id)
def test_a_value_json_cannot_hold_raises_json_dumps_error_from_the_workers_too(leaf):
    value = cache_like([1, leaf])
    with pytest.raises(TypeError) as theirs:
        json.dumps(value)
    with pytest.raises(TypeError) as ours:
        ct.dumps_host_pieces(value)
    assert str(ours.value) == str(theirs.value)


def test_a_cycle_and_a_non_finite_float_raise_from_the_workers_too():
    value = cache_like(1)
    value["results"]["pkg/f7.py"]["rec"] = [value]
    with pytest.raises(ValueError, match="Circular reference detected"):
        ct.dumps_host_pieces(value)
    value = cache_like([1.0, math.inf])
    with pytest.raises(ValueError, match="Out of range float values are not JSON compliant"):
        ct.dumps_host_pieces(value, allow_nan=False)
    shared = cache_like(0)
    value = {"twice": [shared, shared], "again": shared}  # shared, not cyclic
    assert ct.dumps_host_pieces(value) == (json.dumps(value), True)


@pytest.mark.parametrize("value, opts", [
    ({"a": list(range(10))}, {}),  # nothing large enough to cut
    ([1, "x", {"k": None}], {}),
    (cache_like(1), {"sort_keys": True}),
    (cache_like(1), {"threads": 1}),
    ("text", {}), (7, {}), ([], {}),
], ids=stable_id)
def test_small_values_sorted_keys_and_one_thread_are_written_by_the_caller(value, opts):
    threads = opts.pop("threads", 4)
    assert ct.dumps_host_pieces(value, threads=threads, **opts) == (json.dumps(value, **opts), False)
