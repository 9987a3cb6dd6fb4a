import json

import pytest

import _coretest


def rows_of(keys, n):
    return [[f"{k}-{i}" if j % 2 else [i, k] for j, k in enumerate(keys)] for i in range(n)]


@pytest.mark.parametrize("keys", [
    ["uid", "file", "tag", "line"],
    ["n", "tag", "id", "classes", "attrs", "inline_style", "parent", "start_line", "end_line"],
    ["only"],
    [f"k{i}" for i in range(20)],                     # more keys than a shared table takes
    ["__class__", "x"], ["__dict__", "x"], ["__weakref__", "x"],  # not settable as attributes
    ["__init__", "__doc__", "mro"],
    ["ü", "😀", "a b", ""],
    [],
])
def test_dicts_are_the_plain_dicts_of_their_keys_and_values(keys):
    rows = rows_of(keys, 50)
    got = _coretest.dicts_of_layout(keys, rows)
    want = [dict(zip(keys, row)) for row in rows]
    assert got == want
    assert [list(d) for d in got] == [keys] * 50
    assert all(type(d) is dict for d in got)
    assert repr(got) == repr(want) and json.dumps(got) == json.dumps(want)
    for d, row in zip(got, rows):
        assert all(d[k] is v for k, v in zip(keys, row))


def test_a_dict_changed_later_changes_alone():
    keys = ["uid", "file", "tag", "line"]
    a, b, c, d = _coretest.dicts_of_layout(keys, [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [0, 0, 0, 0]])
    a["effective"] = {"x": 1}           # a key the others do not have
    b["other"] = 2
    b["effective"] = 3
    del c["tag"]
    c["tag"] = 30                       # back, now last
    c[7] = "seven"                      # a key that is not a str
    d.clear()
    d["line"] = 1
    assert a == {"uid": 1, "file": 2, "tag": 3, "line": 4, "effective": {"x": 1}}
    assert list(b) == ["uid", "file", "tag", "line", "other", "effective"]
    assert list(c.items()) == [("uid", 9), ("file", 10), ("line", 12), ("tag", 30), (7, "seven")]
    assert d == {"line": 1}
    [e] = _coretest.dicts_of_layout(keys, [[1, 1, 1, 1]])
    assert list(e) == keys
    a.pop("effective")
    assert a == {"uid": 1, "file": 2, "tag": 3, "line": 4} and b["effective"] == 3


def test_duplicate_keys_keep_the_dict_rules():
    [d] = _coretest.dicts_of_layout(["a", "b", "a"], [[1, 2, 3]])
    assert d == {"a": 3, "b": 2} and list(d) == ["a", "b"]
