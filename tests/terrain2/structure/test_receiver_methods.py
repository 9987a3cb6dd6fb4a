import pytest

import terrain2 as t


def item(name, start, end=None, type_="Struct", children=None, qual=None):
    return {"name": name, "qualified_name": qual or name, "type": type_, "start_line": 1, "end_line": 1,
            "start_byte": start, "end_byte": end if end is not None else start + 1,
            "children": [] if children is None else children}


def start(src, text):
    return src.index(text)


GO = ("package p\n\n"
      "func (s *Server) Start() {}\n\n"
      "type Server struct{}\n\n"
      "func (c *Client) Start() {}\n\n"
      "func (Server) Name() string { return \"\" }\n\n"
      "type Stack[T any] struct{}\n\n"
      "func (s *Stack[T]) Push(v T) {}\n")


def test_go_file_through_analyze_file(tmp_path):
    p = tmp_path / "a.go"
    p.write_text(GO)
    rec = t.analyze_file(str(p))
    assert rec["structure"] == [
        {"name": "Server", "qualified_name": "Server#Struct", "type": "Struct", "start_line": 5, "end_line": 5,
         "children": [
             {"name": "Start", "qualified_name": "Server#Struct.Start#Method", "type": "Method",
              "start_line": 3, "end_line": 3, "parameters": [], "children": []},
             {"name": "Name", "qualified_name": "Server#Struct.Name#Method", "type": "Method", "start_line": 9,
              "end_line": 9, "parameters": [], "returns": "string", "children": []}]},
        # Client is declared in another file: its method stays, with no receiver scope.
        {"name": "Start", "qualified_name": "Start#Method", "type": "Method", "start_line": 7, "end_line": 7,
         "parameters": [], "children": []},
        {"name": "Stack", "qualified_name": "Stack#Struct", "type": "Struct", "start_line": 11, "end_line": 11,
         "children": [{"name": "Push", "qualified_name": "Stack#Struct.Push#Method", "type": "Method",
                       "start_line": 13, "end_line": 13, "parameters": ["v"], "signature": "(v T)",
                       "children": []}]},
    ]
    assert rec["_recv_scopes"] == {"Server#Struct.Start#Method": ("s", "Server#Struct"),
                                   "Stack#Struct.Push#Method": ("s", "Stack#Struct")}


def test_two_types_same_method_name(tmp_path):
    p = tmp_path / "b.go"
    p.write_text("package p\ntype Server struct{}\ntype Client struct{}\n"
                 "func (s *Server) Start() {}\nfunc (c *Client) Start() {}\n")
    rec = t.analyze_file(str(p))
    assert [(i["qualified_name"], [c["qualified_name"] for c in i["children"]]) for i in rec["structure"]] == [
        ("Server#Struct", ["Server#Struct.Start#Method"]), ("Client#Struct", ["Client#Struct.Start#Method"])]
    assert rec["_recv_scopes"] == {"Server#Struct.Start#Method": ("s", "Server#Struct"),
                                   "Client#Struct.Start#Method": ("c", "Client#Struct")}


def test_in_place_identity_sorting_and_requalify(root):
    src = "package p\nfunc (s *S) M() {}\ntype S struct{}\n"
    r = root("go", src)
    m = item("M", start(src, "func"), type_="Method", children=[item("inner", 20, type_="Function", qual="M.inner")])
    later = item("z", 99, type_="Field")
    s = item("S", start(src, "type"), children=[later])
    other = item("T", 200)
    del other["children"]
    tree = [m, s, other]
    kids = s["children"]
    t.attach_receiver_methods(r, "go", tree)
    assert tree == [s, other] and tree[0] is s and s["children"] is kids
    assert s["children"] == [m, later] and s["children"][0] is m
    assert m["_recv"] == "s" and m["qualified_name"] == "S.M"
    assert m["children"][0]["qualified_name"] == "S.M.inner"
    # Owners without children stay out of the map; every top-level item gets a sorted list.
    assert other["children"] == []


def test_callables_are_never_owners(root):
    # A top-level function named like the receiver type (declared elsewhere) takes no methods.
    src = "package p\nfunc (c *Client) Server() {}\nfunc (s *Server) Start() {}\n"
    r = root("go", src)
    a = item("Server", start(src, "func (c"), type_="Method")
    b = item("Start", start(src, "func (s"), type_="Method")
    tree = [a, b]
    t.attach_receiver_methods(r, "go", tree)
    assert tree == [a, b] and "_recv" not in b and b["qualified_name"] == "Start"


def test_no_targets_leaves_tree_alone(root):
    r = root("go", "package p\ntype S struct{}\n")
    tree = [{"name": "S", "qualified_name": "S", "type": "Struct", "start_byte": 10, "end_byte": 25,
             "children": [item("b", 5), item("a", 1)]}]
    t.attach_receiver_methods(r, "go", tree)
    assert [c["name"] for c in tree[0]["children"]] == ["b", "a"]


@pytest.mark.parametrize("lang, src", [("python", "def f(): pass\n"), ("rust", "fn f() {}\n")])
def test_other_languages_untouched(lang, src, root):
    r = root(lang, src)
    tree = [item("A", 0, children=[item("b", 5), item("a", 1)])]
    t.attach_receiver_methods(r, lang, tree)
    assert [c["name"] for c in tree[0]["children"]] == ["b", "a"]


def test_bad_tree(root):
    r = root("go", "package p\n")
    with pytest.raises(TypeError):
        t.attach_receiver_methods(r, "go", "x")
