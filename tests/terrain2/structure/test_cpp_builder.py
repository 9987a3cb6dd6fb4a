import pytest

import terrain2 as t


@pytest.fixture
def build(root):
    """build(src): the C++ structure items of src."""
    return lambda src: t.build_cpp_structure(root("cpp", src), "cpp")


def shape(items):
    return [(i["qualified_name"], i["type"], shape(i["children"])) for i in items]


@pytest.mark.parametrize("src, expected", [
    ("namespace a { namespace b { class K { void m(); }; } }", [("K", "Class", [("K.m", "Method", [])])]),
    ("struct Outer { struct Inner { int f(); }; };",
     [("Outer", "Struct", [("Outer.Inner", "Struct", [("Outer.Inner.f", "Method", [])])])]),
    ("class C { int m(int a); };\nint C::m(int a) { return a; }",
     [("C", "Class", [("C.m", "Method", [])]), ("C::m", "Method", [])]),
    ("void ns::f() {}\nnamespace q { void f() {} }", [("ns::f", "Method", []), ("f", "Function", [])]),
    ("class Foo { Foo(int x); ~Foo(); bool operator==(const Foo&) const; };",
     [("Foo", "Class", [("Foo.Foo", "Method", []), ("Foo.~Foo", "Method", []), ("Foo.operator==", "Method", [])])]),
    ("int proto(int);\nint var = 1;", []),
    ("struct { int a; void g() {} };\nclass D { union { int a; float b; }; };",
     [("g", "Method", []), ("D", "Class", [])]),
    ("enum class Color { Red, Green }; class Fwd;", [("Color", "Enum", [])]),
    ("template <typename T> class Box { T get(); };", [("Box", "Class", [("Box.get", "Method", [])])]),
    ("typedef int Id; typedef Foo Bar; using V = std::vector<int>; typedef void (*fp)(int);",
     [("Id", "TypeAlias", []), ("Bar", "TypeAlias", []), ("V", "TypeAlias", [])]),
    ("class S { using T = int; typedef long L; };",
     [("S", "Class", [("S.T", "TypeAlias", []), ("S.L", "TypeAlias", [])])]),
    ("#ifdef X\nvoid a() {}\n#else\nvoid b() {}\n#endif\n", [("a", "Function", []), ("b", "Function", [])]),
    ("#if A\nvoid a() {}\n#elif B\nvoid b() {}\n#else\nvoid c() {}\n#endif\n",
     [("a", "Function", []), ("b", "Function", []), ("c", "Function", [])]),
    ('extern "C" { int c_api(void) { return 0; } }', [("c_api", "Function", [])]),
    # Without braces the one definition is still an item; a prototype is not.
    ('extern "C" int f() { return 1; }\nextern "C" int g();', [("f", "Function", [])]),
    ("", []),
])
def test_shapes(src, expected, build):
    assert shape(build(src)) == expected


def test_records_whole(build):
    src = ("template <typename T> class Box { T get(); };\n"
           "static int tally() { return 0; }\n"
           "int two(int a, int b = 2) { return 0; }\n"
           "enum E { X, Y };\n")
    two = src.index("int two")
    enum = src.index("enum")
    assert build(src) == [
        {"name": "Box", "qualified_name": "Box", "type": "Class", "start_line": 1, "end_line": 1,
         "start_byte": 22, "end_byte": 44,
         "children": [{"name": "get", "qualified_name": "Box.get", "type": "Method", "start_line": 1,
                       "end_line": 1, "start_byte": 34, "end_byte": 42, "children": [], "parameters": [],
                       "returns": "T"}],
         "fields": ["T get()"]},
        {"name": "tally", "qualified_name": "tally", "type": "Function", "start_line": 2, "end_line": 2,
         "start_byte": 46, "end_byte": 78, "children": [], "_static": True, "parameters": [], "returns": "int"},
        {"name": "two", "qualified_name": "two", "type": "Function", "start_line": 3, "end_line": 3,
         "start_byte": two, "end_byte": enum - 1, "children": [], "parameters": ["a", "b"],
         "signature": "(int a, int b = 2)", "param_defaults": {"b": "2"}, "returns": "int"},
        {"name": "E", "qualified_name": "E", "type": "Enum", "start_line": 4, "end_line": 4,
         "start_byte": enum, "end_byte": len(src) - 2, "children": [], "fields": ["X", "Y"]},
    ]


