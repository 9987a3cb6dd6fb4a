import pytest

import terrain2

SCAFFOLDING = ("_scope_defs", "_scope_flow", "_recv_scopes", "_static_fns", "_impl_types")


def item(name, qual, type_="Class", children=()):
    return {"name": name, "qualified_name": qual, "type": type_, "children": list(children)}


def entry(line, rhs="0", kind="literal", indent=4, **extra):
    return {"line": line, "rhs": rhs, "kind": kind, "indent": indent, **extra}


def test_empty_list_gives_two_empty_tables():
    assert terrain2.build_scope_tables([]) == ({}, {})


def test_module_scope_and_records_lose_scaffolding():
    x = entry(1, "1", indent=0)
    r = {"path": "a.py", "language": "python", "structure": [], "_scope_defs": {"<module>": {"X": [x]}},
         "_scope_flow": {}, "_recv_scopes": {}, "_static_fns": [], "_impl_types": []}
    # "<module>" is never re-homed, even when a class of that name exists.
    other = {"path": "b.py", "structure": [item("<module>", "<module>#Class")]}
    defs, flow = terrain2.build_scope_tables([r, other])
    assert defs == {"a.py::<module>": {"X": [{"line": 1, "rhs": "1", "kind": "literal", "indent": 0}]}}
    assert defs["a.py::<module>"]["X"][0] is x
    assert flow == {}
    assert r == {"path": "a.py", "language": "python", "structure": []}
    assert terrain2.build_scope_tables([r, other]) == ({}, {})


def widget_records():
    h_entry = entry(3, "0", scope="Widget#Class.Widget#Method")
    c_entry = entry(5, "n", kind="name", scope="Widget::resize#Function")
    resize_flow = [{"line": 5, "text": "this->w = n;", "indent": 4}]
    header = {"path": "widget.h", "structure": [item("Widget", "Widget#Class")],
              "_scope_defs": {"Widget#Class": {"w": [h_entry]}}}
    source = {"path": "widget.cpp",
              "structure": [item("Widget::resize", "Widget::resize#Function", "Function")],
              "_scope_defs": {"Widget": {"w": [c_entry]}},
              "_scope_flow": {"Widget::resize#Function": resize_flow}}
    return header, source, h_entry, c_entry, resize_flow


def test_out_of_line_field_writes_move_to_the_one_owner_class():
    header, source, h_entry, c_entry, resize_flow = widget_records()
    defs, flow = terrain2.build_scope_tables([header, source])
    assert list(defs) == ["widget.h::Widget#Class"]
    got = defs["widget.h::Widget#Class"]["w"]
    assert got == [h_entry, c_entry] and got[0] is h_entry and got[1] is c_entry
    assert flow == {"widget.cpp::Widget::resize#Function": resize_flow}
    assert flow["widget.cpp::Widget::resize#Function"] is resize_flow

    # The source file first: its entries come first, under the same id.
    header, source, h_entry, c_entry, _ = widget_records()
    defs, _ = terrain2.build_scope_tables([source, header])
    assert defs == {"widget.h::Widget#Class": {"w": [c_entry, h_entry]}}


@pytest.mark.parametrize("second_owner", [
    {"path": "other.h", "structure": [item("Widget", "Widget#Class")]},
    {"path": "outer.h", "structure": [item("Outer", "Outer#Class", children=[item("Widget", "Outer#Class.Widget#Class")])]},
])
def test_two_owners_of_one_name_leave_the_key_in_place(second_owner):
    header, source, h_entry, c_entry, _ = widget_records()
    defs, _ = terrain2.build_scope_tables([header, source, second_owner])
    assert defs == {"widget.h::Widget#Class": {"w": [h_entry]}, "widget.cpp::Widget": {"w": [c_entry]}}


def test_a_key_naming_an_item_of_its_own_file_stays():
    e = entry(4, scope="C#Class.__init__#Method")
    a = {"path": "a.py", "structure": [item("C", "C#Class")], "_scope_defs": {"C#Class": {"count": [e]}}}
    b = {"path": "b.py", "structure": [item("C", "C#Class")]}
    defs, _ = terrain2.build_scope_tables([a, b])
    assert defs == {"a.py::C#Class": {"count": [e]}}


def test_same_path_twice_concatenates_defs_and_replaces_flow():
    e1, e2 = entry(1), entry(2)
    f1, f2 = [{"line": 1, "text": "return 1", "indent": 4}], [{"line": 2, "text": "return 2", "indent": 4}]
    recs = [{"path": "a.py", "_scope_defs": {"f#Function": {"x": [e1]}}, "_scope_flow": {"f#Function": f1}},
            {"path": "a.py", "_scope_defs": {"f#Function": {"x": [e2]}}, "_scope_flow": {"f#Function": f2}}]
    defs, flow = terrain2.build_scope_tables(recs)
    assert defs == {"a.py::f#Function": {"x": [e1, e2]}}
    assert flow["a.py::f#Function"] is f2


