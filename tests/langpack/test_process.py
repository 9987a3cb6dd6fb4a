"""The per-file extraction: process(text, ProcessConfig(...))."""
import pytest

import langpack
from programs import PROGRAMS, compact

KINDS = {"Function", "Method", "Class", "Struct", "Interface", "Enum", "Trait", "Module", "Impl", "Union"}


def run(language, text, **flags):
    return langpack.process(text, langpack.ProcessConfig(language=language, **flags))


def flat_items(items):
    out, stack = [], list(reversed(items))
    while stack:
        item = stack.pop()
        out.append(item)
        stack.extend(reversed(item.children))
    return out


def nodes(root):
    out, stack = [], [root]
    while stack:
        n = stack.pop()
        out.append(n)
        stack.extend(reversed(n.children))
    return out


def test_python_class_with_method():
    text = "class C:\n    def m(self): pass\n"
    result = run("python", text)
    assert len(result.structure) == 1
    c = result.structure[0]
    assert str(c.kind) == "Class" and c.name == "C"
    assert (c.span.start_byte, c.span.end_byte, c.span.start_line, c.span.end_line) == (0, len(text) - 1, 0, 1)
    assert len(c.children) == 1
    m = c.children[0]
    assert str(m.kind) == "Method" and m.name == "m" and m.children == []
    assert (m.span.start_byte, m.span.end_byte, m.span.start_line, m.span.end_line) == (13, len(text) - 1, 1, 1)
    assert text[m.span.start_byte:m.span.end_byte] == "def m(self): pass"
    assert result.imports == []


@pytest.mark.parametrize("text, wildcard", [
    ("from x import *\n", True),
    ("from x import a, b\n", False),
    ("from . import *\n", True),
    ("import os\n", False),
])
def test_python_wildcard_import(text, wildcard):
    [imp] = run("python", text).imports
    assert imp.source == text.rstrip("\n") and imp.is_wildcard is wildcard


def test_go_methods_flat_and_grouped_imports():
    text = ('package p\n\nimport (\n\t"fmt"\n\tio "io/ioutil"\n)\n\ntype S struct{}\n\n'
            'func (s *S) Run() {}\n\nfunc (s S) Stop() {}\n\nfunc main() {}\n')
    result = run("go", text)
    assert [(i.kind, i.name) for i in result.structure] == [("Method", "Run"), ("Method", "Stop"),
                                                           ("Function", "main")]
    run_item = result.structure[0]
    assert run_item.span.start_byte == text.index("func (s *S)") and run_item.children == []
    assert [(i.source, i.is_wildcard) for i in result.imports] == [
        ('import (\n\t"fmt"\n\tio "io/ioutil"\n)', False), ('"fmt"', False), ('io "io/ioutil"', False)]


@pytest.mark.parametrize("language, text, items, imports", PROGRAMS, ids=[p[0] for p in PROGRAMS])
def test_program_table(language, text, items, imports):
    result = run(language, text)
    assert compact(result.structure, text) == items
    assert [(i.source, i.is_wildcard) for i in result.imports] == imports


@pytest.mark.parametrize("language, text", [p[:2] for p in PROGRAMS], ids=[p[0] for p in PROGRAMS])
def test_spans_are_exact_definition_nodes(language, text):
    # The analyzer looks each item up with descendant_for_byte_range: it must
    # land on the definition node itself, with the item's lines.
    root = langpack.get_parser(language).parse(text.encode()).root_node
    for item in flat_items(run(language, text).structure):
        s = item.span
        node = root.descendant_for_byte_range(s.start_byte, s.end_byte)
        assert (node.start_byte, node.end_byte) == (s.start_byte, s.end_byte), item
        assert node.child_count > 0
        assert (node.start_point[0], node.end_point[0]) == (s.start_line, s.end_line)
        assert str(item.kind) in KINDS and isinstance(item.kind, str) and isinstance(item.name, str)


# Node types whose items the analyzer synthesizes itself.
SYNTHESIZED = {
    "python": {"lambda"},
    "javascript": {"function_expression", "generator_function", "generator_function_declaration"},
    "typescript": {"function_expression", "type_alias_declaration"},
    "tsx": {"function_expression", "type_alias_declaration"},
    "go": {"func_literal", "type_spec"},
    "rust": {"function_signature_item", "type_item"},
    "java": {"constructor_declaration", "record_declaration"},
    "csharp": {"constructor_declaration", "record_declaration", "local_function_statement"},
    "c": {"struct_specifier", "enum_specifier", "union_specifier", "type_definition", "preproc_def",
          "preproc_function_def"},
    "ruby": {"lambda"},
}


