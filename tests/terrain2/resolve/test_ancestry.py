"""Declared bases, base resolution, class ancestry, merged declarations,
the class-chain lookup and the inheritance table."""
import random

import pytest

import terrain2


def cls(name, qn=None, *children, typ="Class", extends=None):
    d = {"name": name, "qualified_name": qn or name + "#" + typ, "type": typ, "children": list(children)}
    if extends is not None:
        d["extends"] = list(extends)
    return d


def fn(name, qn, *children, typ="Function"):
    return {"name": name, "qualified_name": qn, "type": typ, "children": list(children)}


def rec(path, language, *structure, **extra):
    r = {"path": path, "language": language, "structure": list(structure)}
    r.update(extra)
    return r


def ancestry(records):
    tables = terrain2.build_symbol_indexes(records)
    return terrain2.build_class_ancestry(records, tables[3], terrain2.build_name_bindings(records))


# ---- collecting declared bases ----

def test_collect_raw_extends():
    r = rec("a.py", "python",
            fn("make", "make#Function", cls("Local", "make#Function.Local#Class", extends=["Base"])),
            cls("Plain"),
            cls("Twice", extends=["A", "A", "B"]),
            cls("Twice", extends=["C", "B", "C"]))
    r["structure"][0]["extends"] = ["Ignored"]
    class_ids, raw = set(), {}
    terrain2._collect_raw_extends(r, class_ids, raw)
    assert class_ids == {"a.py::make#Function.Local#Class", "a.py::Plain#Class", "a.py::Twice#Class"}
    assert list(raw.items()) == [("a.py::make#Function.Local#Class", ("a.py", ["Base"])),
                                 ("a.py::Twice#Class", ("a.py", ["A", "A", "B", "C"]))]
    # A second call appends to the caller's own list and adds no repeat.
    kept = raw["a.py::Twice#Class"][1]
    r["structure"][3]["extends"] = ["D", "A"]
    terrain2._collect_raw_extends(r, class_ids, raw)
    assert raw["a.py::Twice#Class"][1] is kept
    assert kept == ["A", "A", "B", "C", "D"]
    assert r["structure"][2]["extends"] == ["A", "A", "B"]


def test_collect_raw_extends_missing_keys():
    with pytest.raises(KeyError, match="path"):
        terrain2._collect_raw_extends({"structure": []}, set(), {})
    ids = set()
    with pytest.raises(KeyError, match="type"):
        terrain2._collect_raw_extends(rec("a.py", "python", cls("A"), {"qualified_name": "B#Class"}), ids, {})
    assert ids == {"a.py::A#Class"}


# ---- resolving one base ----

CLASSES = {
    "Base": ["m.py::Base#Class", "o.py::Base#Class"],
    "Two": ["m.py::Two#Class", "m.py::Two#Class$1"],
    "Only": ["x.py::Only#Class"],
    "Dup": ["a.py::Dup#Class", "b.py::Dup#Class"],
    "Other": ["b.py::Other#Class"],
    "vector": ["v.cpp::vector#Class"],
}
BINDINGS = {"c.py": {"Dup": ("b.py", "Dup"), "Only": ("z.py", "Only"), "Other": ("b.py", "Renamed")}}
DEFS = {"m.py": {
    "_Base": [{"kind": "name", "rhs": "Only"}],
    "_Gen": [{"kind": "subscript", "rhs": "Only[Resp]"}, {"kind": "name", "rhs": " Only "}],
    "_Two": [{"kind": "name", "rhs": "Only"}, {"kind": "name", "rhs": "Other"}],
    "_Aug": [{"kind": "name", "rhs": "Only"}, {"kind": "name", "rhs": "Only", "aug": True}],
    "_Attr": [{"kind": "attribute", "rhs": "mod.Only"}],
    "_Call": [{"kind": "call", "rhs": "Only()"}],
    "_Bare": [{"kind": "name"}],
    "_NoKind": [{"rhs": "Only"}],
    "_Self": [{"kind": "name", "rhs": "_Self"}],
    "_Outer": [{"kind": "name", "rhs": "_Base"}],
    "_Fn": [{"kind": "name", "rhs": "helper"}],
    "_Dup": [{"kind": "name", "rhs": "Dup"}],
    "Only": [{"kind": "name", "rhs": "Other"}],
    "_Empty": [],
}}


