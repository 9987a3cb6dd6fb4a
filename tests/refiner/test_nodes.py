import pytest

import refiner


def item(qn, type_="Function", children=(), name=None, start=1, **extra):
    rec = {"type": type_, "name": name or qn.split("#")[0].split(".")[-1], "qualified_name": qn,
           "start_line": start, "children": list(children)}
    rec.update(extra)
    return rec


def test_module_node_of_a_file_without_functions():
    nodes = refiner.build_nodes({"files": [{"path": "src/app.py", "structure": []}]})
    assert list(nodes) == ["src/app.py::<module>"]
    node = nodes["src/app.py::<module>"]
    assert list(node.items()) == [
        ("id", "src/app.py::<module>"), ("label", "app.py"), ("path", "src/app.py"), ("start_line", 0),
        ("symbolKind", "Module"), ("UI_category", "module"), ("graph_role", "class"), ("group", None)]


@pytest.mark.parametrize("data", [{}, {"files": []}])
def test_no_files_gives_an_empty_table(data):
    assert refiner.build_nodes(data) == {}


def test_module_docstring_is_copied_only_when_present():
    nodes = refiner.build_nodes({"files": [{"path": "a.py", "docstring": None}, {"path": "b.py"},
                                           {"path": "c.py", "docstring": ""}]})
    assert nodes["a.py::<module>"]["docstring"] is None
    assert "docstring" not in nodes["b.py::<module>"]
    assert nodes["c.py::<module>"]["docstring"] == ""
    assert list(nodes["a.py::<module>"])[-1] == "docstring"


def test_nested_items_chain_their_groups_and_come_in_pre_order():
    method = item("Outer#Class.Inner#Class.run#Method", "Method", start=3, end_line=4)
    inner = item("Outer#Class.Inner#Class", "Class", [method], start=2, end_line=4)
    sibling = item("Outer#Class.after#Method", "Method", start=5)
    outer = item("Outer#Class", "Class", [inner, sibling], start=1, end_line=6)
    later = item("tail#Function", start=8)
    nodes = refiner.build_nodes({"files": [{"path": "pkg/m.py", "structure": [outer, later]},
                                           {"path": "pkg/n.py"}]})
    p = "pkg/m.py::"
    assert list(nodes) == [p + "<module>", p + "Outer#Class", p + "Outer#Class.Inner#Class",
                           p + "Outer#Class.Inner#Class.run#Method", p + "Outer#Class.after#Method",
                           p + "tail#Function", "pkg/n.py::<module>"]
    chain, node = [], nodes[p + "Outer#Class.Inner#Class.run#Method"]
    while node["group"] is not None:
        chain.append(node["group"])
        node = nodes[node["group"]]
    assert chain == [p + "Outer#Class.Inner#Class", p + "Outer#Class", p + "<module>"]
    assert nodes[p + "Outer#Class.after#Method"]["group"] == p + "Outer#Class"
    assert nodes[p + "tail#Function"]["group"] == p + "<module>"


def test_item_node_fields_and_their_order(map_doc):
    nodes = refiner.build_nodes(map_doc)
    main = nodes["app/cli.py::main#Function"]
    assert list(main) == ["id", "label", "path", "start_line", "end_line", "symbolKind", "UI_category",
                          "graph_role", "group", "parameters", "param_defaults", "signature", "returns",
                          "docstring"]
    assert main["label"] == "main" and main["path"] == "app/cli.py"
    assert (main["start_line"], main["end_line"]) == (22, 34)
    assert "start_byte" not in main and "children" not in main
    assert len(nodes) == 10  # 3 module nodes, 7 items
    assert nodes["web/site.py::.btn"]["UI_category"] == "style"


def test_enrichment_fields_follow_the_fixed_order_and_are_the_items_own_values():
    params, doc = ["a", "b"], "Does it."
    it = item("f#Function", docstring=doc, parameters=params)  # docstring first in the item
    node = refiner.build_nodes({"files": [{"path": "a.py", "structure": [it]}]})["a.py::f#Function"]
    assert list(node)[9:] == ["parameters", "docstring"]
    assert node["parameters"] is params and node["docstring"] is doc


def test_values_read_from_records_are_the_records_own_objects():
    path, name, typ = "long/path/" + "x" * 20 + ".py", "n" * 30, "Struct" + "_" * 10
    it = item("S#Struct", typ, name=name, start=10**30)
    node = refiner.build_nodes({"files": [{"path": path, "structure": [it]}]})[path + "::S#Struct"]
    assert node["path"] is path and node["label"] is name and node["symbolKind"] is typ
    assert node["start_line"] is it["start_line"] and node["end_line"] is it["start_line"]


