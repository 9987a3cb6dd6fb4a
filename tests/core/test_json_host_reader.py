"""The reader of JSON text into host values: json.loads value for value, error for error."""
import json
import math
import sys
import threading

import pytest

import _coretest as ct

TEXTS = [
    "null", "true", "false", "0", "-0", "7", "-12", "9223372036854775807", "9223372036854775808",
    "-9223372036854775809", "123456789012345678901234567890", "999999999999999999", "-999999999999999999",
    "1000000000000000000", "65535", "65536", "256", "257",
    "0.5", "-0.0", "1e5", "1E+2", "2.5e-3", "1e400", "-1e400", "1e-400", "5e-324", "0.1", "1.7976931348623157e308",
    "NaN", "Infinity", "-Infinity", '""', '"plain"', '"caf\\u00e9"', '"\\ud83d\\ude00"', '"\\ud800"', '"\\udc80x"',
    '"\\ud800\\u0041"', '"\\ude00\\ud83d"', '"\\ud83d\\ud83d\\ude00"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u00E9\\u00e9"',
    '"ü😀 – 中文"', '"\x7f"', "[]", "{}", " [ ] ", "\t{\n}\r", "[1, [2, [3, []]], {}]",
    '{"b": 1, "a": {"c": [true, null]}}', '{"a": 1, "a": 2, "b": 3}', '{"a": {"x": 1}, "b": {"x": 2}, "a": 0}',
    '{"k": "v", "\\u006b": "w"}', '[1,2.0,"3",[4],{"5":5}]', '  "padded"  ',
]


@pytest.mark.parametrize("text", TEXTS)
def test_values_equal_json_loads(text):
    ours, theirs = ct.loads_host(text), json.loads(text)
    assert repr(ours) == repr(theirs)
    assert json.dumps(ours) == json.dumps(theirs)  # key order
    assert [type(x) for x in walk(ours)] == [type(x) for x in walk(theirs)]


def walk(v):
    yield v
    items = v.values() if isinstance(v, dict) else v if isinstance(v, list) else ()
    for x in items:
        yield from walk(x)


def test_equal_texts_come_back_equal_and_independent():
    doc = ct.loads_host('[{"name": "a", "n": 300}, {"name": "a", "n": 300}, [], []]')
    assert doc == [{"name": "a", "n": 300}] * 2 + [[], []]
    doc[0]["name"] += "b"
    doc[2].append(1)
    assert doc[1] == {"name": "a", "n": 300} and doc[3] == []
    assert math.isnan(ct.loads_host("[NaN]")[0])


ERRORS = [
    "", " ", "[", "]", "{", "[1,]", "[1 2]", '{"a" 1}', '{"a":1,}', "{1: 2}", '{"a":}', "[01]", "[.5]", "[1.]",
    "[-]", "-", "[1e]", "[1e+]", "[tru]", "nul", "[NaN1]", "[1] x", "{} {}", '"abc', '"a\\', '"a\x01b"', '"tab\there"',
    '"\\q"', '"\\u12"', '"\\u12G4"', '"\\ud800\\u12G4"', '"\\u0041', "\ufeff[1]", "[Infinity, -Inf]", "'single'",
    '["a"\n,\n  x]', '{"é": [1,, 2]}',
]


@pytest.mark.parametrize("text", ERRORS)
def test_errors_equal_json_loads(text):
    with pytest.raises(ValueError) as theirs:
        json.loads(text)
    with pytest.raises(ValueError) as ours:
        ct.loads_host(text)
    assert str(ours.value) == str(theirs.value)


def test_a_large_text_and_its_late_errors_equal_json_loads():
    # Past the size read on a thread beside the building, in many batches.
    text = "[" + ",".join(TEXTS * 400) + "]"
    assert len(text) > 128 * 1024
    ours, theirs = ct.loads_host(text), json.loads(text)
    assert repr(ours) == repr(theirs) and json.dumps(ours) == json.dumps(theirs)
    for bad in (text[:-1], text[:-1] + ",]", text.replace('"plain"', '"pla\x01in"'), text + "x"):
        with pytest.raises(ValueError) as theirs:
            json.loads(bad)
        with pytest.raises(ValueError) as ours:
            ct.loads_host(bad)
        assert str(ours.value) == str(theirs.value)


