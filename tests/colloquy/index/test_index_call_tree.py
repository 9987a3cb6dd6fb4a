import pytest

from class_maps import cid, fid, ids, index, mid

SINK = "nothing here calls out to in-repo code (a sink)"
ENTRY = "nothing in-repo calls this (an entry point / dead code)"
CUT = "stopped at 250 nodes -- the real closure is larger"
DIRECTION = "direction must be 'forward' (callees) or 'reverse' (callers)"


def marks(tree):
    """(id, depth, leaf, via) of each reached row."""
    return [(r["id"], r["depth"], r.get("leaf", False), r.get("via")) for r in tree["reached"]]


def chain(*calls, functions="abcdefgh"):
    return index(functions=list(functions), calls=[(fid(a), fid(b)) for a, b in calls])


@pytest.mark.parametrize("direction, note", [("forward", SINK), ("reverse", ENTRY)])
def test_a_lone_function_gets_its_note(same, direction, note):
    ix = chain()
    same(ix.call_tree(fid("a"), direction), {
        "target": ix._brief(fid("a")), "direction": direction, "count": 0, "max_depth": 0, "reached": [],
        "note": note})


def test_a_chain_forward_and_reverse(same):
    ix = chain(("a", "b"), ("b", "c"))
    tree = ix.call_tree(fid("a"))
    assert list(tree) == ["target", "direction", "count", "max_depth", "reached"]
    same(tree["reached"], [{**ix._brief(fid("b")), "depth": 1},
                           {**ix._brief(fid("c")), "depth": 2, "leaf": True}])
    assert (tree["count"], tree["max_depth"]) == (2, 2)
    assert marks(ix.call_tree(fid("c"), "reverse")) == [(fid("b"), 1, False, None), (fid("a"), 2, True, None)]


def test_a_cycle_lists_only_the_callee():
    ix = chain(("a", "b"), ("b", "a"))
    assert marks(ix.call_tree(fid("a"))) == [(fid("b"), 1, False, None)]


def test_a_diamond_reaches_the_join_once_through_the_first_branch():
    ix = chain(("a", "b"), ("a", "c"), ("b", "d"), ("c", "d"))
    assert marks(ix.call_tree(fid("a"))) == [(fid("b"), 1, False, None), (fid("c"), 1, False, None),
                                             (fid("d"), 2, True, None)]


@pytest.mark.parametrize("fan, rows, cut", [(250, 250, False), (251, 250, True), (300, 250, True)])
def test_the_cap(fan, rows, cut):
    names = [f"f{i:03d}" for i in range(fan)]
    ix = index(functions=["a"] + names, calls=[(fid("a"), fid(n)) for n in names])
    tree = ix.call_tree(fid("a"))
    assert tree["count"] == rows == len(tree["reached"])
    assert ids(tree["reached"]) == [fid(n) for n in names[:250]]
    assert tree.get("truncated") is (True if cut else None)
    assert tree.get("note") == (CUT if cut else None)
    assert list(tree)[-2:] == (["truncated", "note"] if cut else ["max_depth", "reached"])


def test_ids_without_a_node_count_toward_the_cap_and_depth_but_get_no_row():
    ghosts = [f"g.py::ghost{i}" for i in range(250)]
    ix = index(functions=["a", "b", "c"],
               calls=[(fid("a"), g) for g in ghosts] + [(fid("a"), fid("b")), (ghosts[0], fid("c"))])
    tree = ix.call_tree(fid("a"))
    # 250 ghosts fill the table: b and c are refused, so nothing is listed
    assert (tree["count"], tree["max_depth"], tree["truncated"]) == (0, 1, True)
    ix = index(functions=["a", "c"], calls=[(fid("a"), ghosts[0]), (ghosts[0], fid("c"))])
    tree = ix.call_tree(fid("a"))
    assert marks(tree) == [(fid("c"), 2, True, None)] and tree["max_depth"] == 2