def test_owner_tables_walk_every_depth_in_preorder():
    recs = [
        {"path": "a.py", "structure": [
            item("A", "A#Class", children=[
                item("m", "A#Class.m#Method", "Method", [item("Local", "A#Class.m#Method.Local#Class")]),
                item("Inner", "A#Class.Inner#Class")]),
            item("f", "f#Function", "Function")]},
        {"path": "b.py"},
        {"path": "c.py", "structure": [item("A", "A#Class")]},
    ]
    real_ids, owner_by_name = terrain2._scope_owner_tables(recs)
    assert real_ids == {"a.py::A#Class", "a.py::A#Class.m#Method", "a.py::A#Class.m#Method.Local#Class",
                        "a.py::A#Class.Inner#Class", "a.py::f#Function", "c.py::A#Class"}
    assert owner_by_name == {"A": ["a.py::A#Class", "c.py::A#Class"],
                             "Local": ["a.py::A#Class.m#Method.Local#Class"], "Inner": ["a.py::A#Class.Inner#Class"]}
    assert list(owner_by_name) == ["A", "Local", "Inner"]
    assert recs[1] == {"path": "b.py"}


@pytest.mark.parametrize("bad, key", [
    ({"structure": []}, "path"),
    ({"path": "a.py", "structure": [{"name": "A", "type": "Class", "children": []}]}, "qualified_name"),
    ({"path": "a.py", "structure": [{"qualified_name": "A#Class", "type": "Class", "children": []}]}, "name"),
])
def test_owner_tables_missing_keys(bad, key):
    with pytest.raises(KeyError, match=key):
        terrain2._scope_owner_tables([bad])
    with pytest.raises(KeyError, match=key):
        terrain2.build_scope_tables([bad])
    # A callable needs no name.
    terrain2._scope_owner_tables([{"path": "a.py", "structure": [item(None, "f#Function", "Function")]}])


@pytest.mark.parametrize("qual", ["ns::Widget", "ns#Namespace.Widget#Class", "Widget#Struct"])
def test_fragment_rehomes_on_the_bare_last_component(qual):
    e = entry(9)
    r = {"path": "w.cpp", "_scope_defs": {qual: {"w": [e]}}}
    defs, flow = terrain2._scope_tables_for_file(r, {"w.h::Widget#Class"}, {"Widget": ["w.h::Widget#Class"]})
    assert defs == {"w.h::Widget#Class": {"w": [e]}} and flow == {}


def test_fragment_with_host_tables():
    a1, a2, b1 = entry(1), entry(2), entry(3)
    flow_list = [{"line": 1, "text": "raise X", "indent": 2}]
    r = {"path": "w.cpp", "language": "cpp", "_scope_defs": {"Widget": {"a": [a1], "b": [b1]}, "ns::Widget": {"a": [a2]}},
         "_scope_flow": {"Widget": flow_list}, "_recv_scopes": {}, "_static_fns": ["s#Function"], "_impl_types": []}
    # Unreal with no candidate, or with two: the key stays.
    defs, flow = terrain2._scope_tables_for_file(dict(r), set(), {"Widget": ["x.h::Widget#Class", "y.h::Widget#Class"]})
    assert defs == {"w.cpp::Widget": {"a": [a1], "b": [b1]}, "w.cpp::ns::Widget": {"a": [a2]}}
    # Both keys lead to one owner and share its map, the earlier key's entries first.
    defs, flow = terrain2._scope_tables_for_file(r, set(), {"Widget": ["w.h::Widget#Class"]})
    assert defs == {"w.h::Widget#Class": {"a": [a1, a2], "b": [b1]}}
    # Flow keys are never re-homed and keep the record's list.
    assert flow == {"w.cpp::Widget": flow_list} and flow["w.cpp::Widget"] is flow_list
    assert r == {"path": "w.cpp", "language": "cpp"}
    assert terrain2._scope_tables_for_file(r, set(), {}) == ({}, {})


def test_fragment_without_path_changes_nothing():
    r = {"_scope_defs": {"<module>": {}}, "_scope_flow": {}}
    with pytest.raises(KeyError, match="path"):
        terrain2._scope_tables_for_file(r, set(), {})
    assert set(r) == {"_scope_defs", "_scope_flow"}