@pytest.mark.parametrize("extra, want", [({}, 7), ({"end_line": None}, None), ({"end_line": 9}, 9)])
def test_end_line(extra, want):
    it = item("f#Function", start=7, **extra)
    node = refiner.build_nodes({"files": [{"path": "a.py", "structure": [it]}]})["a.py::f#Function"]
    assert node["end_line"] == want


def test_an_id_seen_again_replaces_the_record_and_keeps_its_place():
    first = item("dup#Function", start=1)
    second = item("dup#Function", start=20)
    nodes = refiner.build_nodes({"files": [{"path": "a.py", "structure": [first, item("mid#Function"), second]}]})
    assert list(nodes) == ["a.py::<module>", "a.py::dup#Function", "a.py::mid#Function"]
    assert nodes["a.py::dup#Function"]["start_line"] == 20


@pytest.mark.parametrize("build", [refiner.build_nodes, lambda data: refiner.parse(data)["symbols"]])
def test_a_group_is_its_container_id_even_when_a_repeated_id_comes_before_it(build):
    # The method's id is met first at the top level, then again inside the
    # class: the record keeps the first place, ahead of its container's.
    method = item("P#Class.c#Method", "Method", start=3)
    cls = item("P#Class", "Class", [item("P#Class.c#Method", "Method", start=4)], start=2)
    inner = item("Q#Class.d#Method", "Method", start=8)
    data = {"files": [{"path": "a.py", "structure": [method, cls, item("Q#Class", "Class", [inner], start=7)]}]}
    nodes = build(data)
    assert list(nodes) == ["a.py::<module>", "a.py::P#Class.c#Method", "a.py::P#Class", "a.py::Q#Class",
                           "a.py::Q#Class.d#Method"]
    assert nodes["a.py::P#Class.c#Method"]["group"] == "a.py::P#Class"
    assert nodes["a.py::P#Class.c#Method"]["start_line"] == 4
    # A container made first lends its id's str to its members.
    ids = {k: k for k in nodes}
    assert nodes["a.py::Q#Class.d#Method"]["group"] is ids["a.py::Q#Class"]
    assert nodes["a.py::Q#Class"]["group"] is ids["a.py::<module>"]


@pytest.mark.parametrize("type_name, want", [
    ("Function", "function"), ("Method", "function"), ("CssRule", "style"), ("Class", "class"),
    ("Struct", "class"), ("Interface", "class"), ("Enum", "class"), ("function", "class"),
    ("cssrule", "class"), ("", "class"), (None, "class"), (3, "class"),
])
def test_classification(type_name, want):
    assert refiner.UI_category_of(type_name) == want
    assert refiner.graph_role_of({"type": type_name}) == want
    node = refiner.build_nodes({"files": [{"path": "a.py", "structure": [item("x", type_name)]}]})["a.py::x"]
    assert node["UI_category"] == want and node["graph_role"] == want
    assert node["symbolKind"] == type_name


def test_module_graph_role_is_always_class():
    assert refiner.module_graph_role({}) == "class"
    assert refiner.module_graph_role({"structure": [item("f#Function")]}) == "class"


def test_graph_role_of_needs_a_type():
    with pytest.raises(KeyError) as e:
        refiner.graph_role_of({"name": "x"})
    assert e.value.args == ("type",)


@pytest.mark.parametrize("missing", ["qualified_name", "name", "start_line", "type", "children"])
def test_a_structure_item_without_a_required_key_fails(missing):
    bad = item("inner#Function")
    del bad[missing]
    data = {"files": [{"path": "a.py", "structure": [item("C#Class", "Class", [bad])]}]}
    with pytest.raises(KeyError) as e:
        refiner.build_nodes(data)
    assert e.value.args == (missing,)


@pytest.mark.parametrize("data", [
    {"files": ["a.py"]},
    {"files": [{"path": "a.py", "structure": ["f"]}]},
    {"files": [{"path": "a.py", "structure": [item("C#Class", "Class", [["x"]])]}]},
])
def test_a_record_that_is_not_a_dict_fails_with_type_error(data):
    with pytest.raises(TypeError):
        refiner.build_nodes(data)


def test_a_crafted_deep_tree_raises_recursion_error_instead_of_crashing():
    root = leaf = item("f0")
    for i in range(1, 100_000):
        child = item(f"f{i}")
        leaf["children"].append(child)
        leaf = child
    with pytest.raises(RecursionError):
        refiner.build_nodes({"files": [{"path": "a.py", "structure": [root]}]})