def dispatch_map():
    """x calls A.run and d; d calls c; the override B.run calls c and e."""
    return index(classes={"A": ["run"], "B": ["run"]}, functions=["x", "d", "c", "e"],
                 calls=[(fid("x"), mid("A", "run")), (fid("x"), fid("d")), (fid("d"), fid("c")),
                        (mid("B", "run"), fid("c")), (mid("B", "run"), fid("e"))],
                 bases=[(cid("B"), cid("A"))])


@pytest.mark.parametrize("target, direction, candidates, want", [
    (fid("x"), "forward", False, [(mid("A", "run"), 1, True, None), (fid("d"), 1, False, None),
                                  (fid("c"), 2, True, None)]),
    # c is reached over proven edges first, so it stays unmarked
    (fid("x"), "forward", True, [(mid("A", "run"), 1, True, None), (fid("d"), 1, False, None),
                                 (fid("c"), 2, True, None), (mid("B", "run"), 1, False, "candidate"),
                                 (fid("e"), 2, True, "candidate")]),
    (fid("e"), "reverse", False, [(mid("B", "run"), 1, True, None)]),
    # B.run has no proven caller but a possible one: no leaf mark
    (fid("e"), "reverse", True, [(mid("B", "run"), 1, False, None), (fid("x"), 2, True, "candidate")]),
])
def test_the_candidate_pass(target, direction, candidates, want):
    assert marks(dispatch_map().call_tree(target, direction, candidates)) == want


@pytest.mark.parametrize("direction", ["forward", "reverse"])
@pytest.mark.parametrize("target", ["a", "b", "c"])
def test_without_candidate_data_candidates_change_nothing(target, direction):
    ix = chain(("a", "b"), ("b", "c"), ("a", "c"))
    assert ix.call_tree(fid(target), direction, True) == ix.call_tree(fid(target), direction, False)


def test_a_cut_proven_pass_admits_nothing_more():
    names = [f"f{i:03d}" for i in range(250)]
    ix = index(classes={"A": ["run"], "B": ["run"]}, functions=["x"] + names,
               calls=[(fid("x"), mid("A", "run"))] + [(fid("x"), fid(n)) for n in names],
               bases=[(cid("B"), cid("A"))])
    tree = ix.call_tree(fid("x"), "forward", True)
    assert tree["count"] == 250 and tree["truncated"] is True
    assert mid("B", "run") not in ids(tree["reached"])
    assert all("via" not in r for r in tree["reached"])


@pytest.mark.parametrize("flag, via", [(1, True), ([0], True), ("", False), (0, False), (None, False)])
def test_include_candidates_by_its_truth(flag, via):
    tree = dispatch_map().call_tree(fid("x"), include_candidates=flag)
    assert (mid("B", "run") in ids(tree["reached"])) is via


@pytest.mark.parametrize("direction", ["Forward", "nosuch", "", None, 1, b"forward", ["reverse"]])
def test_a_bad_direction_after_a_resolution(direction):
    ix = dispatch_map()
    assert ix.call_tree(fid("x"), direction) == {"error": DIRECTION}
    assert ix.call_tree("nosuch", direction) == {"error": "no symbol matching 'nosuch'"}
    # several matches: the resolver's answer, unchanged
    assert list(ix.call_tree("run", direction)) == ["ambiguous"]


@pytest.mark.parametrize("direction", ["forward", "reverse"])
def test_a_miss_whatever_the_direction(direction):
    assert dispatch_map().call_tree("nosuch", direction) == {"error": "no symbol matching 'nosuch'"}


def test_a_class_target_is_walked_like_any_id():
    ix = dispatch_map()
    tree = ix.call_tree(cid("A"), "reverse")
    assert tree["reached"] == [] and tree["note"] == ENTRY


def test_the_name_must_be_a_text_or_a_number():
    ix = chain()
    with pytest.raises(TypeError):
        ix.call_tree(None)
