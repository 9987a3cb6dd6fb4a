import pytest

import terrain2


@pytest.fixture
def flow(root):
    """flow(lang, src): the flow statement records of src (str or bytes)."""
    return lambda lang, src: terrain2.find_flow_statements(root(lang, src))


def rec(src, at, text):
    b = src.encode()
    start = b.index(at.encode())
    return {"start_byte": start, "line": b[:start].count(b"\n") + 1, "text": text}


@pytest.fixture
def check(flow):
    """check(lang, src, expected): the flow records of src are the (at, text) pairs, key order included."""
    def run(lang, src, expected):
        got = flow(lang, src)
        want = [rec(src, at, text) for at, text in expected]
        assert [list(r.items()) for r in got] == [list(r.items()) for r in want]
    return run


@pytest.mark.parametrize("lang,src,expected", [
    ("python", "def f():\n    return foo(\n        a,\n        b)\n", [("return", "return foo( a, b)")]),
    ("python", "if (a and\n    b):\n    pass\n", [("if", "if (a and")]),
    ("c", "void m() { if (x) {\n y();\n}\n}", [("if", "if (x)")]),
    ("c", "void m() { for (;;) {{\n}} }", [("for", "for (;;)")]),
    ("python", "with open(p) as f:\n    pass\n", [("with", "with open(p) as f:")]),
    ("python", "if a:\n    pass\nelse:\n    pass\n", [("if", "if a:"), ("else", "else:")]),
    ("python", "for a in b:\n    pass\nelse:\n    raise E\n", [("for", "for a in b:"), ("else", "else:"), ("raise", "raise E")]),
    ("python", "x = a if c else b\n", []),  # a conditional expression's else is no branch
    ("javascript", "if (a) {\n} else if (b) {\n} else {\n  throw e;\n}",
     [("if", "if (a)"), ("else if", "else if (b)"), ("if (b)", "if (b)"), ("else {", "else"), ("throw", "throw e;")]),
    ("go", "package p\nfunc f() {\n\tif a {\n\t} else if b {\n\t} else {\n\t\tpanic(1)\n\t}\n}",
     [("if a", "if a"), ("else if", "else if b"), ("if b", "if b"), ("else {", "else")]),
    ("java", "class A { void f() {\n if (a) {\n g();\n } else {\n throw e;\n }\n} }",
     [("if", "if (a)"), ("else", "else"), ("throw", "throw e;")]),
    ("csharp", "class A { void F() {\n if (a) {\n }\n else\n {\n return;\n }\n} }",
     [("if", "if (a)"), ("else", "else"), ("return", "return;")]),
    ("ruby", "if a\n  b\nelse\n  return c\nend\n", [("if", "if a"), ("else", "else"), ("return", "return c")]),
    ("rust", "fn f() {\n if a {\n } else {\n return;\n }\n}",
     [("if", "if a"), ("else", "else"), ("return", "return")]),
    ("c", "void m() { if (x) y(); else return; }", [("if", "if (x) y(); else return;"), ("else", "else return;"),
                                                   ("return", "return;")]),
    ("python", "try:\n    x\nexcept IOError as e:\n    raise\nfinally:\n    y\n",
     [("try", "try:"), ("except", "except IOError as e:"), ("raise", "raise"), ("finally", "finally:")]),
    ("python", "def g():\n    return (yield 1)\n", [("return", "return (yield 1)"), ("yield", "yield 1")]),
    ("python", "for x in y:\n    if x:\n        continue\n    break\n",
     [("for", "for x in y:"), ("if", "if x:"), ("continue", "continue"), ("break", "break")]),
    ("ruby", "return x if y", [("return", "return x if y"), ("return", "return x")]),
    ("javascript", "if (a)\n{\n}\nthrow new Error('x');", [("if", "if (a)"), ("throw", "throw new Error('x');")]),
    ("go", "package p\nfunc f() {\n\tswitch x {\n\tcase 1:\n\t\treturn\n\t}\n}",
     [("switch", "switch x"), ("case", "case 1:"), ("return", "return")]),
    ("python", "", []),
])
def test_flow_records(lang, src, expected, check):
    check(lang, src, expected)


def test_text_cap(flow):
    for n, want in [(94, "return " + "x" * 93 + "..."), (93, "return " + "x" * 93)]:
        src = "def f():\n    return " + "x" * n + "\n"
        [r] = flow("python", src)
        assert r["text"] == want
    # Characters, not bytes.
    src = "def f():\n    return '" + "é" * 91 + "'\n"
    [r] = flow("python", src)
    assert len(r["text"]) == 100 and not r["text"].endswith("...")


def test_header_first_line_ends_at_any_line_boundary(check):
    # U+2028 and form feed end a line for the header rule; a full statement
    # keeps its whole text with every white-space run folded.
    src = "if a or \u2028b:\n    return 1\x0c+ 2\n"
    check("python", src, [("if", "if a or"), ("return", "return 1 + 2")])


def test_anonymous_tokens_are_not_recorded(flow):
    # The "return" keyword token has the same type name as the statement in Ruby.
    assert [r["text"] for r in flow("ruby", "def m\n  return\nend")] == ["return"]


def test_invalid_utf8(flow):
    [r] = flow("python", b"def f():\n    return '\xff'\n")
    assert r["text"] == "return '\ufffd'"
