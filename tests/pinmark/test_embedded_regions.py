import random
import re

import pytest

from pinmark import _classify_region, _embedded_regions, _string_content

HOST_TAG = re.compile(r"<[a-zA-Z][\w-]*(?:\s[^<>]{0,400})?>", re.S)
HOST_JS = re.compile(r"=>|\b(?:function|const|let|return|document\.|console\.|getElementById|querySelector"
                     r"|addEventListener|classList)\b")
HOST_CSS = re.compile(r"[.#:\[]?[\w-][^{};]*\{[^{}]*:[^{}]*;")


def host_classify(text):
    h, j = HOST_TAG.search(text), HOST_JS.search(text)
    if h and (not j or h.start() <= j.start()):
        return "html"
    if j:
        return "js"
    return "css" if HOST_CSS.search(text) else None


@pytest.mark.parametrize("text,want", [
    ('rb"abc"', '   abc '),
    ('"""x""" \n', '   x    \n'),
    ('"abc', ' abc'),
    ('""', '  '),
    ('abc', 'abc'),
    ("'''a'''", "   a   "),
    ("f'{x}'", "  {x} "),
    ('"""', '   '),
    ('"é"', ' é '),
    ('"a\\"b"', ' a\\"b '),          # escapes are kept
    ('"a" + x', ' a" + x'),          # only a closing quote at the very end is blanked
])
def test_string_content(text, want):
    got = _string_content(text)
    assert got == want
    assert len(got) == len(text)


@pytest.mark.parametrize("text,want", [
    ("<div>hi</div> const x = 1", "html"),
    ("const x = 1; el.innerHTML = '<div>'", "js"),
    ("a => b; .x { color: red; }", "js"),
    ("</div> .x { color: red; }", "css"),
    ("<!-- c --> <!doctype html>", None),
    ("</div> let", "js"),
    ("documentation and constant values", None),
    ("document.body", "js"),
    ("documents.body", None),
    ("<br />", "html"),
    ("<br/>", None),
    ("<x-el data-a='1'>", "html"),
    ("<div " + "a" * 400 + ">", "html"),
    ("<div " + "a" * 401 + ">", None),
    ("<div\n>", "html"),
    (".x { color: red; }", "css"),
    ("plain words", None),
    ("", None),
    ("return", "js"),
    ("Const x", None),
])
def test_classify_region(text, want):
    assert _classify_region(text) == want


def test_random_texts_classify_as_the_host_patterns_do():
    rng = random.Random(7)
    pieces = ["<", ">", "</", "a", "Zq", "-", "_", "é", "ж", "٣", "€", " ", "\n", "\u3000", "\x1c", "/", "!",
              "x" * 398, "x" * 399, "=", "'", "const", "let ", "=>", "document.", "document", ".x", "{", "}",
              ":", ";", "returns"]
    for _ in range(20000):
        text = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 10)))
        assert _classify_region(text) == host_classify(text), repr(text)


def test_a_long_tag_name_run_does_not_give_up():
    # Far past a backtracking engine's step limit.
    assert _classify_region("<" + "a" * 12_000_000) is None
    assert _classify_region("<" + "a" * 12_000_000 + ">") == "html"


def test_no_literal_or_only_short_ones():
    assert _embedded_regions("") == []
    assert _embedded_regions("x = 1\ny = '<div>'\n") == []


def test_the_size_bound_counts_utf8_bytes():
    body = "<b>" + "x" * 25          # with "é" and the quotes: 32 bytes
    assert _embedded_regions(f's = "{body}é"\n') == []          # 32 bytes: skipped
    src = f's = "{body}éx"\n'                                   # 33 bytes: examined
    assert _embedded_regions(src) == [("html", f" {body}éx ", 0)]


def test_triple_quoted_markup_on_line_10(same):
    src = "\n" * 9 + 'PAGE = """<div id="x">\n  <p>hello</p>\n</div>"""\n'
    same(_embedded_regions(src),
         [("html", '   <div id="x">\n  <p>hello</p>\n</div>   ', 9)])


def test_kinds_and_pre_order(same):
    src = (
        'def f():\n'
        '    """<section>the docs of this function</section>"""\n'
        '    js = "const el = document.getElementById(\'a\');"\n'
        "    css = '.card { color: red; margin: 0; }'\n"
        "    words = 'nothing web about this string at all'\n"
    )
    same(_embedded_regions(src), [
        ("html", "   <section>the docs of this function</section>   ", 1),
        ("js", " const el = document.getElementById('a'); ", 2),
        ("css", " .card { color: red; margin: 0; } ", 3),
    ])


def test_an_f_string_and_the_literal_in_its_field():
    inner = "'<span class=\"x\">a long enough inner</span>'"
    src = 'x = f"<div id=\'outer\'>{' + inner + '}</div>"\n'
    regions = _embedded_regions(src)
    assert [(k, line) for k, _, line in regions] == [("html", 0), ("html", 0)]
    assert regions[0][1] == "  <div id='outer'>{" + inner + "}</div> "
    assert regions[1][1] == " " + inner[1:-1] + " "


def test_adjacent_literals_are_examined_apart():
    src = 'x = ("<div class=\'a\'>the very first piece" "</div> and the second piece")\n'
    assert _embedded_regions(src) == [("html", " <div class='a'>the very first piece ", 0)]


def test_prefixed_and_byte_literals():
    src = 'a = rb"<p class=\'k\'>raw bytes markup</p>"\nb = u"x => y and some more padding here"\n'
    assert _embedded_regions(src) == [
        ("html", "   <p class='k'>raw bytes markup</p> ", 0),
        ("js", "  x => y and some more padding here ", 1),
    ]


def test_text_that_is_not_python_still_parses():
    # Recovery may or may not form string nodes; the call must simply work.
    assert isinstance(_embedded_regions("body { color: red; }\n<div>'x'</div>"), list)


def test_a_deeply_nested_file_does_not_exhaust_the_stack():
    src = "x = " + "[" * 50_000 + '"<div>deep inside the nesting here</div>"' + "]" * 50_000 + "\n"
    assert _embedded_regions(src) == [("html", " <div>deep inside the nesting here</div> ", 0)]


def test_large_literals_stay_linear():
    font = "QUJD" * 250_000                       # a 1 MB base64 literal
    src = f'FONT = "{font}"\nCSS = """.a {{ color: red; margin: 0; }}"""\n'
    assert _embedded_regions(src) == [("css", "   .a { color: red; margin: 0; }   ", 1)]
    # An unclosed triple quote: the grammar closes the literal at once and
    # reads the rest as code.
    assert _embedded_regions('S = """' + "<div>" * 50_000) == []
    # Many literals.
    src = "".join(f'R{i} = "<li id=\'item-{i}\'>an item of the list</li>"\n' for i in range(20_000))
    regions = _embedded_regions(src)
    assert len(regions) == 20_000
    assert regions[-1] == ("html", " <li id='item-19999'>an item of the list</li> ", 19_999)
