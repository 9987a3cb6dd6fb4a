import pytest

import terrain2 as t


def it(name, typ, s, e, children=None, qual=None, **extra):
    d = {"name": name, "qualified_name": qual if qual is not None else name, "type": typ,
         "start_line": 1, "end_line": 1, "start_byte": s, "end_byte": e}
    d["children"] = children if children is not None else []
    d.update(extra)
    return d


def names(items):
    return [(i["qualified_name"], names(i["children"])) if i["children"] else i["qualified_name"] for i in items]


# -- renesting -----------------------------------------------------------------

def test_orphan_inside_an_orphan_inside_a_class():
    method = it("m", "Method", 10, 90, qual="C.m")
    klass = it("C", "Class", 0, 100, [method])
    outer = it("outer", "Function", 20, 80, qual="junk")
    inner = it("inner", "Function", 30, 40, qual="junk")
    tree = [klass, inner, outer]
    t._renest_contained_items(tree)
    assert tree == [klass]
    assert method["children"] == [outer] and method["children"][0] is outer
    assert outer["children"][0] is inner
    assert (outer["qualified_name"], inner["qualified_name"]) == ("C.m.outer", "C.m.outer.inner")


def test_record_members_move_under_the_record_in_start_order():
    rec = it("R", "Record", 0, 100)
    b, a = it("b", "Method", 50, 60), it("a", "Method", 10, 20)
    tree = [rec, b, a]
    t._renest_contained_items(tree)
    assert names(tree) == [("R", ["R.a", "R.b"])]


@pytest.mark.parametrize("spans,moved", [
    ([(0, 10), (0, 10)], False),          # identical spans are no containment
    ([(0, 10), (0, 5)], True),            # same start, ends earlier
    ([(0, 10), (5, 10)], True),           # same end, starts later
    ([(0, 10), (5, 15)], False),          # partial overlap
])
def test_containment_rule(spans, moved):
    tree = [it("x%d" % i, "Function", s, e) for i, (s, e) in enumerate(spans)]
    t._renest_contained_items(tree)
    assert (len(tree) == 1) == moved


def test_equal_candidates_choose_the_outer_one():
    inner_wrap = it("w", "Class", 0, 100, qual="W.w")
    wrapper = it("W", "Class", 0, 100, [inner_wrap])
    x = it("x", "Function", 10, 20)
    tree = [wrapper, x]
    t._renest_contained_items(tree)
    assert wrapper["children"] == [inner_wrap, x] and x["qualified_name"] == "W.x"


def test_never_moved_under_its_own_subtree_and_nested_misplacements_stay():
    # A method filed under its type although it lies outside the type's span,
    # and a child that covers its own parent.
    far = it("far", "Method", 200, 300, qual="T.far")
    t_item = it("T", "Struct", 0, 50, [far])
    lam = it("lam", "Function", 210, 220)
    wide = it("wide", "Function", 400, 600, qual="P.wide")
    parent = it("P", "Class", 500, 510, [wide])
    tree = [t_item, lam, parent]
    t._renest_contained_items(tree)
    assert far["children"] == [lam] and lam["qualified_name"] == "T.far.lam"
    # P lies inside its own child "wide": it does not move, and "wide" is not moved either.
    assert tree == [t_item, parent] and parent["children"] == [wide]


def test_children_sorted_even_when_nothing_moves_and_top_level_order_kept():
    kids = [it("b", "Method", 50, 60), it("a", "Method", 10, 20)]
    c = it("C", "Class", 0, 100, kids)
    z = it("z", "Function", 300, 400)
    tree = [z, c]
    t._renest_contained_items(tree)
    assert tree == [z, c] and c["children"] is kids and [k["name"] for k in kids] == ["a", "b"]
    empty = []
    t._renest_contained_items(empty)
    assert empty == []


def test_renest_fails_on_a_malformed_tree_and_leaves_it_as_it_was():
    tree = [it("C", "Class", 0, 100), {"name": "x", "type": "Function", "children": []}]
    before = [dict(i) for i in tree]
    with pytest.raises(KeyError):
        t._renest_contained_items(tree)
    assert tree == before


def test_many_top_level_items_stay_fast():
    tree = [it("f%d" % i, "Function", i * 10, i * 10 + 9) for i in range(20000)]
    tree.append(it("inner", "Function", 101, 102))
    t._renest_contained_items(tree)
    assert len(tree) == 20000 and tree[10]["children"][0]["qualified_name"] == "f10.inner"


# -- Rust impl folding ---------------------------------------------------------

def impl(name, children=(), extends=None, s=0, e=0):
    extra = {"_impl": True}
    if extends is not None:
        extra["extends"] = extends
    return it(name, "Impl", s, e, list(children), **extra)


def test_point_fold():
    new = it("new", "Method", 30, 40, qual="Point.new")
    fmt = it("fmt", "Method", 60, 70, qual="Point.fmt")
    point = it("Point", "Struct", 0, 10, fields=["x: i32"])
    tree = [point, impl("Point", [new]), impl("Point", [fmt], ["Display"])]
    assert t._merge_rust_impls(tree) == []
    assert tree == [point] and point["children"] == [new, fmt] and point["children"][0] is new
    assert (new["qualified_name"], fmt["qualified_name"]) == ("Point.new", "Point.fmt")
    assert point["extends"] == ["Display"] and list(point)[-1] == "extends"


def test_impl_above_its_struct_and_generic_names():
    m = it("push", "Method", 0, 5, qual="Stack.push")
    stack = it("Stack", "Struct", 50, 60, extends=["Base"])
    bases = stack["extends"]
    tree = [impl("Stack", [m], ["Iterator", "Iterator"]), stack]
    assert t._merge_rust_impls(tree) == []
    assert tree == [stack] and stack["children"] == [m]
    assert stack["extends"] is bases and bases == ["Base", "Iterator"]


def test_orphans_and_a_second_impl_of_an_orphan():
    a = it("a", "Method", 0, 1, qual="Ext.a")
    b = it("b", "Method", 0, 1, qual="Ext.b")
    first = impl("Ext", [a], ["Clone"])
    tree = [first, impl("Ext", [b], ["Clone", "Debug"])]
    assert t._merge_rust_impls(tree) == ["Ext"]
    assert tree == [first] and first["children"] == [a, b] and first["_impl"] is True
    assert first["extends"] == ["Clone", "Debug"]


def test_only_non_callables_host_and_the_first_one_wins():
    fn = it("Point", "Function", 0, 5)
    s1, s2 = it("Point", "Struct", 10, 20), it("Point", "Enum", 30, 40)
    m = it("m", "Method", 50, 55, qual="Point.m")
    nested = impl("Inner")
    mod = it("M", "Module", 60, 90, [nested])
    tree = [fn, s1, s2, impl("Point", [m]), mod]
    assert t._merge_rust_impls(tree) == []
    assert tree == [fn, s1, s2, mod] and s1["children"] == [m] and mod["children"] == [nested]
    assert t._merge_rust_impls([]) == []
