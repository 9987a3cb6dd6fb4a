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


def test_memo_reads_each_key_once_and_caches_no_failed_read():
    out, reads = ct.memo_reads(["a", "b", "a", "x", "x", "f", "f"], "x", "f")
    assert out == ["a!", "b!", "a!", None, None, "raised", "raised"]
    assert reads == 5