def test_nested_type_item_node_is_the_specifier(build):
    src = "struct Outer {\n  struct Inner { int f(); } member;\n};"
    inner = build(src)[0]["children"][0]
    assert inner["name"] == "Inner"
    assert src.encode()[inner["start_byte"]:inner["end_byte"]] == b"struct Inner { int f(); }"


def test_doc_comment_above(build):
    items = build("// Adds things.\nint add(int a) { return a; }")
    assert items[0]["docstring"] == "Adds things."
    assert list(items[0]) == ["name", "qualified_name", "type", "start_line", "end_line", "start_byte",
                              "end_byte", "children", "parameters", "signature", "returns", "docstring"]


def test_error_region_is_walked(build):
    # The unclosed class leaves its member definition inside an error node.
    items = build("int x = 1;\nclass A { void m() { } \nvoid later() {}\n")
    assert shape(items) == [("m", "Function", [])]


def test_def_name_chain(root, build):
    def fn(src):
        return next(c for c in root("cpp", src).children if c.type == "function_definition")

    assert t._cpp_def_name(fn("int C::m(int a) { return a; }")) == "C::m"
    assert t._cpp_def_name(fn("int& ref() { static int x; return x; }")) == "ref"
    assert t._cpp_def_name(fn("int **pp() { return 0; }")) == "pp"
    # 16 declarator steps reach the name, 17 do not.
    assert t._cpp_def_name(fn("int " + "*" * 14 + "f() { return 0; }")) == "f"
    assert t._cpp_def_name(fn("int " + "*" * 15 + "f() { return 0; }")) is None
    assert build("int " + "*" * 15 + "f() { return 0; }") == []


def test_deep_nesting_raises_recursion_error(build):
    src = "namespace a {" * 21000 + "}" * 21000
    with pytest.raises(RecursionError):
        build(src)


def test_through_analyze_file(tmp_path):
    p = tmp_path / "k.hpp"
    p.write_text("namespace n { class K { void m(); }; }\nvoid K::m() {}\n")
    rec = t.analyze_file(str(p))
    assert rec["language"] == "cpp"
    assert shape(rec["structure"]) == [("K#Class", "Class", [("K#Class.m#Method0", "Method", [])]),
                                       ("K::m#Method0", "Method", [])]


def test_file_through_analyze_file(tmp_path):
    p = tmp_path / "m.cpp"
    p.write_text('#include <string>\nnamespace n {\ntemplate <typename T> class Box { T get(); };\n}\n'
                 "typedef int Id;\nusing V = std::vector<int>;\n"
                 "#ifdef X\nvoid a() {}\n#else\nvoid b() {}\n#endif\n"
                 'extern "C" { int c_api(void) { return 0; } }\nextern "C" int f() { return 1; }\n'
                 "static int tally(int a, int b) { return 0; }\nint Box::get() { return 0; }\n")
    rec = t.analyze_file(str(p))
    assert [(i["qualified_name"], i["start_line"], [c["qualified_name"] for c in i["children"]])
            for i in rec["structure"]] == [
        ("Box#Class", 3, ["Box#Class.get#Method0"]), ("Id#TypeAlias", 5, []), ("V#TypeAlias", 6, []),
        ("a#Function0", 8, []), ("b#Function0", 10, []), ("c_api#Function$cbf9e4", 12, []),
        ("f#Function0", 13, []), ("tally#Function$2fe8ec", 14, []), ("Box::get#Method0", 15, [])]
    assert rec["_static_fns"] == ["tally#Function$2fe8ec"]
    assert "_static" not in rec["structure"][7] and "start_byte" not in rec["structure"][0]
