import pytest

import terrain2

SHEET = ".card { color: red; margin: 0; }\n"


@pytest.fixture
def embedded(root):
    """embedded(src): the style sheets found in the literals of src (Python, str or bytes)."""
    return lambda src: terrain2.find_embedded_css(root("python", src), src)


def literal_of(nbytes, body=SHEET, prefix="", quote='"'):
    """A one-line literal of exactly `nbytes` bytes, delimiters included."""
    pad = nbytes - len(prefix.encode()) - 2 * len(quote) - len(body.replace("\n", "\\n").encode())
    assert pad >= 0
    return prefix + quote + body.replace("\n", "\\n") + " " * pad + quote


@pytest.mark.parametrize("nbytes,found", [(150, False), (151, True)])
def test_size_threshold_counts_bytes(nbytes, found, embedded):
    lit = literal_of(nbytes)
    assert len(lit.encode()) == nbytes
    assert bool(embedded("X = " + lit + "\n")) is found


def test_size_threshold_multibyte(embedded):
    # 100 characters, but more than 150 bytes.
    body = ".a { content: '" + "é" * 70 + "'; }"
    lit = '"' + body + '"'
    assert len(lit) <= 100 < 150 < len(lit.encode())
    [(text, base)] = embedded("X = " + lit)
    assert text == " " + body + " " and base == 0


def test_whole_stylesheet_literal(embedded):
    src = "\n" * 10 + 'CSS = """\n' + SHEET + ".x {\n  padding: 1px;\n}\n" + "/*" + " " * 120 + '*/"""\n'
    [(text, base)] = embedded(src)
    assert base == 10
    assert text.startswith("   \n.card") and text.endswith("*/   ")
    lit_start = src.index('"""')
    assert len(text) == len(src[lit_start:src.rindex('"""') + 3])
    rules = terrain2._extract_css_rules(text, base)
    assert rules == [
        {"selector": ".card", "line": 12, "end_line": 12,
         "declarations": [{"property": "color", "value": "red", "line": 12},
                          {"property": "margin", "value": "0", "line": 12}]},
        {"selector": ".x", "line": 13, "end_line": 15,
         "declarations": [{"property": "padding", "value": "1px", "line": 14}]},
    ]
    assert [list(r) for r in rules] == [["selector", "line", "end_line", "declarations"]] * 2
    assert list(rules[0]["declarations"][0]) == ["property", "value", "line"]


def test_worked_example_of_the_lines(embedded):
    pad = " " * 150
    src = "\n" * 9 + 'PAGE = """<html>' + pad + "\n<style>\n.a { color: red; }\n</style>\"\"\"\n"
    [(css, base)] = embedded(src)
    assert (css, base) == ("\n.a { color: red; }\n", 10)
    assert terrain2._extract_css_rules(css, base) == [
        {"selector": ".a", "line": 12, "end_line": 12,
         "declarations": [{"property": "color", "value": "red", "line": 12}]}]


def test_style_blocks(embedded):
    html = ('"""<html><head>\n<style media="x">\n.a { b: c; }\n</style>\n<style></style>\n</head>\n'
            "<body>.outside { color: red; }</body></html>" + " " * 40 + '"""')
    src = "x = 1\nPAGE = " + html + "\n"
    assert embedded(src) == [("\n.a { b: c; }\n", 2), ("", 5)]
    assert terrain2._extract_css_rules("", 5) == []


def test_upper_case_style_is_judged_whole(embedded):
    body = "<STYLE>\n" + SHEET + "</STYLE>" + " " * 120
    [(text, base)] = embedded('X = """' + body + '"""')
    assert text == "   " + body + "   " and base == 0
    # Not CSS-shaped either: nothing.
    assert embedded('X = """<STYLE></STYLE>' + " " * 150 + '"""') == []


@pytest.mark.parametrize("extra,found", [
    ("a && b", False),
    ("x === y", False),
    ("document.body", False),
    ("const el = 1", False),
    ("/* a => b */", True),
    ("/* document.x */", True),
])
def test_script_markers(extra, found, embedded):
    lit = '"""' + SHEET + extra + " " * 150 + '"""'
    assert bool(embedded("X = " + lit)) is found


def test_script_that_looks_like_a_rule(embedded):
    js = "if (ok) { const total = a; run: x; }" + " " * 150
    assert embedded('X = """' + js + '"""') == []


