"""Type shapes: bases, Go embedding, fields and the synthesized type items."""
import pytest

import terrain2


# ---------------------------------------------------------------- bases

@pytest.mark.parametrize("text,parts", [
    ("", []),
    ("A, B<C, D>", ["A", "B<C, D>"]),
    ("f(x, y)[1, 2], z", ["f(x, y)[1, 2]", "z"]),
    ("a), b", ["a)", "b"]),             # a stray closer leaves the depth at 0
    ("a>b, c", ["a>b", "c"]),
    ("a<b, c, d", ["a<b, c, d"]),       # an unclosed opener protects the rest
    ("{a, b}", ["{a", "b}"]),           # braces do not count
    (" ,, a ,  , b,, ", ["a", "b"]),
    ("\u3000A,\u00a0B\n", ["A", "B"]),  # Unicode white space is trimmed
    ("Ünï<ç, d>, é", ["Ünï<ç, d>", "é"]),
])
def test_split_top_level_commas(text, parts):
    assert terrain2._split_top_level_commas(text) == parts


@pytest.mark.parametrize("lang,src,node_type,bases", [
    ("python", "class A(Base, mod.Mixin, Generic[T], metaclass=Meta, *extra, **opts): pass",
     "class_definition", ["Base", "mod.Mixin", "Generic[T]"]),
    ("java", "class A extends Base<T> implements Runnable, Comparable<Job> {}",
     "class_declaration", ["Base<T>", "Runnable", "Comparable<Job>"]),
    ("ruby", "class A < Base\n  include Comparable, Enumerable\n  extend Forwardable\nend",
     "class", ["Base", "Comparable", "Enumerable", "Forwardable"]),
    ("javascript", "class A extends mixin(A, B) {}", "class_declaration", ["mixin(A, B)"]),
    ("typescript", "class A extends Base<T> implements I, J {}", "class_declaration", ["Base<T>", "I", "J"]),
    ("typescript", "interface A extends A, B<C, D> {}", "interface_declaration", ["A", "B<C, D>"]),
    ("csharp", "class Point : IDisposable, IEquatable<Point> {}", "class_declaration",
     ["IDisposable", "IEquatable<Point>"]),
    ("rust", "trait A: Display + Clone {}", "trait_item", ["Display + Clone"]),
    ("cpp", "class A : public Base, private virtual Impl, Tmpl<int, char> {};", "class_specifier",
     ["Base", "Impl", "Tmpl<int, char>"]),
])
def test_extract_bases_worked_results(lang, src, node_type, bases, root, find):
    assert terrain2.extract_bases(find(root(lang, src), node_type)) == bases


@pytest.mark.parametrize("lang,src,node_type,bases", [
    ("python", "class A: pass", "class_definition", None),
    ("python", "class A(): pass", "class_definition", None),
    ("python", "class A(metaclass=Meta): pass", "class_definition", None),
    ("python", "class A(Base,  # note\n  Other): pass", "class_definition", ["Base", "# note", "Other"]),
    ("python", "@dec\nclass A(B): pass", "decorated_definition", ["B"]),
    ("ruby", "class A < ::Base\nend", "class", ["::Base"]),
    ("ruby", "class A <::Base\nend", "class", ["Base"]),
    # Only direct statements count, and only the exact mixin names.
    ("ruby", "module M\n  include X\n  include X\n  extend self\n  includes N\n  Include Q\n"
             "  if c\n    include Z\n  end\n  def f\n    prepend W\n  end\nend", "module", ["X", "X", "self"]),
    ("cpp", "struct A : virtual public B, public virtual C, protected D {};", "struct_specifier", ["B", "C", "D"]),
    ("cpp", "class A : public\nBase {};", "class_specifier", ["public\nBase"]),
    ("cpp", "class A : public N::Base<int, Q::R> {};", "class_specifier", ["N::Base<int, Q::R>"]),
    ("typescript", "class A implements I<X, Y>, J {}", "class_declaration", ["I<X, Y>", "J"]),
    ("go", "package p\ntype A struct { B }", "type_spec", None),
])
def test_extract_bases_edges(lang, src, node_type, bases, root, find):
    assert terrain2.extract_bases(find(root(lang, src), node_type)) == bases


def test_extract_bases_null():
    assert terrain2.extract_bases(None) is None


# ---------------------------------------------------------------- Go embedding