def synthesized_nodes(language, root):
    found = [n for n in nodes(root) if n.type in SYNTHESIZED.get(language, ())]
    if language == "ruby":
        for n in nodes(root):
            method = n.child_by_field_name("method") if n.type == "call" else None
            if method is not None and method.text.startswith(b"attr_"):
                found.append(n)
                found.extend(a for a in n.child_by_field_name("arguments").named_children)
    return found


@pytest.mark.parametrize("language, text", [p[:2] for p in PROGRAMS if p[0] in SYNTHESIZED],
                         ids=[p[0] for p in PROGRAMS if p[0] in SYNTHESIZED])
def test_nothing_synthesized_is_reported(language, text):
    root = langpack.get_parser(language).parse(text.encode()).root_node
    synth = synthesized_nodes(language, root)
    assert {n.type for n in synth} >= SYNTHESIZED[language]  # the sample holds each of them
    starts = {n.start_byte for n in synth}
    for item in flat_items(run(language, text).structure):
        assert item.span.start_byte not in starts, item


def test_cpp_reports_nothing():
    text = [p[1] for p in PROGRAMS if p[0] == "cpp"][0]
    result = run("cpp", text)
    assert result.structure == [] and result.imports == []


@pytest.mark.parametrize("language, text", [("css", "a { color: red }\n"), ("html", "<p>x</p>\n")])
def test_languages_without_extraction(language, text):
    result = run(language, text)
    assert result.structure == [] and result.imports == []


@pytest.mark.parametrize("text, names", [
    ("const f = () => 1;", ["f"]),
    ("let f; f = () => 1;", ["f"]),
    ("a.b.c = () => 1;", ["c"]),
    ("x = { 'q': () => 1, k: () => 2 };", ["", "k"]),
    ("class A { #p = () => 1; }", ["A", "#p"]),
    ("export default () => 1;", [""]),
    ("go(() => 1);", [""]),
])
def test_arrow_function_names(text, names):
    assert [i.name for i in flat_items(run("javascript", text).structure)] == names


def test_rust_impl_is_named_after_its_type():
    text = "impl<T> fmt::Display for Wrapper<T> { fn fmt(&self) {} }\nimpl Plain {}\n"
    assert [(i.kind, i.name) for i in run("rust", text).structure] == [("Impl", "Wrapper"), ("Impl", "Plain")]


def test_rust_module_declaration_is_no_item():
    assert run("rust", "mod net;\npub mod io;\n").structure == []


@pytest.mark.parametrize("language, text", [p[:2] for p in PROGRAMS], ids=[p[0] for p in PROGRAMS])
def test_shared_tree_entry_gives_the_same(language, text):
    config = langpack.ProcessConfig(language=language)
    tree = langpack.get_parser(language).parse(text.encode())
    direct = run(language, text)
    for shared in (langpack._process_tree(tree, config), langpack._process_tree(tree, config, enter_all=True)):
        assert compact(shared.structure, text) == compact(direct.structure, text)
        assert [(i.source, i.is_wildcard) for i in shared.imports] == [
            (i.source, i.is_wildcard) for i in direct.imports]


PYTHON_COMPOUND = """\
if a:
    def f1(): pass
elif b:
    def f2(): pass
else:
    def f3(): pass
for x in y:
    def f4(): pass
else:
    import m5
while c:
    def f6(): pass
try:
    def f7(): pass
except E:
    def f8(): pass
except* G:
    def f9(): pass
else:
    def f10(): pass
finally:
    def f11(): pass
with ctx() as v:
    def f12(): pass
async def f13():
    async with c:
        async for i in j:
            import m14
match p:
    case 1:
        def f15(): pass
    case _:
        from m16 import x
"""


