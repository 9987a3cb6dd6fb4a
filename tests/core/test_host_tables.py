import pytest

import _coretest as ct


def test_tables_take_their_host_forms_in_order_with_shared_texts():
    by_name, pairs, none, first, ids = ct.host_tables([("b", ["x", "y"]), ("a", ["y"]), ("c", [])])
    assert type(by_name) is dict and list(by_name) == ["b", "a", "c"]
    assert by_name == {"b": ["x", "y"], "a": ["y"], "c": []}
    assert all(type(v) is list for v in by_name.values())
    assert pairs == {("b", "x"), ("b", "y"), ("a", "y")} and type(pairs) is set
    assert all(type(p) is tuple for p in pairs)
    assert none is None and first == "b"
    assert ids == ("x", "y") and type(ids) is tuple
    # Equal texts are one str object, keys and values alike.
    assert by_name["b"][1] is by_name["a"][0]
    assert next(iter(by_name)) is first


@pytest.mark.parametrize("table,error,message", [
    ({3: ["x"]}, TypeError, "a name"),
    ({"b": "xy"}, TypeError, "a list of ids must not be a str"),
    ({"b": ["x", 3]}, TypeError, "ids"),
    # The value is read before its key.
    ({3: "xy"}, TypeError, "a list of ids must not be a str"),
])
def test_the_table_reader_names_each_level_it_reads(table, error, message):
    with pytest.raises(error, match=message):
        ct.read_table(table)


def test_the_table_reader_keeps_the_order_the_writer_gives():
    table = {"b": ["x", "y"], "a": ("y",), "c": set()}
    back = ct.read_table(table)
    assert list(back) == ["b", "a", "c"] and back == {"b": ["x", "y"], "a": ["y"], "c": []}
    assert ct.read_table(back) == back


def test_memo_reads_each_key_once_and_caches_no_failed_read():
    out, reads = ct.memo_reads(["a", "b", "a", "x", "x", "f", "f"], "x", "f")
    assert out == ["a!", "b!", "a!", None, None, "raised", "raised"]
    assert reads == 5


def test_memo_entries_of_a_host_table_one_level_and_two():
    table = {"a": "x", "bad": 1, "f": {"n": "y", "bad": 2}, "g": None}
    out, reads = ct.memo_entries(table, [["a"], ["a"], ["zz"], ["bad"], ["bad"],
                                         ["f", "n"], ["f", "n"], ["f", "zz"], ["zz", "n"], ["g", "n"], ["f", "bad"]])
    assert out == ["x", "x", None, "raised", "raised", "y", "y", None, None, None, "raised"]
    assert reads == 5
    # No table (None) has no entries.
    assert ct.memo_entries(None, [["a"], ["a", "b"]]) == ([None, None], 0)