def test_prefix_letters_are_blanked(embedded):
    for prefix in ("r", "b", "rb", "f", "Rb"):
        lit = literal_of(160, prefix=prefix, quote="'")
        [(text, _)] = embedded("X = " + lit)
        assert text.startswith(" " * (len(prefix) + 1) + ".card"), prefix


def test_nested_literals_in_pre_order(embedded):
    inner = '"' + SHEET.strip() + " " * 150 + '"'
    outer = 'f"""{' + inner + '}' + " " * 10 + '"""'
    src = "X = " + outer + "\n"
    pairs = embedded(src)
    assert len(pairs) == 2
    assert pairs[0][0].startswith("    {") and pairs[1][0] == " " + SHEET.strip() + " " * 150 + " "


def test_invalid_utf8_in_literal(embedded):
    data = b'X = """' + SHEET.encode() + b"/* \xff */" + b" " * 150 + b'"""'
    [(text, _)] = embedded(data)
    assert "\ufffd" in text


# Rules of one stylesheet.

def test_rule_lines_with_base_line():
    css = ".a {\n  color: red;\n}\n"
    assert terrain2._extract_css_rules(css, 10) == [
        {"selector": ".a", "line": 11, "end_line": 13,
         "declarations": [{"property": "color", "value": "red", "line": 12}]}]


@pytest.mark.parametrize("css,selector", [
    ("/* c */ __NAME__ .card { a: b; }", ".card"),
    (".a,\n  .b /* gone */ > p { a: b; }", ".a, .b > p"),
    ("__NAME__.card { a: b; }", "__NAME__.card"),
    (".card __NAME__ p { a: b; }", ".card __NAME__ p"),
])
def test_selector_text(css, selector):
    [r] = terrain2._extract_css_rules(css, 0)
    assert r["selector"] == selector


@pytest.mark.parametrize("decl,prop,value", [
    ("color : red ;", "color", "red"),
    ("background: url(a:b);", "background", "url(a:b)"),
    ("color:;", "color", ""),
    ("width: 1px !important;", "width", "1px !important"),
    ("margin:\n   0\n   auto;", "margin", "0 auto"),
])
def test_declarations(decl, prop, value):
    [r] = terrain2._extract_css_rules(".a { " + decl + " }", 0)
    assert r["declarations"] == [{"property": prop, "value": value, "line": 1}]


def test_caps_without_marks():
    long_value = "v" * 150
    sel = ".s" + "x" * 119
    assert len(sel) == 121
    [r] = terrain2._extract_css_rules(sel + " { a: " + long_value + "; }", 0)
    assert r["selector"] == sel[:120]
    assert r["declarations"][0]["value"] == "v" * 100


def test_nested_and_at_rules():
    css = ("@media (max-width: 10px) {\n  .m { a: b; }\n}\n"
           ".o {\n  e: f;\n  .n { c: d; }\n}\n"
           "@font-face { font-family: x; }\n"
           "{ g: h; .inner { i: j; } }\n")
    assert terrain2._extract_css_rules(css, 0) == [
        {"selector": ".m", "line": 2, "end_line": 2, "declarations": [{"property": "a", "value": "b", "line": 2}]},
        {"selector": ".o", "line": 4, "end_line": 7, "declarations": [{"property": "e", "value": "f", "line": 5}]},
        {"selector": ".n", "line": 6, "end_line": 6, "declarations": [{"property": "c", "value": "d", "line": 6}]},
        {"selector": ".inner", "line": 9, "end_line": 9,
         "declarations": [{"property": "i", "value": "j", "line": 9}]},
    ]


def test_broken_declarations_are_skipped():
    # The grammar's recovery keeps the rule set; what it cannot read as a
    # declaration is left out.
    assert terrain2._extract_css_rules(".a { b: c; color red; }", 0) == [
        {"selector": ".a", "line": 1, "end_line": 1, "declarations": [{"property": "b", "value": "c", "line": 1}]}]


def test_argument_types():
    with pytest.raises(TypeError):
        terrain2._extract_css_rules(b".a { b: c; }", 0)
    with pytest.raises(TypeError):
        terrain2._extract_css_rules(".a { b: c; }", "0")
    with pytest.raises(UnicodeEncodeError):
        terrain2._extract_css_rules(".a { b: \ud800; }", 0)
