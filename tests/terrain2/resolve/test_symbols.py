"""Symbol tables and the association of C++ out-of-line members."""
import pytest

import terrain2


def item(name, typ, qn, *children, **extra):
    d = {"name": name, "qualified_name": qn, "type": typ, "children": list(children)}
    d.update(extra)
    return d


def rec(path, language, *structure, **extra):
    r = {"path": path, "language": language, "structure": list(structure)}
    r.update(extra)
    return r


def ordered(table):
    """A table's entries in order (dict equality would ignore it)."""
    return list(table.items())


def check_tables(got, nodes, top, members, classes, static):
    assert ordered(got[0]) == nodes
    assert ordered(got[1]) == top
    assert ordered(got[2]) == members
    assert ordered(got[3]) == classes
    assert got[4] == static


def test_empty_input_and_empty_structure():
    assert terrain2.build_symbol_indexes([]) == ({}, {}, {}, {}, set())
    got = terrain2.build_symbol_indexes([{"path": "a.py", "language": "python"}])
    assert got == ({"a.py::<module>": None}, {}, {}, {}, set())
    # The per-file step needs no language without structure items; the C++
    # association over the whole list always reads it.
    tables = {}, {}, {}, {}, set()
    terrain2._index_file_symbols({"path": "a.py"}, *tables)
    assert tables == ({"a.py::<module>": None}, {}, {}, {}, set())
    with pytest.raises(KeyError):
        terrain2.build_symbol_indexes([{"path": "a.py"}])


def test_ruby_module_hoisting():
    m = "lib/m.rb::M#Module"
    box = m + ".Box#Class"
    r = rec("lib/m.rb", "ruby",
            item("M", "Module", "M#Module",
                 item("greet", "Method", "M#Module.greet#Method"),
                 item("Box", "Class", "M#Module.Box#Class",
                      item("fill", "Method", "M#Module.Box#Class.fill#Method"))))
    check_tables(
        terrain2.build_symbol_indexes([r]),
        nodes=[("lib/m.rb::<module>", None), (m, "lib/m.rb::<module>"), (m + ".greet#Method", m), (box, m),
               (box + ".fill#Method", box)],
        top=[("greet", [m + ".greet#Method"])],
        members=[((m, "greet"), m + ".greet#Method"), ((box, "fill"), box + ".fill#Method")],
        classes=[("M", [m]), ("Box", [box])],
        static=set())


def test_ruby_hoisting_stops_at_a_class_and_a_nested_module_in_it():
    r = rec("c.rb", "ruby",
            item("C", "Class", "C#Class",
                 item("Inner", "Module", "C#Class.Inner#Module",
                      item("run", "Method", "C#Class.Inner#Module.run#Method"))))
    got = terrain2.build_symbol_indexes([r])
    assert got[1] == {}
    assert ordered(got[3]) == [("C", ["c.rb::C#Class"])]


def test_ruby_hoisting_reaches_modules_nested_in_a_top_level_module():
    r = rec("m.rb", "ruby",
            item("A", "Module", "A#Module",
                 item("B", "Module", "A#Module.B#Module",
                      item("go", "Method", "A#Module.B#Module.go#Method"))))
    got = terrain2.build_symbol_indexes([r])
    assert ordered(got[1]) == [("go", ["m.rb::A#Module.B#Module.go#Method"])]
    assert list(got[3]) == ["A", "B"]
    assert got[0]["m.rb::A#Module.B#Module.go#Method"] == "m.rb::A#Module.B#Module"


@pytest.mark.parametrize("language, keys", [("ruby", ["A::B", "B"]), ("python", ["A::B"])])
def test_scoped_class_names(language, keys):
    got = terrain2.build_symbol_indexes([rec("f", language, item("A::B", "Class", "A::B#Class"))])
    assert ordered(got[3]) == [(k, ["f::A::B#Class"]) for k in keys]


