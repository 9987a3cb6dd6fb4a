import hashlib

import pytest

import terrain2 as t


def item(name, typ, children=(), qual=None, **extra):
    d = {"name": name, "qualified_name": qual if qual is not None else name, "type": typ}
    d.update(extra)
    d["children"] = children if isinstance(children, list) else list(children)
    return d


def h6(text):
    return hashlib.sha1(text.encode()).hexdigest()[:6]


def test_go_receiver_method_tags_and_mapping():
    start = item("Start", "Method", qual="Server.Start")
    tree = [item("Server", "Struct", [start])]
    mapping = t.tag_qualified_names(tree, "go")
    assert tree[0]["qualified_name"] == "Server#Struct"
    assert start["qualified_name"] == "Server#Struct.Start#Method"
    assert start["name"] == "Start"
    assert mapping == {"Server": "Server#Struct", "Server.Start": "Server#Struct.Start#Method"}
    assert t.strip_uid_tags("pkg/server.go::Server#Struct.Start#Method") == "pkg/server.go::Server.Start"


def test_java_overloads_hash_their_signatures():
    p1 = item("parse", "Method", qual="Util.parse", parameters=["x"], signature="(int x)")
    p2 = item("parse", "Method", qual="Util.parse", parameters=["s"], signature="(String s)")
    close = item("close", "Method", qual="Util.close", parameters=[])
    tree = [item("Util", "Class", [p1, p2, close])]
    mapping = t.tag_qualified_names(tree, "java")
    assert p1["qualified_name"] == "Util#Class.parse#Method$" + h6("(intx)")
    assert p2["qualified_name"] == "Util#Class.parse#Method$" + h6("(Strings)")
    assert p1["qualified_name"] != p2["qualified_name"]
    assert close["qualified_name"] == "Util#Class.close#Method0"
    # The repeated name keeps its first place and holds the last overload.
    assert list(mapping) == ["Util", "Util.parse", "Util.close"]
    assert mapping["Util.parse"] == p2["qualified_name"]
    for q in (p1, p2, close):
        assert t.strip_uid_tags(q["qualified_name"]) in ("Util.parse", "Util.close")


def test_java_overloads_from_a_real_file(tmp_path):
    f = tmp_path / "Util.java"
    f.write_text("class Util {\n    int parse(int x) { return x; }\n    int parse(String s) { return 0; }\n"
                 "    void close() {}\n}\n")
    kids = t.analyze_file(str(f))["structure"][0]["children"]
    assert [k["qualified_name"] for k in kids] == [
        "Util#Class.parse#Method$" + h6("(intx)"), "Util#Class.parse#Method$" + h6("(Strings)"),
        "Util#Class.close#Method0"]


@pytest.mark.parametrize("it,language,tag", [
    ({"type": "Method", "parameters": ["a", "b"]}, "csharp", "#Method2"),
    ({"type": "Function"}, "cpp", "#Function0"),
    ({"type": "Function", "parameters": None, "signature": ""}, "java", "#Function0"),
    ({"type": "Method", "signature": "(self, x=1)", "parameters": ["self", "x"]}, "python", "#Method"),
    ({"type": "Function"}, "c", "#Function"),
    ({"type": ""}, "java", "#Symbol"),
    ({}, "python", "#Symbol"),
    ({"type": "Class", "signature": "(int a)"}, "java", "#Class"),
    # Every white-space character goes before hashing, not only blanks.
    ({"type": "Method", "signature": "(int\ta,\u00a0int b)"}, "cpp", "#Method$" + h6("(inta,intb)")),
])
def test_uid_tag_shapes(it, language, tag):
    assert t._uid_tag(it, language) == tag


def test_nested_components_and_kinds():
    inner = item("inner", "Function", qual="A.m.inner")
    m = item("m", "Method", [inner], qual="A.m")
    tree = [item("A", "Class", [m]), item("Node", "Class"), item("Node", "Struct"),
            item("C::m", "Method", parameters=["x"], signature="(int x)")]
    t.tag_qualified_names(tree, "cpp")
    assert inner["qualified_name"] == "A#Class.m#Method0.inner#Function0"
    assert [i["qualified_name"] for i in tree[1:3]] == ["Node#Class", "Node#Struct"]
    assert tree[3]["qualified_name"] == "C::m#Method$" + h6("(intx)")
    assert t.strip_uid_tags(tree[3]["qualified_name"]) == "C::m"


def test_child_not_requalified_keeps_its_text():
    child = item("x", "Method", qual="Elsewhere.x")
    tree = [item("A", "Class", [child])]
    t.tag_qualified_names(tree, "python")
    assert child["qualified_name"] == "Elsewhere.x#Method"


def test_prefix_is_a_plain_text_comparison():
    child = item("b", "Function", qual="Ab")   # begins with "A" without a "."
    tree = [item("A", "Class", [child])]
    t.tag_qualified_names(tree, "python")
    assert child["qualified_name"] == "A#Classb#Function"


def test_empty_qualified_name_falls_back_to_name_and_missing_both_fails():
    tree = [item("f", "Function", qual="")]
    assert t.tag_qualified_names(tree, "python") == {"f": "f#Function"}
    with pytest.raises(KeyError):
        t.tag_qualified_names([{"type": "Function", "children": []}], "python")


def test_tagging_twice_tags_twice_and_empty_tree():
    tree = [item("f", "Function")]
    t.tag_qualified_names(tree, "python")
    t.tag_qualified_names(tree, "python")
    assert tree[0]["qualified_name"] == "f#Function#Function"
    assert t.tag_qualified_names([], "python") == {}


def test_tagging_keeps_the_callers_objects():
    kids = [item("m", "Method", qual="A.m", parameters=["self"])]
    params = kids[0]["parameters"]
    a = item("A", "Class", kids)
    tree = [a]
    t.tag_qualified_names(tree, "python")
    assert tree[0] is a and a["children"] is kids and kids[0]["parameters"] is params
    assert list(kids[0]) == ["name", "qualified_name", "type", "parameters", "children"]


@pytest.mark.parametrize("text,expected", [
    ("plain.name", "plain.name"),
    ("a.py::<module>", "a.py::<module>"),
    ("css::#nav a", "css::#nav a"),            # "nav" is no item kind
    ("css::#Class a", "css:: a"),              # the pattern cannot tell a selector from a tag
    ("Box#Class.#secret#Method", "Box.#secret"),  # a JS private name survives
    ("r#type#Function", "r#type"),             # so does a Rust raw identifier
    ("f#Method$0a5571", "f"),
    ("f#Method12.g#Function", "f.g"),
    ("f#Method$xyz", "f$xyz"),                 # no hex digit after "$": the arity form, empty
    ("T#TypeAlias.M#Macro.R#Record.I#Impl", "T.M.R.I"),
])
def test_strip_uid_tags(text, expected):
    assert t.strip_uid_tags(text) == expected