def test_go_embedded_bases_struct_and_interface(root, find):
    src = ("package p\n"
           "type S struct {\n\tB\n\t*C\n\tpkg.D\n\t*pkg.E\n\tx, y int\n\tz F\n\tB\n\tG[T]\n\tH[pkg.T]\n}\n"
           "type I interface {\n\tJ\n\tpkg.K\n\tM() int\n\t~int | ~string\n}\n")
    r = root("go", src)
    assert terrain2._go_embedded_bases(find(r, "struct_type")) == ["B", "C", "D", "E", "B", "G[T]", "T]"]
    assert terrain2._go_embedded_bases(find(r, "interface_type")) == ["J", "K", "~int | ~string"]


def test_go_embedded_bases_nothing(root, find):
    assert terrain2._go_embedded_bases(None) == []
    r = root("go", "package p\ntype S struct { x int }\ntype T int\n")
    assert terrain2._go_embedded_bases(find(r, "struct_type")) == []
    assert terrain2._go_embedded_bases(find(r, "type_spec", 1)) == []


# ---------------------------------------------------------------- fields

@pytest.mark.parametrize("lang,src,node_type,fields", [
    ("c", "struct S { int a; char *b, c; };", "struct_specifier", ["int a", "char *b, c"]),
    ("c", "struct S {\r\n int a,\r\n b;\r\n int c; // tail\n};", "struct_specifier", ["int a", "int c"]),
    ("c", "struct S { int a;\n#ifdef X\n int b;\n#endif\n};", "struct_specifier", ["int a"]),
    ("c", "struct S { int x, // first\n y; };", "struct_specifier", ["int x, // first"]),
    ("c", "enum E { A = 1, B, };", "enum_specifier", ["A = 1", "B"]),
    ("c", "struct S {};", "struct_specifier", None),
    ("c", "struct S;", "struct_specifier", None),
    ("cpp", "class A { void f(); int g() { return 1; } int x; };", "class_specifier", ["void f()", "int x"]),
    ("java", "class A { void f() {} }", "class_declaration", None),
    ("java", "enum E { A, B; int x; }", "enum_declaration", ["A", "B"]),
    ("csharp", "enum E { A = 1, B }", "enum_declaration", ["A = 1", "B"]),
    ("csharp", "class C { public int P { get; set; } int f; void M() {} }", "class_declaration",
     ["public int P { get; set; }", "int f"]),
    ("typescript", "interface I { a: string; b(): void }", "interface_declaration", ["a: string"]),
    ("typescript", "class A { x: number = 1;\n y?: string }", "class_declaration", ["x: number = 1", "y?: string"]),
    ("rust", "enum E { A, B(u8), C { x: u8 } }", "enum_item", ["A", "B(u8)", "C { x: u8 }"]),
    ("rust", "struct P { x: u8, pub y: u8 }", "struct_item", ["x: u8", "pub y: u8"]),
    ("go", "package p\ntype S struct {\n\tx, y int\n\tName string `json:\"n\"`\n}", "struct_type",
     ["x, y int", "Name string `json:\"n\"`"]),
    ("python", "class A:\n    x = 1", "class_definition", None),
])
def test_extract_fields(lang, src, node_type, fields, root, find):
    assert terrain2.extract_fields(find(root(lang, src), node_type), lang) == fields


def test_extract_fields_ignores_language_and_null(root, find):
    n = find(root("c", "struct S { int a; };"), "struct_specifier")
    assert {repr(terrain2.extract_fields(n, lang)) for lang in (None, "", "c", "python", "go")} == {"['int a']"}
    assert terrain2.extract_fields(None, "c") is None


def test_field_caps(root, find):
    long_line = "int " + "x" * 126 + ";"  # 131 characters
    n = find(root("c", "struct S { %s };" % long_line), "struct_specifier")
    assert terrain2.extract_fields(n, "c") == [long_line[:120]]
    body = "".join("int f%d;\n" % i for i in range(75))
    n = find(root("c", "struct S {\n%s};" % body), "struct_specifier")
    assert terrain2.extract_fields(n, "c") == ["int f%d" % i for i in range(60)]
    # Characters, not bytes: a multi-byte first line is cut at 120 characters.
    n = find(root("c", "struct S { int a; /* %s */\n};" % ("é" * 200)), "struct_specifier")
    assert terrain2._field_text(find(n, "comment")) == ("/* " + "é" * 200)[:120]


