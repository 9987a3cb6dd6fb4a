"""Dicts that the conversions make with a shared key table (a key order that
recurs) are plain dicts to every caller: each operation gives what it gives on
a dict built by hand, and the values, key order and types are json.loads's."""
import copy
import json
import pickle

import pytest

import _coretest as ct
from type_walk import type_walk

KEYS = ["line", "text", "indent", "args"]


def records(n=12, keys=KEYS):
    return [{k: (i if j % 2 == 0 else f"{k}-{i}") for j, k in enumerate(keys)} for i in range(n)]


# Each conversion that lays out a recurring key order, given plain records,
# answers host dicts of them.
CONVERSIONS = {
    "json reader": lambda rs: ct.loads_host(json.dumps(rs)),
    "bridge": lambda rs: ct.roundtrip_shared(rs)[1],
    "packed tape": lambda rs: ct.packed_forms(rs)[0],
    "packed rows": lambda rs: ct.packed_forms(rs)[2],
}


@pytest.fixture(params=sorted(CONVERSIONS))
def laid_out(request):
    """A converted record that shares its key table, and the plain dict equal to it."""
    plain = records()
    made = CONVERSIONS[request.param](plain)
    assert made == plain
    assert ct.shares_key_table(made[-1])  # the case under test, not an ordinary dict
    return made[-1], dict(plain[-1])


def mutate_and_answer(op):
    def run(d):
        answer = op(d)
        return answer, list(d.items())
    return run


OPERATIONS = {
    "add a key": lambda d: d.__setitem__("new", [1]),
    "replace a value": lambda d: d.__setitem__("line", "changed"),
    "delete then add back": lambda d: (d.__delitem__("text"), d.__setitem__("text", 5)),
    "delete a missing key": lambda d: pytest.raises(KeyError, d.__delitem__, "missing").type,
    "pop": lambda d: (d.pop("line"), d.pop("missing", None)),
    "popitem": lambda d: d.popitem(),
    "clear then add": lambda d: (d.clear(), d.__setitem__("a", 1)),
    "update": lambda d: d.update({"x": 1, "line": 2}, indent=3),
    "setdefault": lambda d: (d.setdefault("line", 0), d.setdefault("zz", [])),
    "a key that is not a str": lambda d: d.__setitem__(7, "seven"),
    "merge": lambda d: d | {"q": 1, "line": None},
    "merge in place": lambda d: d.__ior__({"q": 1, "args": None}),
    "get": lambda d: (d.get("text"), d.get("missing", "default"), d["indent"]),
    "contains and len": lambda d: ("line" in d, "missing" in d, len(d)),
    "views": lambda d: (list(d.keys()), list(d.values()), list(d.items()), d.keys() & {"line", "x"}),
    "reversed and sorted": lambda d: (list(reversed(d)), sorted(d)),
    "equality": lambda d: (d == dict(d), d != {}, d == {k: d[k] for k in reversed(list(d))}),
    "repr and json": lambda d: (repr(d), str(d), json.dumps(d), json.dumps(d, sort_keys=True, indent=1)),
    "our writers": lambda d: (ct.dumps(d), ct.dumps_host(d), ct.roundtrip(d)),
    "copy changed alone": lambda d: (lambda c: (c.__setitem__("line", -1), c.pop("text"), c))(d.copy()),
    "deepcopy, pickle, dict()": lambda d: (copy.deepcopy(d), pickle.loads(pickle.dumps(d)), dict(d), {**d}),
    "fromkeys and iteration": lambda d: (dict.fromkeys(d), [k for k in d]),
    "written back in place": lambda d: (ct.update_in_place(d, {"line": 9, "args": "a", "text": "t"}), d)[1],
}


@pytest.mark.parametrize("name", sorted(OPERATIONS))
def test_an_operation_on_a_shared_key_dict_is_as_on_a_plain_one(laid_out, name):
    made, plain = laid_out
    run = mutate_and_answer(OPERATIONS[name])
    got, want = run(made), run(plain)
    assert got == want
    assert repr(got) == repr(want)
    assert list(made) == list(plain) and type(made) is dict


