import json
import math

import pytest

import _coretest as ct

VALUES = [
    None, True, False, 0, -1, 2**63 - 1, -(2**63), 2**64 - 1,
    0.0, -0.0, 1.0, 0.1, 1e16, 1e15, 1e-5, 1e-4, 123456789.125, 1.5e300, -2.5e-300,
    5e-324, 1.7976931348623157e308, math.inf, -math.inf, 3.141592653589793,
    "", "plain", 'quote " and \\ back', "\n\r\t\b\f", "\x00\x01\x1f\x7f",
    "é ü 中文", "emoji \U0001F600 and \u2028\u2029", "\ufeff",
    [], {}, [[]], [{}], {"a": []}, {"a": {}},
    [1, "two", 3.0, None, [True, False]],
    {"z": 1, "a": 2, "m": {"y": [1, {"k": "v"}], "b": None}},
    {"ключ": "значение", "": ""},
    (1, 2, ("x", [])),
]

OPTIONS = [
    {},
    {"separators": (",", ":")},
    {"separators": (",", ":"), "ensure_ascii": False},
    {"ensure_ascii": False},
    {"indent": 2},
    {"indent": 1},
    {"indent": 0},
    {"indent": 2, "ensure_ascii": False},
    {"indent": 2, "separators": (", ", ": ")},
    {"sort_keys": True},
]


@pytest.mark.parametrize("opts", OPTIONS, ids=lambda o: repr(o))
def test_matches_json_dumps_byte_for_byte(opts):
    for v in VALUES:
        assert ct.dumps(v, **opts) == json.dumps(v, **opts), repr(v)


def test_float_repr_matches_host():
    import random
    rnd = random.Random(7)
    samples = [rnd.uniform(-1e6, 1e6) for _ in range(500)]
    samples += [rnd.random() * 10 ** rnd.randint(-30, 30) for _ in range(500)]
    samples += [float(i) for i in range(-20, 20)] + [2.0 ** e for e in range(-60, 80)]
    for x in samples:
        assert ct.float_repr(x) == repr(x)


def test_set_is_not_serializable_like_json_dumps():
    with pytest.raises(TypeError):
        json.dumps({1, 2})
    with pytest.raises(TypeError):
        ct.dumps({"a": {1, 2}})


def test_loads_reads_what_dumps_writes_and_rejects_bad_text():
    doc = {"a": [1, 2.5, "é"], "b": {"c": None}}
    assert ct.loads(json.dumps(doc)) == doc
    assert list(ct.loads('{"z": 1, "a": 2}')) == ["z", "a"]
    with pytest.raises(ValueError):
        ct.loads("{not json")


def test_loads_repeated_keys_like_the_host():
    many = "{" + ",".join(f'"k{i % 40}": {i}' for i in range(100)) + "}"
    for text in ('{"a": 1, "b": 2, "a": 3}', many):
        got = ct.loads(text)
        assert got == json.loads(text) and list(got) == list(json.loads(text))


def test_deep_nesting_raises_recursion_error_instead_of_crashing():
    deep = "[" * 100000 + "]" * 100000
    with pytest.raises(RecursionError):
        ct.loads(deep)
    value = []
    for _ in range(100000):
        value = [value]
    with pytest.raises(RecursionError):
        ct.dumps(value)
    with pytest.raises(RecursionError):
        ct.roundtrip(value)