@pytest.mark.parametrize("language, text, names, imports", [
    ("python", PYTHON_COMPOUND, ["f%d" % i for i in range(1, 16) if i not in (5, 14)],
     ["import m5", "import m14", "from m16 import x"]),
    ("c", "#if A\nvoid a(void) {}\n#elif B\nvoid b(void) {}\n#else\nvoid c(void) {}\n#endif\n"
          "#ifdef D\nvoid d(void) {}\n#endif\nvoid e(void) { if (x) { } }\n", ["a", "b", "c", "d", "e"], []),
    ("csharp", "#if X\nclass A { void M() {} }\n#else\nclass B {}\n#endif\nnamespace N;\n"
               "class C {\n#region R\nvoid F() {}\n#endregion\n}\n", ["A", "M", "B", "C", "F"], []),
])
def test_definitions_in_every_container(language, text, names, imports):
    # The walk enters only the node types that can hold what it reports.
    tree = langpack.get_parser(language).parse(text.encode())
    assert not tree.root_node.has_error
    config = langpack.ProcessConfig(language=language)
    for result in (langpack._process_tree(tree, config), langpack._process_tree(tree, config, enter_all=True)):
        assert [i.name for i in flat_items(result.structure)] == names
        assert [i.source for i in result.imports] == imports


def test_shared_tree_of_another_language_is_an_error():
    tree = langpack.get_parser("python").parse(b"x = 1\n")
    with pytest.raises(ValueError, match="python"):
        langpack._process_tree(tree, langpack.ProcessConfig(language="go"))


def test_config_fields_and_defaults():
    config = langpack.ProcessConfig(language="rust")
    assert (config.language, config.structure, config.imports) == ("rust", True, True)
    assert repr(langpack.ProcessConfig(language="go", structure=False)) == \
        "ProcessConfig(language='go', structure=False, imports=True)"
    with pytest.raises(AttributeError):
        config.language = "go"


def test_config_rejects_unknown_language():
    with pytest.raises(ValueError, match="cobol"):
        langpack.ProcessConfig(language="cobol")
    with pytest.raises(TypeError):
        langpack.ProcessConfig(language=None)


def test_structure_and_imports_can_be_left_out():
    text = "import os\ndef f(): pass\n"
    only_imports = run("python", text, structure=False)
    assert only_imports.structure == [] and [i.source for i in only_imports.imports] == ["import os"]
    only_structure = run("python", text, imports=False)
    assert only_structure.imports == [] and [i.name for i in only_structure.structure] == ["f"]
    neither = run("python", text, structure=False, imports=False)
    assert neither.structure == [] and neither.imports == []


def test_text_must_be_str():
    config = langpack.ProcessConfig(language="python")
    with pytest.raises(TypeError):
        langpack.process(b"def f(): pass\n", config)
    with pytest.raises(UnicodeEncodeError):
        langpack.process("def f(): pass  # \ud800\n", config)


def test_offsets_are_utf8_bytes():
    text = "s = 'é€'\ndef f():\n    pass\n"
    [f] = run("python", text).structure
    assert f.span.start_byte == len("s = 'é€'\n".encode()) == 12
    assert f.span.end_byte == len(text.encode()) - 1
    assert (f.span.start_line, f.span.end_line) == (1, 2)
    [n] = run("python", "def café(): pass\n").structure
    assert n.name == "café" and n.span.end_byte == len("def café(): pass".encode())


def test_result_objects_keep_identity():
    result = run("python", "class A:\n    def f(self): pass\n")
    assert result.structure is result.structure
    item = result.structure[0]
    assert item.children is item.children and item.kind is item.kind
    assert "Class" in repr(item) and "'A'" in repr(item)
    assert repr(item.span).startswith("Span(start_byte=0,")
    with pytest.raises(AttributeError):
        item.name = "B"


def test_definitions_in_error_regions_are_found():
    text = "def broken(:\n    pass\n\nclass Fine:\n    def ok(self): pass\n"
    items = flat_items(run("python", text).structure)
    assert ("Class", "Fine") in [(i.kind, i.name) for i in items]
    assert ("Method", "ok") in [(i.kind, i.name) for i in items]


def test_deep_nesting_is_no_crash():
    depth = 5000
    text = "const f = " + "x => " * depth + "x;\n"
    result = run("javascript", text)
    item, seen = result.structure[0], 1
    while item.children:
        [item] = item.children
        seen += 1
    assert seen == depth
    del result, item  # freeing the nested objects must not exhaust the stack either
