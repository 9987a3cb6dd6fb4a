import pytest

import terrain2


def calls(*pairs):
    return [{"caller": a, "callee": b, "line": i + 1, "indent": 4, "args": str(i)} for i, (a, b) in enumerate(pairs)]


def test_dedupe_by_edge_keeps_the_first_of_each_pair():
    cs = calls(("A", "cmp"), ("A", "cmp"), ("B", "cmp"), ("A", "foo"), ("A", "self.foo"), ("A", "cmp"))
    before = list(cs)
    out = terrain2.dedupe_calls_by_edge(cs)
    assert [(c["caller"], c["callee"], c["line"]) for c in out] == [
        ("A", "cmp", 1), ("B", "cmp", 3), ("A", "foo", 4), ("A", "self.foo", 5)]
    assert out[0] is cs[0] and out is not cs and cs == before


def test_prune_keeps_the_first_of_each_caller_run():
    cs = calls(("A", "x"), ("A", "y"), ("B", "z"), ("A", "w"))
    out = terrain2.dedupe_consecutive_calls_by_caller(cs)
    assert [(c["caller"], c["callee"]) for c in out] == [("A", "x"), ("B", "z"), ("A", "w")]
    script = calls(*[("<module>", f"f{i}") for i in range(5)])
    assert terrain2.dedupe_consecutive_calls_by_caller(script) == script[:1]
    # Only the caller is read.
    assert terrain2.dedupe_consecutive_calls_by_caller([{"caller": "A"}]) == [{"caller": "A"}]


@pytest.mark.parametrize("fn", [terrain2.dedupe_calls_by_edge, terrain2.dedupe_consecutive_calls_by_caller])
def test_empty_and_missing_keys(fn):
    assert fn([]) == []
    with pytest.raises(KeyError):
        fn([{"callee": "x"}])


@pytest.mark.parametrize("t, prune, want", [
    (False, False, [("A", "x"), ("B", "y"), ("A", "x"), ("A", "z")]),
    (True, False, [("A", "x"), ("B", "y"), ("A", "z")]),
    (False, True, [("A", "x"), ("B", "y"), ("A", "x")]),
    (True, True, [("A", "x"), ("B", "y"), ("A", "z")]),
])
def test_transforms_order(t, prune, want):
    r = {"path": "a.py", "calls": calls(("A", "x"), ("B", "y"), ("A", "x"), ("A", "z"))}
    empty = {"path": "b.py", "calls": []}
    original = r["calls"]
    transform = terrain2._Transforms(t=t, prune_caller=prune)
    assert transform([r, empty]) is None
    assert [(c["caller"], c["callee"]) for c in r["calls"]] == want
    assert empty["calls"] == []
    if not (t or prune):
        assert r["calls"] is original
    else:
        assert r["calls"][0] is original[0]