def test_a_document_of_megabytes_equals_json_loads():
    # Many batches through the tape's window, arenas mapped ahead of the
    # building, key orders that recur and take shared key tables.
    rows = [{"line": i, "text": f"row {i % 977} of the document", "indent": i % 9, "args": ["x", i * 0.5]}
            for i in range(60000)] + [{"name": f"n{i}", "ids": {f"k{i % 13}": i}} for i in range(20000)]
    text = json.dumps({"rows": rows, "tail": TEXTS})
    assert len(text) > 5 * 1024 * 1024
    ours, theirs = ct.loads_host(text), json.loads(text)
    assert repr(ours) == repr(theirs)
    assert [type(x) for x in walk(ours)] == [type(x) for x in walk(theirs)]


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def under_address_sanitizer():
    with open("/proc/self/maps") as f:
        return "libasan" in f.read()


@pytest.mark.skipif(under_address_sanitizer(), reason="the sanitizer's allocator keeps freed memory in quarantine")
@pytest.mark.parametrize("megabytes", [1, 6])  # arenas made inline; made ahead on a thread
def test_the_arenas_a_read_fills_go_back_with_its_value(megabytes):
    # Arenas come cut from larger chunks and a few more than asked wait
    # ready: once the values are gone, each read's memory is handed back
    # whole, so reading again and again does not grow the process.
    row = '{"line": %d, "text": "row %d of the document", "args": ["x", %d.5]}'
    count = megabytes * 1024 * 1024 // 55
    text = "[" + ",".join(row % (i, i, i) for i in range(count)) + "]"
    for _ in range(2):
        doc = ct.loads_host(text)
        assert doc[-1] == json.loads(row % (count - 1, count - 1, count - 1))
        del doc
    settled = resident_bytes()
    for _ in range(6):
        doc = ct.loads_host(text)
        del doc
    # A read leaves an arena or so behind (a few objects made meanwhile);
    # chunks or ready arenas left mapped would be megabytes a read.
    assert resident_bytes() - settled < 16 * 1024 * 1024


@pytest.mark.parametrize("copies", [3, 4000])  # read whole inline; read on a thread beside the building
def test_shared_values_hold_true_reference_counts_and_a_failed_read_holds_none(copies):
    # The strs and small ints a read shares are counted once it is over:
    # every holder counted, the replaced value of a repeated key let go, and
    # nothing held after a read that fails late (syntax, nesting).
    row = '{"k": "gone %d", "k": "kept", "n": 200, "m": [200, "kept"]}'
    text = "[" + ",".join(row % i for i in range(copies)) + "]"
    base = sys.getrefcount(200)
    doc = ct.loads_host(text)
    kept, ints = sys.getrefcount(doc[0]["k"]) - 1, sys.getrefcount(200)  # outside the asserts' own temporaries
    assert doc == json.loads(text)
    assert kept == 2 * copies and ints == base + 2 * copies
    del doc
    after = [sys.getrefcount(200)]
    for bad, error in ((text + "x", ValueError), (text[:-1] + "," + "[" * (ct.MAX_WALK_DEPTH + 1), RecursionError)):
        with pytest.raises(error):
            ct.loads_host(bad)
        after.append(sys.getrefcount(200))
    assert after == [base] * 3


def test_nesting_past_the_walk_depth_is_a_recursion_error_and_leaves_nothing_behind():
    depth = ct.MAX_WALK_DEPTH
    assert ct.loads_host("[" * 2000 + "]" * 2000)[0][0][0] is not None  # deeper than the host's own limit
    for text in ["[" * (depth + 1) + "]" * (depth + 1), '{"a":' * (depth + 1)]:
        with pytest.raises(RecursionError):
            ct.loads_host(text)
    # A thread with a small stack fails the same way instead of overflowing it.
    # The stack is kept well under what 19000 levels need even when the C
    # library hands the thread a cached stack up to four times the size asked.
    outcome = []
    t = threading.Thread(target=lambda: outcome.append(catch(lambda: ct.loads_host("[" * 19000 + "]" * 19000))))
    threading.stack_size(256 * 1024)
    try:
        t.start()
        t.join()
    finally:
        threading.stack_size(0)
    assert outcome == [RecursionError]


def catch(fn):
    try:
        fn()
    except Exception as e:  # noqa: BLE001 - the type is what is checked
        return type(e)
    return None
