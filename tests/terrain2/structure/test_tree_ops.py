import pytest

import terrain2 as t


def it(name, typ, s, e, children=None, qual=None, **extra):
    d = {"name": name, "qualified_name": qual if qual is not None else name, "type": typ,
         "start_line": 1, "end_line": 1, "start_byte": s, "end_byte": e}
    d["children"] = children if children is not None else []
    d.update(extra)
    return d


# -- flat view and span lookups ----------------------------------------------

def class_tree():
    m = it("m", "Method", 20, 60, qual="C.m")
    inner = it("inner", "Function", 30, 50, qual="C.m.inner")
    m["children"].append(inner)
    c = it("C", "Class", 0, 100, [m])
    return [c, it("g", "Function", 100, 120)], c, m, inner


def test_flatten_is_preorder_of_the_trees_own_dicts():
    tree, c, m, inner = class_tree()
    flat = t.flatten_for_call_attribution(tree)
    assert [x["name"] for x in flat] == ["C", "m", "inner", "g"]
    assert flat[0] is c and flat[2] is inner
    assert t.flatten_for_call_attribution([]) == []
    with pytest.raises(KeyError):
        t.flatten_for_call_attribution([{"name": "x"}])


@pytest.mark.parametrize("offset,fn,ty,scope", [
    (35, "C.m.inner", "C", "inner"),   # nested function: the inner one
    (25, "C.m", "C", "m"),
    (20, "C.m", "C", "m"),             # the start byte is inside
    (60, None, "C", "C"),              # the end byte is not: back in the class body
    (5, None, "C", "C"),
    (100, "g", None, "g"),             # C's end byte belongs to g alone
    (120, None, None, None),
    (-1, None, None, None),
])
def test_enclosing_lookups(offset, fn, ty, scope):
    tree, *_ = class_tree()
    flat = t.flatten_for_call_attribution(tree)
    assert t.enclosing_function(flat, offset) == fn
    assert t.enclosing_type(flat, offset) == ty
    found = t.enclosing_scope(flat, offset)
    assert (found["name"] if found else None) == scope
    if found:
        assert any(found is x for x in flat)


def test_tie_breaks_prefer_the_earlier_entry():
    wrapped = it("w", "Class", 0, 50)
    wrapper = it("W", "Class", 0, 50, [wrapped])
    flat = t.flatten_for_call_attribution([wrapper])
    assert t.enclosing_scope(flat, 10) is wrapper          # same span: the ancestor
    a, b = it("a", "Function", 0, 10), it("b", "Function", 5, 15)
    assert t.enclosing_function([a, b], 7) == "a"          # equal sizes: the first
    assert t.enclosing_function([b, a], 7) == "b"
    inner_class = it("I", "Class", 10, 40, qual="O.I")
    outer = it("O", "Class", 0, 90, [inner_class])
    inner_class["children"].append(it("m", "Method", 15, 30, qual="O.I.m"))
    assert t.enclosing_type(t.flatten_for_call_attribution([outer]), 20) == "O.I"


def test_kind_filter_comes_before_the_span():
    css = {"name": "a", "qualified_name": "css::a", "type": "CssRule", "children": []}
    f = it("f", "Function", 0, 10)
    assert t.enclosing_function([css, f], 3) == "f"
    with pytest.raises(KeyError):
        t.enclosing_type([css, f], 3)
    with pytest.raises(KeyError):
        t.enclosing_scope([css], 3)


# -- receiver scopes and cleanup ---------------------------------------------

def test_collect_recv_scopes():
    start = it("Start", "Method", 50, 60, qual="Server.Start", _recv="s")
    empty = it("Stop", "Method", 60, 70, qual="Server.Stop", _recv="")
    top = it("Run", "Method", 70, 80, _recv="r")
    tree = [it("Server", "Struct", 0, 10, [start, empty]), top]
    assert t._collect_recv_scopes(tree) == {"Server.Start": ("s", "Server")}
    assert t._collect_recv_scopes(tree, "pkg") == {"Server.Start": ("s", "Server"), "Run": ("r", "pkg")}
    assert t._collect_recv_scopes([]) == {}


def test_strip_internal_fields_output_form():
    leaf = it("m", "Method", 5, 9, qual="C.m", _static=True, parameters=[], name_inferred=True, _recv="x")
    c = it("C", "Class", 0, 10, [leaf], _impl=True, extends=["B"], docstring="D")
    out = t.strip_internal_fields([c])
    assert out == [{"name": "C", "qualified_name": "C", "type": "Class", "start_line": 1, "end_line": 1,
                    "extends": ["B"], "docstring": "D",
                    "children": [{"name": "m", "qualified_name": "C.m", "type": "Method", "start_line": 1,
                                  "end_line": 1, "parameters": [], "name_inferred": True, "children": []}]}]
    assert list(out[0]) == ["name", "qualified_name", "type", "start_line", "end_line", "extends", "docstring",
                            "children"]
    # The input keeps its internal keys; a spanless item is cleaned like any other.
    assert leaf["_static"] and leaf["_recv"] == "x" and c["_impl"] and c["start_byte"] == 0
    css = {"name": "a", "qualified_name": "css::a", "type": "CssRule", "start_line": 2, "end_line": 3,
           "children": []}
    assert t.strip_internal_fields([css]) == [css]


# -- requalify and innermost_container ----------------------------------------

def test_requalify_rebuilds_the_whole_subtree_in_place():
    leaf = {"name": "g", "qualified_name": "junk", "type": "Function"}   # no children key
    kids = [leaf]
    f = {"name": "f", "qualified_name": "old.f", "type": "Function", "children": kids}
    t.requalify(f, "A.m")
    assert f["qualified_name"] == "A.m.f" and f["children"] is kids and kids[0] is leaf
    assert leaf["qualified_name"] == "A.m.f.g"
    t.requalify(f, "")
    assert (f["qualified_name"], leaf["qualified_name"]) == ("f", "f.g")
    t.requalify(f, None)
    assert f["qualified_name"] == "f"


def test_innermost_container(root):
    tree, c, m, inner = class_tree()
    code = b"x" * 130
    node = root("python", code)   # spans 0..130
    assert t.innermost_container(tree, node) is None
    class N:
        def __init__(self, s, e):
            self.start_byte, self.end_byte = s, e
    assert t.innermost_container(tree, N(30, 50)) is inner        # both bounds inclusive
    assert t.innermost_container(tree, N(20, 60)) is m
    assert t.innermost_container(tree, N(95, 100)) is c
    assert t.innermost_container(tree, N(100, 110))["name"] == "g"
    # Siblings that overlap: the last one met in pre-order wins.
    a, b = it("a", "Class", 0, 50), it("b", "Class", 0, 50)
    assert t.innermost_container([a, b], N(1, 2)) is b
    # An item without a span is passed over with its subtree.
    hidden = {"name": "h", "type": "Class", "start_byte": None, "end_byte": 9, "children": [it("k", "Class", 0, 9)]}
    assert t.innermost_container([hidden], N(1, 2)) is None