def test_duplicates_across_and_within_files():
    a = rec("a.py", "python", item("load", "Function", "load#Function"), item("load", "Function", "load#Function"))
    b = rec("b.py", "python", item("load", "Function", "load#Function"))
    got = terrain2.build_symbol_indexes([a, b])
    assert ordered(got[1]) == [("load", ["a.py::load#Function", "b.py::load#Function"])]
    assert ordered(got[2]) == [(("a.py::<module>", "load"), "a.py::load#Function"),
                               (("b.py::<module>", "load"), "b.py::load#Function")]
    assert list(got[0]) == ["a.py::<module>", "a.py::load#Function", "b.py::<module>", "b.py::load#Function"]


def test_nested_functions_and_methods_are_members_only():
    r = rec("a.py", "python",
            item("outer", "Function", "outer#Function", item("inner", "Function", "outer#Function.inner#Function")),
            item("Dog", "Class", "Dog#Class", item("bark", "Method", "Dog#Class.bark#Method")))
    got = terrain2.build_symbol_indexes([r])
    assert ordered(got[1]) == [("outer", ["a.py::outer#Function"])]
    assert ordered(got[2]) == [
        (("a.py::<module>", "outer"), "a.py::outer#Function"),
        (("a.py::outer#Function", "inner"), "a.py::outer#Function.inner#Function"),
        (("a.py::Dog#Class", "bark"), "a.py::Dog#Class.bark#Method"),
    ]
    assert ordered(got[3]) == [("Dog", ["a.py::Dog#Class"])]


def test_rust_orphan_impl_and_static_ids():
    r = rec("ops.rs", "rust",
            item("Foo", "Impl", "Foo#Impl", item("area", "Method", "Foo#Impl.area#Method")),
            item("Shape", "Trait", "Shape#Trait"),
            _impl_types=["Foo#Impl"], _static_fns=["helper#Function", "ghost#Function"])
    got = terrain2.build_symbol_indexes([r])
    assert "ops.rs::Foo#Impl" in got[0]
    assert ordered(got[3]) == [("Shape", ["ops.rs::Shape#Trait"])]
    assert got[2][("ops.rs::Foo#Impl", "area")] == "ops.rs::Foo#Impl.area#Method"
    # Every entry gives a static id, whether or not an item of that name exists.
    assert got[4] == {"ops.rs::helper#Function", "ops.rs::ghost#Function"}


def test_css_rules_stay_out_of_the_class_table():
    page = rec("ui.py", "python", item("main", "CssRule", "css::main"), item("select", "CssRule", "css::select"))
    app = rec("app.py", "python", item("main", "Function", "main#Function"))
    got = terrain2.build_symbol_indexes([page, app])
    assert "ui.py::css::main" in got[0] and "ui.py::css::select" in got[0]
    assert got[3] == {}
    assert got[1] == {"main": ["app.py::main#Function"]}


def fresh():
    return {}, {}, {}, {}, set()


def test_index_file_symbols_alone_gives_the_files_share_of_a_batch():
    a = rec("a.py", "python", item("f", "Function", "f#Function"), item("K", "Class", "K#Class"),
            _static_fns=["f#Function"])
    b = rec("b.py", "python", item("f", "Function", "f#Function"))
    batch = terrain2.build_symbol_indexes([a, b])
    tables = fresh()
    terrain2._index_file_symbols(a, *tables)
    terrain2._index_file_symbols(b, *tables)
    assert [ordered(t) for t in tables[:4]] == [ordered(t) for t in batch[:4]]
    assert tables[4] == batch[4]


def test_index_file_symbols_updates_the_callers_tables_in_place():
    tables = fresh()
    old = ["x.py::f#Function", "a.py::f#Function"]
    tables[1]["f"] = old
    terrain2._index_file_symbols(rec("a.py", "python", item("f", "Function", "f#Function")), *tables)
    terrain2._index_file_symbols(rec("a.py", "python", item("f", "Function", "f#Function")), *tables)
    assert tables[1]["f"] is old
    assert old == ["x.py::f#Function", "a.py::f#Function"]
    assert tables[2] == {("a.py::<module>", "f"): "a.py::f#Function"}


