import pytest

from forward_maps import fid, func, index, klass, mid

UNDIRECTED = ("no directed call chain in either direction -- these are only CONNECTED (share intermediate "
              "calls), not a caller->callee flow")


def ids(rows):
    return [r["id"] for r in rows]


def fns(*names, params=None):
    return [func(n, 1 + 3 * i, params) for i, n in enumerate(names)]


def test_same_symbol(same):
    ix = index(fns("a", "b"), edges=[(fid("a"), fid("b"), [5])])
    same(ix.trace_path("a", "a"), {"path": [ix._brief(fid("a"))], "hops": [], "direction": "forward"})


def test_direct_lists_every_site(same):
    ix = index(fns("a", "b"), edges=[(fid("a"), fid("b"), [(5, "x"), (7, None)])])
    same(ix.trace_path("a", "b"), {
        "path": [ix._brief(fid("a")), ix._brief(fid("b"))],
        "hops": [{"from": ix._brief(fid("a")), "to": ix._brief(fid("b")),
                  "calls": [{"line": 5, "args": "x"}, {"line": 7, "args": ""}]}],
        "direction": "forward"})


def test_reverse_begins_at_the_goal():
    ix = index(fns("a", "b", "c"), edges=[(fid("b"), fid("c"), [5]), (fid("c"), fid("a"), [6])])
    answer = ix.trace_path("a", "b")
    assert answer["direction"] == "reverse" and "note" not in answer
    assert ids(answer["path"]) == [fid("b"), fid("c"), fid("a")]
    assert [(ids([h["from"]]), ids([h["to"]])) for h in answer["hops"]] == [([fid("b")], [fid("c")]),
                                                                          ([fid("c")], [fid("a")])]


def test_undirected_through_a_shared_callee():
    ix = index(fns("a", "b", "c", params=["v"]), edges=[(fid("a"), fid("c"), [(5, "1")]), (fid("b"), fid("c"), [9])])
    answer = ix.trace_path("a", "b")
    assert list(answer) == ["path", "hops", "direction", "note"]
    assert answer["direction"] == "undirected" and answer["note"] == UNDIRECTED
    assert ids(answer["path"]) == [fid("a"), fid("c"), fid("b")]
    first, second = answer["hops"]
    assert first["calls"] == [{"line": 5, "args": "1"}] and first["binds"] == {"v": "1"}
    assert second["calls"] == [] and "binds" not in second


def test_no_path(same):
    ix = index(fns("a", "b", "c"), edges=[(fid("a"), fid("c"), [5])])
    same(ix.trace_path("a", "b"), {"path": None, "note": "no connecting call chain found"})


def test_resolution_failures(same):
    ix = index({"x.py": fns("run"), "y.py": fns("run", "b")})
    answer = ix.trace_path("run", "nothing_here")
    assert list(answer) == ["ambiguous_from"] and len(answer["ambiguous_from"]) == 2
    same(ix.trace_path("nothing_here", "run"), {"error": "no symbol matching 'nothing_here'"})
    same(ix.trace_path("b", "it's"), {"error": "no symbol matching \"it's\""})
    assert list(ix.trace_path("b", "run")) == ["ambiguous_to"]


@pytest.mark.parametrize("params, args, binds", [
    (["self", "a", "b"], "1, 2", {"a": "1", "b": "2"}),
    (["cls", "a", "b"], " 1 ,  2 ", {"a": "1", "b": "2"}),
    (["a", "b"], "b=5", {"a": "b=5"}),              # by position, keyword or not
    (["a", "b"], "f(1, 2), [3, 4]", {"a": "f(1, 2)", "b": "[3, 4]"}),
    (["a", "b"], "1, 2, 3", None),                  # more arguments than parameters
    (["self", "a"], "1, 2", None),
    ([], "1", None),
    (None, "1", None),
    (["a"], None, None),                            # no arguments
])
def test_binds(params, args, binds):
    ix = index([klass("K", 1, [("m", 2, params)]), func("a", 40)], edges=[(fid("a"), mid("K", "m"), [(45, args)])])
    hop = ix.trace_path("a", mid("K", "m"))["hops"][0]
    assert hop.get("binds") == binds


def test_binds_use_the_first_site_only():
    ix = index(fns("a", "b", params=["x"]), edges=[(fid("a"), fid("b"), [(5, "1, 2"), (6, "3")])])
    assert "binds" not in ix.trace_path("a", "b")["hops"][0]


def test_ties_go_to_the_earliest_stored_neighbour():
    # s reaches g through a and through b in two steps; a's edge is stored first
    ix = index(fns("s", "a", "b", "g"), edges=[(fid("s"), fid("a"), [5]), (fid("s"), fid("b"), [6]),
                                               (fid("b"), fid("g"), [7]), (fid("a"), fid("g"), [8])])
    assert ids(ix.trace_path("s", "g")["path"]) == [fid("s"), fid("a"), fid("g")]


def test_the_shorter_chain_wins_over_an_earlier_longer_one():
    ix = index(fns("s", "a", "b", "c", "g"),
               edges=[(fid("s"), fid("b"), [5]), (fid("b"), fid("c"), [6]), (fid("c"), fid("g"), [7]),
                      (fid("s"), fid("a"), [8]), (fid("a"), fid("g"), [9])])
    assert ids(ix.trace_path("s", "g")["path"]) == [fid("s"), fid("a"), fid("g")]


def test_cycles_and_self_calls_end():
    ix = index(fns("s", "a", "g"), edges=[(fid("s"), fid("s"), [1]), (fid("s"), fid("a"), [2]),
                                          (fid("a"), fid("s"), [3]), (fid("a"), fid("a"), [4])])
    answer = ix.trace_path("s", "g")
    assert answer == {"path": None, "note": "no connecting call chain found"}


def test_end_to_end(store_index):
    ix = store_index
    answer = ix.trace_path("main", "save")
    assert answer["direction"] == "forward"
    assert ids(answer["path"]) == ["app.py::main#Function", "store.py::save#Function"]
    assert answer["hops"][0]["calls"] == [{"line": 6, "args": "rows=data"}]
    assert answer["hops"][0]["binds"] == {"rows": "rows=data"}
