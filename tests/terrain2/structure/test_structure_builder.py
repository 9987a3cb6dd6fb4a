from types import SimpleNamespace as NS

import pytest

import langpack
import terrain2 as t


@pytest.fixture
def build(root):
    """build(lang, src): the structure tree of src from the pack's items and the parsed root."""
    def run(lang, src):
        items = langpack.process(src, langpack.ProcessConfig(language=lang)).structure
        return t.build_structure_tree(items, root(lang, src), lang)
    return run


def span(n):
    return n.start_byte, n.end_byte


def fake(kind, name, s, e, children=(), start_line=0, end_line=0):
    return NS(kind=kind, name=name, span=NS(start_byte=s, end_byte=e, start_line=start_line, end_line=end_line),
              children=list(children))


def test_empty_and_no_root():
    assert t.build_structure_tree([]) == []
    src = "class A:\n    def m(self, x=1):\n        pass\n"
    items = langpack.process(src, langpack.ProcessConfig(language="python")).structure
    tree = t.build_structure_tree(items, None, "python")
    assert tree == [{"name": "A", "qualified_name": "A", "type": "Class", "start_line": 1, "end_line": 3,
                     "start_byte": 0, "end_byte": 43,
                     "children": [{"name": "m", "qualified_name": "A.m", "type": "Method", "start_line": 2,
                                   "end_line": 3, "start_byte": 13, "end_byte": 43, "children": []}]}]
    assert t.build_structure_tree([fake("Function", "", 0, 4, start_line=2, end_line=5)]) == [
        {"name": "<anonymous>", "qualified_name": "<anonymous>", "type": "Function", "start_line": 3,
         "end_line": 6, "start_byte": 0, "end_byte": 4, "children": []}]


def test_python_class_record_and_key_order(build):
    src = ("@dec\nclass A(B):\n    '''Doc.'''\n    def m(self, x=1):\n        pass\n"
           "    def n(self):\n        pass\n")
    assert build("python", src) == [
        {"name": "A", "qualified_name": "A", "type": "Class", "start_line": 1, "end_line": 7,
         "start_byte": 0, "end_byte": 96,
         "children": [
             {"name": "m", "qualified_name": "A.m", "type": "Method", "start_line": 4, "end_line": 5,
              "start_byte": 36, "end_byte": 66, "children": [], "parameters": ["self", "x"],
              "signature": "(self, x=1)", "param_defaults": {"x": "1"}},
             {"name": "n", "qualified_name": "A.n", "type": "Method", "start_line": 6, "end_line": 7,
              "start_byte": 71, "end_byte": 96, "children": [], "parameters": ["self"]}],
         "extends": ["B"], "decorators": ["@dec"], "docstring": "Doc."}]
    tree = build("python", src)
    assert list(tree[0]) == ["name", "qualified_name", "type", "start_line", "end_line", "start_byte",
                             "end_byte", "children", "extends", "decorators", "docstring"]


def test_qualified_names_nest_and_prefix(build):
    src = "class A:\n    class B:\n        def f(self):\n            pass\n"
    tree = build("python", src)
    assert tree[0]["children"][0]["children"][0]["qualified_name"] == "A.B.f"
    items = langpack.process(src, langpack.ProcessConfig(language="python")).structure
    assert t.build_structure_tree(items, None, "python", "mod")[0]["qualified_name"] == "mod.A"


def test_a_span_over_the_name_token_resolves_to_its_definition(root):
    src = "def f(a, b=2):\n    pass\n"
    tree = t.build_structure_tree([fake("Function", "", 4, 5)], root("python", src), "python")
    assert tree == [{"name": "f", "qualified_name": "f", "type": "Function", "start_line": 1, "end_line": 2,
                     "start_byte": 0, "end_byte": 23, "children": [], "parameters": ["a", "b"],
                     "signature": "(a, b=2)", "param_defaults": {"b": "2"}}]


def test_javascript_binding_names(root, build):
    src = "const handler = () => {};\nfunction foo() {}\n(() => {})();\n"
    tree = build("javascript", src)
    assert [(i["name"], i.get("name_inferred")) for i in tree] == [
        ("handler", True), ("foo", None), ("<anonymous>", None)]
    # The binding site wins over whatever name the pack gave the arrow function.
    r = root("javascript", src)
    renamed = t.build_structure_tree([fake("Function", "packname", 16, 24)], r, "javascript")
    assert (renamed[0]["name"], renamed[0]["name_inferred"]) == ("handler", True)
    assert list(renamed[0])[8] == "name_inferred"


def test_rust_impl_naming_and_marks(build):
    tree = build("rust", "impl<T> Iterator for Stack<T> { fn next(&mut self) {} }\nimpl Stack { }\n")
    assert [(i["name"], i["type"], i.get("_impl"), i.get("extends")) for i in tree] == [
        ("Stack", "Impl", True, ["Iterator"]), ("Stack", "Impl", True, None)]
    assert list(tree[0])[8:] == ["extends", "_impl"]
    assert tree[0]["children"][0]["qualified_name"] == "Stack.next"


def test_spurious_items_are_dropped(root, find):
    rb = "class A\n  class << self\n    def x; end\n  end\nend\n"
    r = root("ruby", rb)
    s, e = span(find(r, "singleton_class"))
    ms, me = span(find(r, "method"))
    bare = fake("Class", "", s, e)
    with_child = fake("Class", "", s, e, [fake("Method", "x", ms, me)])
    assert t.build_structure_tree([bare], r, "ruby") == []
    kept = t.build_structure_tree([with_child], r, "ruby")
    assert [c["name"] for c in kept[0]["children"]] == ["x"]
    java = "class A { Object o = Foo.class; }\n"
    lit = fake("Class", "", *span(find(root("java", java), "class_literal")))
    assert t.build_structure_tree([lit], root("java", java), "java") == []
    assert len(t.build_structure_tree([lit], root("java", java), "python")) == 1


def test_c_names_and_static_storage(root):
    src = "static int f(void) { return 0; }\nint g(int a) { return a; }\n"
    r = root("c", src)
    tree = t.build_structure_tree([fake("Function", "wrong", 0, 32), fake("Function", "", 33, 59)], r, "c")
    assert tree[0] == {"name": "f", "qualified_name": "f", "type": "Function", "start_line": 1, "end_line": 1,
                       "start_byte": 0, "end_byte": 32, "children": [], "_static": True, "parameters": [],
                       "signature": "(void)", "returns": "int"}
    assert tree[1]["name"] == "g" and "_static" not in tree[1]


def test_bad_items_raise():
    with pytest.raises(AttributeError):
        t.build_structure_tree([NS(kind="Function", name="f")])
    with pytest.raises(TypeError):
        t.build_structure_tree([fake("Function", "f", 0, 1)], None, 3)