@pytest.mark.parametrize("record, missing", [
    ({"language": "python", "structure": []}, "path"),
    ({"path": "a.py", "structure": [item("f", "Function", "f#Function")]}, "language"),
    (rec("a.py", "python", {"name": "f", "type": "Function", "children": []}), "qualified_name"),
    (rec("a.py", "python", {"name": "f", "qualified_name": "f#Function", "children": []}), "type"),
    (rec("a.py", "python", {"qualified_name": "f#Function", "type": "Function", "children": []}), "name"),
    (rec("a.py", "python", {"qualified_name": "K#Class", "type": "Class", "children": []}), "name"),
])
def test_missing_keys_raise(record, missing):
    with pytest.raises(KeyError) as e:
        terrain2.build_symbol_indexes([record])
    assert e.value.args == (missing,)


def test_entries_made_before_a_missing_key_stay():
    tables = fresh()
    broken = rec("a.py", "python", item("f", "Function", "f#Function"),
                 {"name": "g", "qualified_name": "g#Function", "type": "Function"})
    with pytest.raises(KeyError):
        terrain2._index_file_symbols(broken, *tables)
    assert ordered(tables[0]) == [("a.py::<module>", None), ("a.py::f#Function", "a.py::<module>"),
                                  ("a.py::g#Function", "a.py::<module>")]
    assert tables[1] == {"f": ["a.py::f#Function"], "g": ["a.py::g#Function"]}


def test_deep_structure_raises_recursion_error():
    node = item("leaf", "Function", "leaf#Function")
    for _ in range(30000):
        node = item("f", "Function", "f#Function", node)
    with pytest.raises(RecursionError):
        terrain2._index_file_symbols(rec("a.py", "python", node), *fresh())


# ---- C++ out-of-line members ----

WIDGET = "src/widget.h::Widget#Class"
DRAW_DECL = WIDGET + ".draw#Method$1a"
DRAW_DEF = "src/widget.cpp::Widget::draw#Function$1a"


def header(path="src/widget.h"):
    return rec(path, "cpp", item("Widget", "Class", "Widget#Class", item("draw", "Method", "Widget#Class.draw#Method$1a")))


def source(path="src/widget.cpp", includes=("src/widget.h",), *items):
    return rec(path, "cpp", *(items or (item("Widget::draw", "Function", "Widget::draw#Function$1a"),)),
               imports=[{"source": '#include "widget.h"', "resolved": list(includes)}])


def test_out_of_line_definition_joins_its_class():
    nodes, top, members, classes, _ = terrain2.build_symbol_indexes([header(), source()])
    assert nodes[DRAW_DEF] == WIDGET
    assert members[(WIDGET, "draw")] == DRAW_DEF
    # The per-file entries stay.
    assert members[("src/widget.cpp::<module>", "Widget::draw")] == DRAW_DEF
    assert top["Widget::draw"] == [DRAW_DEF]
    assert classes == {"Widget": [WIDGET]}


def test_included_class_wins_over_an_unrelated_one():
    other = rec("lib/other.h", "cpp", item("Widget", "Class", "Widget#Class"))
    nodes, _, members, _, _ = terrain2.build_symbol_indexes([other, header(), source()])
    assert nodes[DRAW_DEF] == WIDGET


def test_association_updates_the_callers_tables():
    nodes = {DRAW_DEF: "src/widget.cpp::<module>"}
    members = {}
    classes = {"Widget": [WIDGET]}
    assert terrain2._associate_cpp_out_of_line([source()], nodes, members, classes) is None
    assert nodes == {DRAW_DEF: WIDGET}
    assert members == {(WIDGET, "draw"): DRAW_DEF}


def test_association_takes_a_path_the_file_system_could_not_decode():
    # A lone surrogate, as the host's os functions give an undecodable byte.
    path = "src/w\udcff.cpp"
    nodes, members = {}, {}
    terrain2._associate_cpp_out_of_line([source(path)], nodes, members, {"Widget": [WIDGET]})
    definition = path + "::Widget::draw#Function$1a"
    assert nodes == {definition: WIDGET}
    assert members == {(WIDGET, "draw"): definition}


def owner(candidates, includes=(), file_path="src/w.cpp", name="Widget"):
    table = {name: list(candidates)} if candidates is not None else {}
    return terrain2._resolve_cpp_owner(name, file_path, set(includes), table)