@pytest.mark.parametrize("name, file_path, expected", [
    ("", "m.py", None),
    (None, "m.py", None),
    ("(object)", "m.py", None),
    ("pkg.", "m.py", None),
    ("pkg.mod.Base[T]", "m.py", "m.py::Base#Class"),     # same file, qualifier dropped
    ("Two", "m.py", "m.py::Two#Class"),                   # first same-file class
    ("std::vector<int>", "q.cpp", "v.cpp::vector#Class"),
    ("a.b::Only", "q.py", "x.py::Only#Class"),
    ("Only[T].Inner", "q.py", "x.py::Only#Class"),
    ("Dup", "c.py", "b.py::Dup#Class"),                   # the import binding picks one
    ("Only", "c.py", "x.py::Only#Class"),                 # binding confirms nothing: unique
    ("Other", "c.py", "b.py::Other#Class"),               # renamed binding: unique still answers
    ("Dup", "q.py", None),                                # two elsewhere, no binding
    ("Base", "q.py", None),
    ("_Base", "m.py", "x.py::Only#Class"),                # alias hop
    ("_Gen", "m.py", "x.py::Only#Class"),
    ("_Two", "m.py", None),
    ("_Aug", "m.py", None),
    ("_Attr", "m.py", None),
    ("_Call", "m.py", None),
    ("_Bare", "m.py", None),
    ("_NoKind", "m.py", None),
    ("_Self", "m.py", None),
    ("_Outer", "m.py", None),                             # one hop only
    ("_Fn", "m.py", None),
    ("_Dup", "m.py", None),
    ("_Empty", "m.py", None),
    ("Only", "m.py", "x.py::Only#Class"),                 # a class of the name beats the alias
    ("_Base", "q.py", None),                              # the alias lives in m.py only
])
def test_resolve_base(name, file_path, expected):
    resolve_base = terrain2._make_ancestry_resolver(CLASSES, BINDINGS, DEFS)
    assert resolve_base(name, file_path) == expected


def test_resolver_reads_the_tables_at_each_call():
    classes, defs = {}, {}
    resolve_base = terrain2._make_ancestry_resolver(classes, {}, defs)
    assert resolve_base("Late", "a.py") is None
    classes["Late"] = ["b.py::Late#Class"]
    assert resolve_base("Late", "a.py") == "b.py::Late#Class"
    defs["a.py"] = {"_L": [{"kind": "name", "rhs": "Late"}]}
    assert resolve_base("_L", "a.py") == "b.py::Late#Class"


# ---- batch ancestry ----

def test_build_class_ancestry_resolves_in_declared_order():
    base = rec("base.py", "python", cls("B"), cls("C"))
    sub = rec("sub.py", "python",
              cls("A", extends=["B", "Missing", "C", "base.B"]),
              cls("Lonely", extends=["Nowhere"]),
              cls("Aliased", extends=["_Root"]),
              _scope_defs={"<module>": {"_Root": [{"kind": "name", "rhs": "C", "line": 1}]}})
    class_ids, class_bases, links = ancestry([base, sub])
    assert class_ids == {"base.py::B#Class", "base.py::C#Class", "sub.py::A#Class", "sub.py::Lonely#Class",
                         "sub.py::Aliased#Class"}
    assert list(class_bases.items()) == [
        ("sub.py::A#Class", ["base.py::B#Class", "base.py::C#Class", "base.py::B#Class"]),
        ("sub.py::Aliased#Class", ["base.py::C#Class"]),
    ]
    assert links == set()


def test_alias_needs_the_module_scope_entry():
    base = rec("base.py", "python", cls("C"))
    sub = rec("sub.py", "python", cls("Aliased", extends=["_Root"]),
              _scope_defs={"run#Function": {"_Root": [{"kind": "name", "rhs": "C", "line": 1}]}})
    assert ancestry([base, sub])[1] == {}


# ---- the class chain ----

def chain(start, method, bases, members):
    seen = set()
    return terrain2._resolve_on_class_chain(start, method, bases, members, seen), seen


