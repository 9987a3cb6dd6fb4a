import json

import pytest

import _coretest as ct


def test_round_trip_keeps_order_tuples_and_sets():
    v = {"z": 1, "a": [1, (2, 3), {"s": {4, 5}}], "m": {"k": ("x",)}, "f": 1.5,
         "n": None, "b": True, "u": "é\U0001F600", "big": 2**64 - 1, "neg": -(2**63)}
    out = ct.roundtrip(v)
    assert out == v
    assert list(out) == ["z", "a", "m", "f", "n", "b", "u", "big", "neg"]
    assert type(out["a"][1]) is tuple
    assert type(out["a"][2]["s"]) is set
    assert type(out["b"]) is bool
    assert type(out["big"]) is int


@pytest.mark.parametrize("bad", [2**64, -(2**63) - 1, 10**30])
def test_ints_beyond_64_bits_are_rejected(bad):
    with pytest.raises(OverflowError, match="64 bits"):
        ct.roundtrip({"x": [bad]})


def test_ints_beyond_64_bits_pass_exactly_on_request(same):
    v = {"a": [2**64, -(2**63) - 1], "t": (10**30, 1), "d": {"x": -(10**40)}, "s": 2**64 - 1}
    same(ct.roundtrip(v, exact_big_ints=True), v)
    assert ct.dumps(v, exact_big_ints=True) == json.dumps(v)
    assert ct.dumps(v, indent=2, exact_big_ints=True) == json.dumps(v, indent=2)


@pytest.mark.parametrize("bad", [{1: "a"}, {("t",): 1}, object(), b"bytes"])
def test_unconvertible_values_raise_type_error(bad):
    with pytest.raises(TypeError):
        ct.roundtrip(bad)


SHARED_CASES = [
    {"ints": [-2**63, -257, -6, -5, -1, 0, 1, 255, 256, 257, 16383, 16384, 2**63 - 1, 2**64 - 1],
     "flags": [True, False, None, 1, 0, 1.0]},
    {"texts": ["", "a", "a\x00b", "x" * 7, "y" * 8, "z" * 31, "w" * 32, "v" * 33, "é", "\udc80", "日本語" * 4]},
    {f"k{i}": i for i in range(40)},
    {"x" * 32: 1, "é": {"é": "é"}, "\udcff": ["\udcff"], "nest": [[{"k": ("t", 1)}], {"s": {"m"}}]},
    # Texts about the longest shared length, as keys and values, repeated.
    {n * "i": [n * "i", (n * "i",), {n * "i": n * "i"}] for n in (127, 128, 129, 300)},
    {"é" * 64: ["é" * 64, "é" * 65, "\udc80" * 42, "\udc80" * 43], "a" * 128: ["a" * 128] * 3},
]


@pytest.mark.parametrize("v", SHARED_CASES)
def test_shared_conversion_keeps_values_types_and_order(same, v):
    first, again = ct.roundtrip_shared(v)
    same(first, v)
    same(again, v)
    assert list(first) == list(v)


def test_shared_conversion_makes_exact_strs_one_object_per_text():
    v = {"ids": ["p.py::C#Class.m#Method"] * 3, "p.py::C#Class.m#Method": "é" * 40, "x": "é" * 40}
    first, again = ct.roundtrip_shared(v)
    texts = [first["ids"][0], first["ids"][2], list(first)[1], again["ids"][1], list(again)[1]]
    assert all(type(t) is str and t is texts[0] for t in texts)
    assert first["x"] is first["p.py::C#Class.m#Method"] is again["x"]


def test_update_in_place_keeps_identity():
    inner = {"effective": None, "tag": "div"}
    items = [inner, {"tag": "p"}]
    doc = {"elements": items, "gone": 1, "keep": [1, 2]}
    keep = doc["keep"]
    ct.update_in_place(doc, {"elements": [{"effective": {"color": "red"}, "tag": "div"}, {"tag": "p", "new": 1}, {"tag": "a"}],
                             "keep": [1], "added": (1, 2)})
    assert doc == {"elements": [{"effective": {"color": "red"}, "tag": "div"}, {"tag": "p", "new": 1}, {"tag": "a"}],
                   "keep": [1], "added": (1, 2)}
    assert doc["elements"] is items and items[0] is inner
    assert doc["keep"] is keep


def test_update_in_place_follows_new_key_order():
    d = {"b": [1], "c": 2}
    b = d["b"]
    ct.update_in_place(d, {"a": 0, "b": [1, 2], "c": 2})
    assert list(d) == ["a", "b", "c"]
    assert d["b"] is b and b == [1, 2]


def test_update_in_place_needs_matching_container():
    with pytest.raises(TypeError):
        ct.update_in_place([], {"a": 1})


@pytest.mark.parametrize("name", ["a\udcff.py", "\udc80", "é\udcfe/x", "plain"])
def test_lone_surrogates_of_file_names_cross_and_write_as_the_host_does(name):
    import json
    doc = {name: [name, {"path": name}]}
    assert ct.roundtrip(doc) == doc
    assert ct.dumps(doc) == json.dumps(doc)
    assert ct.dumps(doc, indent=2) == json.dumps(doc, indent=2)
    target = {name: 1, "k": [0]}
    ct.update_in_place(target, doc)
    assert target == doc


PACKED_CASES = SHARED_CASES + [
    {"z": 1, "a": [1, (2, 3), {"s": {4, 5}}], "m": {"k": ("x",)}, "f": [1.5, -0.0, float("inf")],
     "big": [2**64 - 1, -(2**63), 10**30, (-(10**40),)], "empty": [[], {}, (), set()]},
    [{"caller": "a.py::f", "sites": [{"line": 3, "args": "x"}]}, ("t",), "a.py::f", 2**70],
    [],
    {},
]


@pytest.mark.parametrize("v", PACKED_CASES)
def test_packed_values_and_rows_become_the_host_values_they_hold(same, v):
    want = ct.roundtrip(v, exact_big_ints=True)
    forms = ct.packed_forms(v, exact_big_ints=True)
    for got in forms[:3]:
        same(got, want)
    if isinstance(v, (list, dict)):
        rows = forms[3]
        if isinstance(v, dict):
            assert [k for k, _ in rows] == list(want)
            for (_, got), x in zip(rows, want.values()):
                same(got, x)
        else:
            for (_, got), x in zip(rows, want):
                same(got, x)
        assert len(rows) == len(want)


def test_unsigned_counts_come_back_as_the_ints_they_are():
    # The core reads positive ints as unsigned; under shared texts the small
    # ones are shared ints, the rest made as ever.
    values = [0, 1, 256, 257, 16383, 16384, 2**31, 2**63 - 1, 2**63, 2**64 - 1, -1, -257]
    first, again = ct.loads_shared(json.dumps(values))
    assert first == again == values
    assert all(type(v) is int for v in first + again)
    assert first[3] is again[3] and first[4] is again[4]
