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


@pytest.mark.parametrize("text", [
    '"caf\\udce9.py"', '{"caf\\udce9": ["\\udc80", "\\ud800x", "a\\udcff\\udcfe"]}', '"\\ude00\\ud83d"',
    '"\\ud83d\\ude00 \\udce9"', '"\\\\udce9"', '"\\\\\\udce9"', '["\\"", "\\udce9"]', '"\\uffffDCE9"',
    '"\\uFFFF\\udce9"', '"\uffffDCE9 \\udce9"', '{"\\uffff\\uffffd800": "\\udce9"}',
])
def test_loads_reads_lone_surrogate_escapes_like_the_host(text):
    # File names with undecodable bytes, as the host's json writes them.
    assert ct.loads(text) == json.loads(text)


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


# Strings the writer copies in runs between escapes: every escape at the
# start, the end and between long plain runs, in both ensure_ascii modes.
HARD_STRINGS = [
    "".join(map(chr, range(0x20))) + "\x7f",
    "\udc80", "\ud800x", "a\udcffb", "\ud83d\ude00", "\udfff\ud800",
    "\u2028\u2029", "\u0085\u00a0\ufffd\uffff", "\U0010ffff\U00010000",
    "x" * 500 + '"' + "y" * 500 + "\\" + "é" * 300 + "\n" + "z" * 200,
    '"' + "a" * 64 + "\x00", "\\" * 70, "é" * 70 + "\U0001F600" * 40,
]


def has_surrogate(text):
    return any(0xD800 <= ord(c) < 0xE000 for c in text)


# A lone surrogate has no UTF-8 text to compare without ensure_ascii.
@pytest.mark.parametrize("text, ensure_ascii", [(t, a) for t in HARD_STRINGS for a in (True, False)
                                                if a or not has_surrogate(t)])
def test_hard_strings_match_json_dumps(text, ensure_ascii):
    for value in (text, {text: [text]}):
        for opts in ({}, {"indent": 2}, {"separators": (",", ":")}):
            assert ct.dumps(value, ensure_ascii=ensure_ascii, **opts) == json.dumps(
                value, ensure_ascii=ensure_ascii, **opts)


@pytest.mark.parametrize("value", [
    2**64, -2**64 - 1, 10**40, -(10**40), [2**70, {"k": -(2**65)}], 2**63, -(2**63) - 1,
    0.30000000000000004, 1e22, 1e-7, 9007199254740993.0, 1.2345e-310, -1e16, 1e17, 123456789012345680.0,
    2.5e-5, 0.0001, 1234567890123456.7, -0.0,
])
def test_big_ints_and_floats_match_json_dumps(value):
    assert ct.dumps(value, exact_big_ints=True) == json.dumps(value)