def test_chain_diamond_visits_depth_first():
    bases = {"D": ["B", "C"], "B": ["A"], "C": ["A"]}
    members = {("A", "m"): "A.m", ("C", "m"): "C.m", ("C", "only_c"): "C.only_c"}
    assert chain("D", "m", bases, members) == ("A.m", {"D", "B", "A"})
    assert chain("D", "only_c", bases, members) == ("C.only_c", {"D", "B", "A", "C"})


def test_chain_override_and_classes_without_bases():
    members = {("D", "m"): "D.m", ("B", "m"): "B.m"}
    assert chain("D", "m", {"D": ["B"]}, members) == ("D.m", {"D"})
    assert chain("B", "m", {}, members) == ("B.m", {"B"})
    assert chain("not-a-class", "m", {}, members) == (None, {"not-a-class"})


@pytest.mark.parametrize("bases", [{"A": ["B"], "B": ["A"]}, {"A": ["A", "B"]}, {"A": ["B", "B"]}])
def test_chain_cycles_and_repeats_end(bases):
    assert chain("A", "missing", bases, {}) == (None, {"A", "B"})


def test_chain_of_any_depth():
    n = 200000
    bases = {f"C{i}": [f"C{i + 1}"] for i in range(n)}
    hit, seen = chain("C0", "m", bases, {(f"C{n}", "m"): "deep"})
    assert hit == "deep" and len(seen) == n + 1


# ---- merged declarations ----

def test_ruby_reopened_class_links_after_declared_bases():
    bar = rec("bar.rb", "ruby", cls("Bar"))
    a = rec("a.rb", "ruby", cls("Foo", extends=["Bar"]))
    b = rec("b.rb", "ruby", cls("Foo", None, fn("save", "Foo#Class.save#Method", typ="Method")))
    class_ids, class_bases, links = ancestry([bar, a, b])
    assert class_bases == {"a.rb::Foo#Class": ["bar.rb::Bar#Class", "b.rb::Foo#Class"],
                           "b.rb::Foo#Class": ["a.rb::Foo#Class"]}
    assert links == {("a.rb::Foo#Class", "b.rb::Foo#Class"), ("b.rb::Foo#Class", "a.rb::Foo#Class")}
    members = terrain2.build_symbol_indexes([bar, a, b])[2]
    hit, seen = chain("a.rb::Foo#Class", "save", class_bases, members)
    assert hit == "b.rb::Foo#Class.save#Method"
    assert seen == {"a.rb::Foo#Class", "bar.rb::Bar#Class", "b.rb::Foo#Class"}
    # A second merge over its own output changes nothing and reports the same pairs.
    lists = {k: v for k, v in class_bases.items()}
    before = {k: list(v) for k, v in class_bases.items()}
    again = terrain2._merge_ancestry_links([bar, a, b], class_ids, class_bases, {"Foo": [], "Bar": []})
    assert again == links
    assert class_bases == before
    assert all(class_bases[k] is lists[k] for k in lists)


def test_ruby_module_in_three_files_and_what_is_not_grouped():
    files = [rec(f"{n}.rb", "ruby", cls("Util", typ="Module")) for n in "abc"]
    other = rec("util.py", "python", cls("Util", typ="Module"))
    kinds = [rec("k1.rb", "ruby", cls("Box")), rec("k2.rb", "ruby", cls("Box", typ="Module"))]
    _, class_bases, links = ancestry([*files, other, *kinds])
    ids = [f"{n}.rb::Util#Module" for n in "abc"]
    assert class_bases == {ids[0]: [ids[1], ids[2]], ids[1]: [ids[0], ids[2]], ids[2]: [ids[0], ids[1]]}
    assert len(links) == 6


def test_ruby_partner_order_follows_the_files_whatever_the_set_order():
    files = [rec(f"{n}.rb", "ruby", cls("Util"), cls("Box")) for n in "qwerty"]
    ids = {f"{n}.rb::{c}#Class" for n in "qwerty" for c in ("Util", "Box")}
    results = []
    for seed in range(5):
        order = sorted(ids)
        random.Random(seed).shuffle(order)
        class_bases = {}
        terrain2._merge_ancestry_links(files, set(order), class_bases, {})
        results.append(list(class_bases.items()))
    assert all(r == results[0] for r in results)
    assert dict(results[0])["q.rb::Util#Class"] == [f"{n}.rb::Util#Class" for n in "werty"]