@pytest.mark.parametrize("src,text", [
    ("int a;;", "int a"),         # every trailing ";" and "," goes
    ("int a ; ,", "int a ;"),     # white space stops the removal
    ("  int a,\nint b;", "int a"),
    ("int a,\r\nint b;", "int a"),
    (";;\n", ""),
])
def test_field_text(src, text, root):
    # The root spans the whole snippet, so it stands for a member node.
    assert terrain2._field_text(root("c", src)) == text


# ---------------------------------------------------------------- synthesized items

def item(src, name, kind, start, end, **extra):
    """The expected item for the definition spanning src[start:end] (text offsets)."""
    b = src.encode()
    sb, eb = len(src[:start].encode()), len(src[:end].encode())
    rec = {"name": name, "qualified_name": name, "type": kind,
           "start_line": b[:sb].count(b"\n") + 1, "end_line": b[:eb].count(b"\n") + 1,
           "start_byte": sb, "end_byte": eb, "children": []}
    for key in ("fields", "extends", "docstring"):
        if key in extra:
            rec[key] = extra[key]
    return rec


def span(src, text):
    start = src.index(text)
    return start, start + len(text)


@pytest.fixture
def synth(root):
    """synth(lang, src, taken=frozenset()): the type items synthesized for src."""
    def run(lang, src, taken=frozenset()):
        return terrain2.synthesize_type_structures(root(lang, src), lang, taken)
    return run


def assert_items(got, want):
    # Whole records, key order included.
    assert [list(i.items()) for i in got] == [list(i.items()) for i in want]


def test_c_typedef_of_anonymous_struct(synth):
    src = "// A point.\ntypedef struct {int x; int y;} Point;\n"
    assert_items(synth("c", src), [item(src, "Point", "Struct", *span(src, "typedef struct {int x; int y;} Point;"),
                                        fields=["int x", "int y"], docstring="A point.")])


def test_c_types(synth):
    src = ("struct Fwd;\n"
           "struct Fwd *p;\n"
           "struct { int a; } anon_var;\n"
           "typedef struct S2 S3;\n"
           "/* Named. */\n"
           "typedef struct Tag { int a; } Alias;\n"
           "struct Outer { int a; struct Inner { int b; } in; };\n"
           "union U { int i; float f; };\n"
           "enum E { A = 1, B };\n"
           "typedef void (*cb)(int);\n"
           "typedef unsigned long ulong;\n"
           "typedef int arr[4];\n"
           "void f(void) { struct Local { int z; } l; }\n")
    assert_items(synth("c", src), [
        item(src, "Tag", "Struct", *span(src, "struct Tag { int a; }"), fields=["int a"]),
        item(src, "Outer", "Struct", *span(src, "struct Outer { int a; struct Inner { int b; } in; }"),
             fields=["int a", "struct Inner { int b; } in"]),
        item(src, "Inner", "Struct", *span(src, "struct Inner { int b; }"), fields=["int b"]),
        item(src, "U", "Union", *span(src, "union U { int i; float f; }"), fields=["int i", "float f"]),
        item(src, "E", "Enum", *span(src, "enum E { A = 1, B }"), fields=["A = 1", "B"]),
        item(src, "cb", "TypeAlias", *span(src, "typedef void (*cb)(int);")),
        item(src, "ulong", "TypeAlias", *span(src, "typedef unsigned long ulong;")),
        item(src, "arr", "TypeAlias", *span(src, "typedef int arr[4];")),
        item(src, "Local", "Struct", *span(src, "struct Local { int z; }"), fields=["int z"]),
    ])


def test_typedef_of_anonymous_struct_named_by_pointer_declarator(synth):
    src = "typedef struct { int a; } *PS;\n"
    assert_items(synth("c", src), [item(src, "*PS", "Struct", *span(src, src.strip()), fields=["int a"])])


@pytest.mark.parametrize("lang", ["c", "cpp"])
def test_macros(lang, synth):
    src = "// Limit.\n#define MAX 10\n#define SQ(x) ((x) * (x))\nstruct X { int a; };\nclass Y {};\n"
    got = synth(lang, src)
    macro = item(src, "MAX", "Macro", *span(src, "#define MAX 10\n"), docstring="Limit.")
    fn = item(src, "SQ", "Function", *span(src, "#define SQ(x) ((x) * (x))\n"))
    if lang == "cpp":
        assert_items(got, [macro, fn])  # a C++ file gets macros only
    else:
        assert_items(got[:2], [macro, fn])
        assert [i["name"] for i in got[2:]] == ["X"]


