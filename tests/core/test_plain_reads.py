"""The plain read of host values off the host's threads: exact plain values
read as from_python converts them; anything else is left to from_python."""
import pytest

import _coretest as ct


class Text(str):
    pass


class Number(int):
    pass


class Map(dict):
    pass


def nested(depth):
    v = 1
    for _ in range(depth):
        v = [v]
    return v


PLAIN = [
    None, True, False, 0, -1, 2**63 - 1, -(2**63), 1.5, float("inf"), "", "ascii",
    "é", "\u4e2d\u6587", "\U0001F600 and é", "lone \udc80 surrogate", "\ud83d\ude00 pair of surrogates",
    [], [1, [2, [3]]], (), (1, "a", (None,)), {}, {"b": 1, "a": [{"c": (2.5, "é")}], "\u00e9": None},
    nested(46),
]

NOT_PLAIN = [
    Text("x"), Number(3), Map(a=1), 2**63, -(2**63) - 1, 10**30, {1, 2}, frozenset(), b"bytes", object(),
    {1: "int key"}, {Text("k"): 1}, [1, Text("deep")], {"a": {"b": (Number(1),)}}, nested(60),
    [1, 2, {3}],
]


@pytest.mark.parametrize("value", PLAIN, ids=repr)
def test_a_plain_value_reads_as_from_python_converts_it(value):
    assert ct.plain_read(value) is True


@pytest.mark.parametrize("value", NOT_PLAIN, ids=lambda v: type(v).__name__)
def test_any_other_value_is_left_to_the_host_thread(value):
    assert ct.plain_read(value) is None


def test_a_read_writes_no_utf8_form_into_a_str():
    # A str beyond ASCII keeps no UTF-8 form until one is asked of it;
    # its size grows when one is stored.
    import sys
    s = "".join(["caf", "é ", "x" * 40])
    before = sys.getsizeof(s)
    assert ct.plain_read({"k": s}, compare=False) is True
    assert sys.getsizeof(s) == before
    assert ct.plain_read({"k": s}) is True  # from_python stores one
    assert sys.getsizeof(s) > before