@pytest.mark.parametrize("candidates, includes, expected", [
    (None, (), None),
    (["a.h::Widget#Class", "src/w.cpp::Widget#Class", "src/w.cpp::Widget#Struct"], ("a.h",),
     "src/w.cpp::Widget#Class"),
    (["a.h::Widget#Class", "b.h::Widget#Class"], ("b.h",), "b.h::Widget#Class"),
    (["a.h::Widget#Class", "b.h::Widget#Class"], ("a.h", "b.h"), None),
    (["a.h::Widget#Class"], (), "a.h::Widget#Class"),
    (["a.h::Widget#Class", "b.h::Widget#Class"], (), None),
    # A path matches only with its separator: src/w.cpp.bak is another file.
    (["src/w.cpp.bak::Widget#Class", "c.h::Widget#Class"], (), None),
    (["src/a.h2::Widget#Class", "c.h::Widget#Class"], ("src/a.h",), None),
])
def test_owner_ladder(candidates, includes, expected):
    assert owner(candidates, includes) == expected


@pytest.mark.parametrize("name, owner_name, member", [
    ("ns::Widget::draw", "Widget", "draw"),
    ("Widget::~Widget", "Widget", "~Widget"),
    ("Outer::Inner::m", "Inner", "m"),
])
def test_owner_and_member_names(name, owner_name, member):
    cls = rec("k.h", "cpp", item(owner_name, "Class", owner_name + "#Class"))
    definition = rec("k.cpp", "cpp", item(name, "Function", name + "#Function"))
    nodes, _, members, _, _ = terrain2.build_symbol_indexes([cls, definition])
    assert nodes["k.cpp::" + name + "#Function"] == "k.h::" + owner_name + "#Class"
    assert members[("k.h::" + owner_name + "#Class", member)] == "k.cpp::" + name + "#Function"


@pytest.mark.parametrize("name", ["::draw", "Widget::", "draw"])
def test_names_without_both_parts_are_left_alone(name):
    defn = rec("k.cpp", "cpp", item(name, "Function", name + "#Function"))
    nodes, _, _, _, _ = terrain2.build_symbol_indexes([header(), defn])
    assert nodes["k.cpp::" + name + "#Function"] == "k.cpp::<module>"


def test_c_files_nested_definitions_and_ambiguity_are_left_alone():
    c_file = rec("k.c", "c", item("Widget::draw", "Function", "Widget::draw#Function"))
    nested = rec("n.cpp", "cpp", item("ns", "Namespace", "ns#Namespace",
                                      item("Widget::draw", "Function", "ns#Namespace.Widget::draw#Function")))
    two = [header(), header("src/alt.h")]
    both = source("src/two.cpp", ("src/widget.h", "src/alt.h"))
    nodes, _, members, _, _ = terrain2.build_symbol_indexes([*two, c_file, nested, both])
    assert nodes["k.c::Widget::draw#Function"] == "k.c::<module>"
    assert nodes["n.cpp::ns#Namespace.Widget::draw#Function"] == "n.cpp::ns#Namespace"
    assert nodes["src/two.cpp::Widget::draw#Function$1a"] == "src/two.cpp::<module>"
    assert members[(WIDGET, "draw")] == DRAW_DECL


def test_overloads_all_join_and_the_last_holds_the_member():
    defs = source("src/widget.cpp", ("src/widget.h",),
                  item("Widget::f", "Function", "Widget::f#Function$aa"),
                  item("Widget::f", "Function", "Widget::f#Function$bb"))
    nodes, _, members, _, _ = terrain2.build_symbol_indexes([header(), defs])
    assert nodes["src/widget.cpp::Widget::f#Function$aa"] == WIDGET
    assert nodes["src/widget.cpp::Widget::f#Function$bb"] == WIDGET
    assert members[(WIDGET, "f")] == "src/widget.cpp::Widget::f#Function$bb"


def test_association_missing_qualified_name_keeps_earlier_changes():
    defs = source("src/widget.cpp", ("src/widget.h",),
                  item("Widget::draw", "Function", "Widget::draw#Function$1a"),
                  {"name": "Widget::size", "type": "Function", "children": []})
    nodes, members = {}, {}
    with pytest.raises(KeyError):
        terrain2._associate_cpp_out_of_line([defs], nodes, members, {"Widget": [WIDGET]})
    assert nodes == {DRAW_DEF: WIDGET}