def test_go_type_specifications(synth):
    src = ("package p\n"
           "// Doc of S.\n"
           "type S struct {\n\tBase\n\t*pkg.Other\n\tn int\n}\n"
           "type I interface {\n\tio.Reader\n\tClose() error\n}\n"
           "type Plain struct{ n int }\n"
           "type (\n\t// Doc of A.\n\tA = int\n\tM map[string]int\n\tN Named\n)\n")
    assert_items(synth("go", src), [
        item(src, "S", "Struct", *span(src, "S struct {\n\tBase\n\t*pkg.Other\n\tn int\n}"),
             fields=["Base", "*pkg.Other", "n int"], extends=["Base", "Other"], docstring="Doc of S."),
        item(src, "I", "Interface", *span(src, "I interface {\n\tio.Reader\n\tClose() error\n}"), extends=["Reader"]),
        item(src, "Plain", "Struct", *span(src, "Plain struct{ n int }"), fields=["n int"]),
        item(src, "A", "TypeAlias", *span(src, "A = int"), docstring="Doc of A."),
        item(src, "M", "TypeAlias", *span(src, "M map[string]int")),
        item(src, "N", "TypeAlias", *span(src, "N Named")),
    ])


@pytest.mark.parametrize("lang,src,text,name", [
    ("typescript", "type A = { a: string };\n", "type A = { a: string };", "A"),
    ("tsx", "type B<T> = T | null;\n", "type B<T> = T | null;", "B"),
    ("rust", "/// Bytes.\ntype R = Vec<u8>;\n", "type R = Vec<u8>;", "R"),
])
def test_type_aliases(lang, src, text, name, synth):
    extra = {"docstring": "Bytes."} if lang == "rust" else {}
    assert_items(synth(lang, src), [item(src, name, "TypeAlias", *span(src, text), **extra)])


def test_records_list_the_members_of_their_body(synth):
    java = "record P(int x, int y) {\n  static int ORIGIN = 0;\n  int sum() { return x + y; }\n}\n"
    assert_items(synth("java", java), [item(java, "P", "Record", *span(java, java.strip()),
                                            fields=["static int ORIGIN = 0"])])
    cs = "record P(int X) { public int Y { get; init; } }\nrecord Q(int X);\n"
    assert_items(synth("csharp", cs), [
        item(cs, "P", "Record", *span(cs, "record P(int X) { public int Y { get; init; } }"),
             fields=["public int Y { get; init; }"]),
        item(cs, "Q", "Record", *span(cs, "record Q(int X);")),
    ])


@pytest.mark.parametrize("lang,src", [
    ("python", "class A:\n    pass\n"),
    ("javascript", "class A {}\n"),
    ("ruby", "class A\nend\n"),
    ("java", "class A { int x; }\n"),
    (None, "struct S { int a; };\n"),
    ("klingon", "struct S { int a; };\n"),
])
def test_languages_without_synthesized_items(lang, src, root):
    tree_lang = lang if lang in ("python", "javascript", "ruby", "java") else "c"
    assert terrain2.synthesize_type_structures(root(tree_lang, src), lang, set()) == []


def test_taken_start_bytes_skip_but_nested_items_still_found(synth):
    src = "struct Outer { struct Inner { int b; } in; };\nstruct Outer { int again; };\n"
    outer = src.index("struct Outer")
    taken = {outer, 10 ** 30, "x"}
    before = set(taken)
    got = synth("c", src, taken)
    assert taken == before  # read, never changed
    assert_items(got, [
        item(src, "Inner", "Struct", *span(src, "struct Inner { int b; }"), fields=["int b"]),
        item(src, "Outer", "Struct", *span(src, "struct Outer { int again; }"), fields=["int again"]),
    ])
    # Any iterable of start bytes will do.
    assert synth("c", src, [outer]) == got
    assert [i["name"] for i in synth("c", src, frozenset())] == ["Outer", "Inner", "Outer"]


def test_synthesized_items_are_fresh_lists(synth):
    src = "struct A { int a; };\nstruct B { int b; };\n"
    a, b = synth("c", src)
    assert a["children"] == [] and a["children"] is not b["children"]
