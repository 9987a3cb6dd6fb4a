import gc

import pytest

import langpack

SNIPPETS = {
    "python": b"import os\n\nclass A(B):\n    def f(self, x=1):\n        return x\n",
    "javascript": b"import x from 'y';\nfunction f(a) { return a + 1; }\nconst g = () => 2;\n",
    "typescript": b"interface I { a: number }\nexport function f(x: string): void {}\n",
    "tsx": b"const C = (p: P) => <div className=\"a\">{p.x}</div>;\n",
    "go": b"package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println(1) }\n",
    "rust": b"use std::io;\nstruct S { a: i32 }\nimpl S { fn f(&self) -> i32 { self.a } }\n",
    "java": b"package p;\nclass A extends B { int f(int x) { return x; } }\n",
    "c": b"#include <stdio.h>\nint main(void) { printf(\"hi\"); return 0; }\n",
    "cpp": b"#include <vector>\nnamespace n { class A : public B { int f(); }; }\nint n::A::f() { return 1; }\n",
    "ruby": b"require 'set'\nclass A < B\n  def f(x)\n    x + 1\n  end\nend\n",
    "csharp": b"using System;\nclass A : B { public int F(int x) { return x; } }\n",
    "css": b".a > #b:hover { color: red; }\n@media (max-width: 10px) { p { margin: 0 } }\n",
    "html": b"<!doctype html><html><body><div id=\"a\" class=\"b c\">t</div></body></html>\n",
}


@pytest.mark.parametrize("name", sorted(SNIPPETS))
def test_every_grammar_parses_its_language(name):
    tree = langpack.get_parser(name).parse(SNIPPETS[name])
    root = tree.root_node
    assert not root.has_error
    assert root.start_byte == 0 and root.end_byte == len(SNIPPETS[name])
    assert root.named_child_count > 0


def test_unknown_language_is_a_clear_error():
    with pytest.raises(ValueError, match="cobol"):
        langpack.get_parser("cobol")


def _tree():
    src = "def f(a, b=2):\n    return g(a)  # é\n".encode()
    return src, langpack.get_parser("python").parse(src)


def test_node_fields():
    src, tree = _tree()
    root = tree.root_node
    assert root.type == "module" and root.is_named and root.parent is None
    fn = root.named_children[0]
    assert fn.type == "function_definition"
    assert fn.child_count == len(fn.children) and fn.named_child_count == len(fn.named_children)
    assert [c.type for c in fn.children][:2] == ["def", "identifier"]
    assert not fn.children[0].is_named
    name = fn.child_by_field_name("name")
    assert name.text == b"f" and name.start_point == (0, 4) and name.end_point == (0, 5)
    assert fn.child_by_field_name("no_such_field") is None
    params = fn.child_by_field_name("parameters")
    assert params.prev_named_sibling == name
    assert name.prev_named_sibling is None
    body = fn.child_by_field_name("body")
    assert body.start_point[0] == 1 and body.end_point[0] == 1
    comment_start = src.index(b"#")
    c = root.descendant_for_byte_range(comment_start, comment_start + 1)
    assert c.type == "comment" and c.text == "# é".encode()
    assert c.parent.type in ("block", "function_definition")


def test_navigation_identity_and_equality():
    _, tree = _tree()
    root = tree.root_node
    fn = root.named_children[0]
    again = root.named_children[0]
    assert fn == again and fn is not again and hash(fn) == hash(again)
    assert fn.id == again.id and fn.id != root.id
    assert fn.parent == root
    name = fn.child_by_field_name("name")
    assert name.parent == fn and name != fn
    _, other = _tree()
    assert other.root_node != root


def test_error_and_missing_flags():
    tree = langpack.get_parser("python").parse(b"def f(:\n")
    assert tree.root_node.has_error
    tree = langpack.get_parser("javascript").parse(b"let x = (1 + 2;\n")
    found = []

    def walk(n):
        if n.is_missing:
            found.append(n)
        for c in n.children:
            walk(c)
    walk(tree.root_node)
    assert tree.root_node.has_error and found


def test_node_outlives_its_tree():
    src = b"class A:\n    x = 1\n"
    node = langpack.get_parser("python").parse(src).root_node.named_children[0]
    gc.collect()
    assert node.type == "class_definition"
    assert node.text == src.rstrip(b"\n")
    assert node.parent.type == "module"


def test_parse_takes_bytes_only():
    with pytest.raises(TypeError):
        langpack.get_parser("python").parse("text")



def test_a_parse_past_its_budget_raises_and_the_parser_goes_on():
    # Thousands of open tags: the scanner restores a state that grows with them.
    parser = langpack.get_parser("html")
    with pytest.raises(RuntimeError, match=r"^parse budget exceeded: html source of 200000 bytes$"):
        parser.parse(b"<div>" * 40000)
    tree = parser.parse(SNIPPETS["html"])
    assert not tree.root_node.has_error
    assert tree.root_node.end_byte == len(SNIPPETS["html"])