# Documents whose key orders recur: each conversion gives what json.loads
# gives of the same text, value for value, key order and types included.
DOCUMENTS = {
    "one order": records(20),
    "nested orders": [{"caller": f"a{i}", "callee": "b", "sites": [{"line": i, "indent": 4}] * (i % 3)} for i in range(20)],
    "an order and its prefix": [dict(r) for r in records(10)] + [{"line": i, "text": "x"} for i in range(10)],
    "orders of the same keys": [dict(reversed(list(r.items()))) for r in records(10)] + records(10),
    "one key": [{"k": i} for i in range(12)],
    "sixteen keys": [{f"k{j}": i for j in range(16)} for i in range(10)],
    "seventeen keys": [{f"k{j}": i for j in range(17)} for i in range(10)],
    "keys a class cannot take": [{"__class__": i, "__dict__": 1, "__weakref__": 2, "x": 3} for i in range(10)],
    "keys a class has": [{"__init__": i, "__doc__": 1, "mro": 2, "__module__": 3} for i in range(10)],
    "keys beyond ascii": [{"ü": i, "😀": "é", "": None, "a b": [i]} for i in range(10)],
    "keys that are values too": [{"line": "text", "text": "line", "kind": ["line", "kind"]} for _ in range(10)],
    "values of every type": [{"n": None, "t": True, "f": 2.5, "b": 2 ** 64 - 1, "m": -2 ** 63, "s": "", "l": [], "d": {}} for _ in range(10)],
}


@pytest.mark.parametrize("name", sorted(DOCUMENTS))
@pytest.mark.parametrize("conversion", sorted(CONVERSIONS))
def test_conversions_give_the_values_json_loads_gives(name, conversion):
    text = json.dumps(DOCUMENTS[name])
    want = json.loads(text)
    for _ in range(2):  # again, with the layouts the first conversion made
        got = CONVERSIONS[conversion](json.loads(text)) if conversion != "json reader" else ct.loads_host(text)
        assert repr(got) == repr(want)
        assert list(type_walk(got)) == list(type_walk(want))


@pytest.mark.parametrize("text", [
    '{"a": 1, "b": 2, "a": 3}',        # a repeated key keeps its first place and takes the last value
    '{"a": 1, "a": 2}',
    '{"b": {"x": 1}, "a": 0, "b": 2}',
    '{"k": 1, "\\u006b": 2, "j": 3}',  # one key spelled two ways
])
def test_a_repeated_key_in_a_recurring_order_keeps_the_host_rules(text):
    doc = "[" + ",".join([text] * 12) + "]"
    assert repr(ct.loads_host(doc)) == repr(json.loads(doc))
    assert [list(d) for d in ct.loads_host(doc)] == [list(d) for d in json.loads(doc)]


def test_keys_and_values_of_one_text_stay_one_object():
    # Also in dicts made from a layout that an earlier conversion made.
    text = json.dumps([{"line": i, "kind": "line", "path": "a.py"} for i in range(12)] + ["kind", "path"])
    for _ in range(2):
        doc = ct.loads_host(text)
        objects = {}
        for d in doc[:-2]:
            assert ct.shares_key_table(d) or d is doc[0] or d is doc[1] or d is doc[2]
            for k, v in d.items():
                for s in (k, v):
                    if isinstance(s, str):
                        assert objects.setdefault(s, s) is s
        assert doc[-2] is objects["kind"] and doc[-1] is objects["path"]
    first, again = ct.roundtrip_shared({"rows": records(), "names": KEYS})
    for half in (first, again):
        assert all(list(r)[0] is half["names"][0] for r in half["rows"])


@pytest.mark.parametrize("conversion", sorted(CONVERSIONS))
def test_the_collector_tracks_a_shared_key_dict_as_a_plain_one(conversion):
    import gc
    rows = [{"line": i, "sites": [i]} for i in range(12)] + [{"line": i, "text": "t", "n": None} for i in range(12)]
    made = CONVERSIONS[conversion](rows)
    for d, plain in zip(made, json.loads(json.dumps(rows))):
        assert gc.is_tracked(d) == gc.is_tracked(plain)
    assert ct.shares_key_table(made[11]) and ct.shares_key_table(made[23])
    assert gc.is_tracked(made[11]) and not gc.is_tracked(made[23])