def test_rust_orphan_impl_links():
    types = rec("types.rs", "rust", cls("Foo", typ="Struct"))
    ops = rec("ops.rs", "rust", cls("Foo", "Foo#Impl", typ="Impl"), _impl_types=["Foo#Impl"])
    more = rec("more.rs", "rust", cls("Foo", "Foo#Impl", typ="Impl"), _impl_types=["Foo#Impl"])
    _, class_bases, links = ancestry([types, ops, more])
    assert list(class_bases.items()) == [
        ("types.rs::Foo#Struct", ["ops.rs::Foo#Impl", "more.rs::Foo#Impl"]),
        ("ops.rs::Foo#Impl", ["types.rs::Foo#Struct"]),
        ("more.rs::Foo#Impl", ["types.rs::Foo#Struct"]),
    ]
    assert links == {("types.rs::Foo#Struct", "ops.rs::Foo#Impl"), ("ops.rs::Foo#Impl", "types.rs::Foo#Struct"),
                     ("types.rs::Foo#Struct", "more.rs::Foo#Impl"), ("more.rs::Foo#Impl", "types.rs::Foo#Struct")}


@pytest.mark.parametrize("declared", [0, 2])
def test_rust_orphan_without_a_single_type_links_nothing(declared):
    types = [rec(f"t{i}.rs", "rust", cls("Foo", typ="Struct")) for i in range(declared)]
    ops = rec("ops.rs", "rust", cls("Foo", "Foo#Impl", typ="Impl"), _impl_types=["Foo#Impl"])
    assert ancestry([*types, ops])[1:] == ({}, set())


def test_rust_block_name_drops_its_path_and_tags():
    class_bases = {}
    links = terrain2._merge_ancestry_links(
        [rec("ops.rs", "rust", _impl_types=["geo#Mod.Shape#Impl$2"])], set(), class_bases,
        {"Shape": ["shape.rs::Shape#Trait"]})
    assert links == {("shape.rs::Shape#Trait", "ops.rs::geo#Mod.Shape#Impl$2"),
                     ("ops.rs::geo#Mod.Shape#Impl$2", "shape.rs::Shape#Trait")}


def test_merge_missing_language():
    with pytest.raises(KeyError, match="language"):
        terrain2._merge_ancestry_links([{"path": "a.rb"}], set(), {}, {})


# ---- inheritance rows ----

def test_inheritance_rows():
    base = rec("base.py", "python", cls("B"), cls("C"))
    sub = rec("sub.py", "python", cls("A", extends=["B", "C"]), cls("Z", extends=["Nowhere"]),
              cls("Twice", extends=["B", "base.B"]))
    later = rec("z.py", "python", cls("Y", extends=["C"]))
    assert terrain2.build_inheritance_edges([base, sub, later]) == [
        {"subclass": "sub.py::A#Class", "base": "base.py::B#Class"},
        {"subclass": "sub.py::A#Class", "base": "base.py::C#Class"},
        {"subclass": "sub.py::Twice#Class", "base": "base.py::B#Class"},
        {"subclass": "sub.py::Twice#Class", "base": "base.py::B#Class"},
        {"subclass": "z.py::Y#Class", "base": "base.py::C#Class"},
    ]
    row = terrain2.build_inheritance_edges([base, sub])[0]
    assert list(row) == ["subclass", "base"]


def test_inheritance_leaves_link_pairs_out():
    bar = rec("bar.rb", "ruby", cls("Bar"))
    a = rec("a.rb", "ruby", cls("Foo", extends=["Bar"]))
    b = rec("b.rb", "ruby", cls("Foo"))
    assert terrain2.build_inheritance_edges([bar, a, b]) == [
        {"subclass": "a.rb::Foo#Class", "base": "bar.rb::Bar#Class"}]


def test_inheritance_of_nothing():
    assert terrain2.build_inheritance_edges([]) == []
    assert terrain2.build_inheritance_edges([rec("a.py", "python", cls("A", extends=["object"]))]) == []
