import pytest

import colloquy
import terrain2
from class_maps import cid, fid, ids, index

NOTE = "no resolved in-repo inheritance -- no base or subclass here (or not a class; check get_definition)"
GHOST = "lib.py::G#Class"


def tree(*pairs, classes=None):
    """Classes named by the pairs (subclass, base), each declaring nothing unless `classes` says."""
    names = {n for p in pairs for n in p if n != "G"}
    decl = {n: [] for n in sorted(names)}
    decl.update(classes or {})
    return index(classes=decl, bases=[(GHOST if s == "G" else cid(s), GHOST if b == "G" else cid(b))
                                      for s, b in pairs])


def test_a_chain_up_and_down(same):
    ix = tree(("C", "B"), ("B", "A"))
    same(ix.get_hierarchy(cid("C")), {
        "target": ix._brief(cid("C")), "bases": [ix._brief(cid("B"))],
        "ancestry": [ix._brief(cid("B")), ix._brief(cid("A"))], "subclasses": []})
    same(ix.get_hierarchy(cid("A")), {
        "target": ix._brief(cid("A")), "bases": [], "ancestry": [],
        "subclasses": [{**ix._brief(cid("B")), "has_subclasses": True}]})


@pytest.mark.parametrize("pairs, target, ancestry", [
    ([("C", "B1"), ("C", "B2"), ("B1", "A1")], "C", ["B1", "B2", "A1"]),  # breadth first
    ([("D", "B"), ("D", "C"), ("B", "A"), ("C", "A")], "D", ["B", "C", "A"]),  # a diamond: A once
    ([("A", "B"), ("B", "A")], "A", ["B"]),  # a cycle ends at the target
    ([("C", "G"), ("G", "A")], "C", ["A"]),  # a base without a node is walked through
])
def test_ancestry(pairs, target, ancestry):
    assert ids(tree(*pairs).get_hierarchy(cid(target))["ancestry"]) == [cid(n) for n in ancestry]


def test_a_base_without_a_node_is_left_out_and_the_note_stays():
    answer = tree(("C", "G"), ("G", "A")).get_hierarchy(cid("C"))
    assert answer["bases"] == [] and ids(answer["ancestry"]) == [cid("A")]
    assert answer["note"] == NOTE


def test_overrides_are_the_sorted_shared_names():
    ix = tree(("S", "T"), ("N", "T"), classes={
        "T": ["stop", "run", "__init__"], "S": ["run", "__init__", "extra"], "N": ["fresh"]})
    rows = {r["id"]: r for r in ix.get_hierarchy(cid("T"))["subclasses"]}
    assert rows[cid("S")]["overrides"] == ["__init__", "run"]
    assert "overrides" not in rows[cid("N")] and "has_subclasses" not in rows[cid("N")]


def test_an_ancestor_counts_and_a_sibling_does_not():
    # C(B), B(A): A declares deep; C's subclasses S and T both declare mine
    ix = tree(("C", "B"), ("B", "A"), ("S", "C"), ("T", "C"),
              classes={"A": ["deep"], "S": ["deep", "mine"], "T": ["mine"]})
    rows = ix.get_hierarchy(cid("C"))["subclasses"]
    assert [(r["id"], r.get("overrides")) for r in rows] == [(cid("S"), ["deep"]), (cid("T"), None)]


def test_subclasses_without_nodes():
    # the target's ghost subclass is left out; B's ghost subclass still marks it
    ix = tree(("B", "A"), ("G", "A"), ("G", "B"))
    assert ix.get_hierarchy(cid("A"))["subclasses"] == [{**ix._brief(cid("B")), "has_subclasses": True}]


@pytest.mark.parametrize("target", [fid("f"), "m.py::<module>", cid("Lone")])
def test_nothing_to_show_gives_the_note(target):
    ix = index(classes={"Lone": ["run"]}, functions=["f"])
    answer = ix.get_hierarchy(target)
    assert list(answer) == ["target", "bases", "ancestry", "subclasses", "note"]
    assert answer["note"] == NOTE


@pytest.mark.parametrize("name, want", [("nosuch", {"error": "no symbol matching 'nosuch'"})])
def test_a_miss(name, want):
    assert tree(("B", "A")).get_hierarchy(name) == want


@pytest.mark.parametrize("cls, want", [
    ("A", {"__init__", "run", "A"}),   # constructors and class-named members count
    ("B", {"go"}),                     # a nested class does not
    ("E", set()),
    ("nosuch", set()),
])
def test_method_names(cls, want):
    ix = index(classes={"A": ["__init__", "run", "A"], "B": ["go", ("class", "Inner")], "E": []})
    assert ix._method_names(cid(cls)) == want


SHAPES = '''class Shape:
    def __init__(self, name):
        self.name = name

    def area(self):
        return 0


class Square(Shape):
    def __init__(self, side):
        self.side = side

    def area(self):
        return self.side * self.side


def total():
    s = Shape("x")
    return s.area()
'''


def test_on_an_analyzer_map(tmp_path):
    (tmp_path / "shapes.py").write_text(SHAPES)
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)))
    shape, square = "shapes.py::Shape#Class", "shapes.py::Square#Class"
    assert ix.bases_of[square] == [shape]
    answer = ix.get_hierarchy(square)
    assert ids(answer["bases"]) == ids(answer["ancestry"]) == [shape]
    sub = ix.get_hierarchy(shape)["subclasses"]
    assert [(r["id"], r["overrides"]) for r in sub] == [(square, ["__init__", "area"])]
    # and the override's possible caller through the base method
    callers = ix.get_callers("shapes.py::Square#Class.area#Method")
    assert ids(callers["possible_callers_via_dispatch"]) == ["shapes.py::total#Function"]
