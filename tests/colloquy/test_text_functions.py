import re
from html.parser import HTMLParser

import pytest

import colloquy as c

# Call-argument binding.


@pytest.mark.parametrize("language, text, params, pairs", [
    ("python", "a, b", ["x", "y"], [("x", "a"), ("y", "b")]),
    ("python", "a, b, c", ["self", "x", "y"], [("x", "a"), ("y", "b"), ("#2", "c")]),
    ("python", "a, y=f(1, 2)", ["x", "y"], [("x", "a"), ("y", "f(1, 2)")]),
    ("python", "*args, b", ["x", "y"], [("*", "*args"), ("x", "b")]),
    ("python", "**opts", ["x"], [("*", "**opts")]),
    ("python", "a == b", ["x"], [("x", "a == b")]),
    ("python", "key = lambda r: r.id", ["items", "key"], [("key", "lambda r: r.id")]),
    ("csharp", "a, name: value", ["x", "name"], [("x", "a"), ("name", "value")]),
    ("csharp", "name: value, b", ["x", "name"], [("name", "value"), ("x", "b")]),
    ("csharp", "global::X", ["x"], [("x", "global::X")]),
    ("ruby", "opts: {a: 1}", ["opts"], [("opts", "{a: 1}")]),
    (None, "x=1", ["x"], [("x", "1")]),
    ("python", "a,, b", ["x", "y"], [("x", "a"), ("y", "b")]),
    ("python", "", ["x", "y"], []),
    ("c", "n = 5", ["a"], [("n", "5")]),
    ("java", "n = 5", ["a"], [("n", "5")]),
    ("javascript", "x => x.id", ["f"], [("f", "x => x.id")]),
    ("javascript", "(a, b) => a + b, cb", ["f", "g"], [("f", "(a, b) => a + b"), ("g", "cb")]),
    ("python", "a", ["cls=None", "x"], [("x", "a")]),
    ("python", "a", ["self: T", "x"], [("self: T", "a")]),
    ("python", "a, b", [" self = 1 ", "x"], [("x", "a"), ("#1", "b")]),
    ("python", "opts={\n  'a': 1,\n  'b': 2,\n}", ["opts"], [("opts", "{\n  'a': 1,\n  'b': 2,\n}")]),
    ("python", "é=1, ñ", ["x"], [("x", "é=1"), ("#1", "ñ")]),
    ("python", "aé=1", ["x"], [("aé", "1")]),
])
def test_bind_args(language, text, params, pairs):
    assert list(c._bind_args(text, params, language)) == pairs


def test_bind_args_is_lazy_and_leaves_params_alone():
    params = ["x"]
    pairs = c._bind_args("a, b", params, "python")
    params.append("y")
    assert next(pairs) == ("x", "a")
    assert next(pairs) == ("y", "b")
    with pytest.raises(StopIteration):
        next(pairs)
    assert params == ["x", "y"]
    assert iter(pairs) is pairs


def test_kwarg_patterns():
    assert c._KWARG_RE.pattern == r"^([A-Za-z_]\w*)\s*=(?!=)\s*(.*)$"
    assert c._KWARG_RE_COLON.pattern == r"^([A-Za-z_]\w*)\s*:(?!:)\s*(.*)$"
    assert c._KWARG_RE.flags & re.DOTALL and c._KWARG_RE_COLON.flags & re.DOTALL
    assert c._KWARG_RES == {"=": c._KWARG_RE, ":": c._KWARG_RE_COLON}
    assert c._KWARG_RES["="] is c._KWARG_RE


# Markdown to HTML.

def converted(text):
    """The converter's own render of text, raw HTML off, as md_to_html runs it (the oracle)."""
    import markdown
    md = markdown.Markdown(extensions=["extra"])
    md.preprocessors.deregister("html_block")
    md.inlinePatterns.deregister("html")
    return md.convert(text)


@pytest.mark.parametrize("md, prepared", [
    ("**Surfaces**\n| a | b |\n|---|---|\n| 1 | 2 |", "**Surfaces**\n\n| a | b |\n|---|---|\n| 1 | 2 |"),
    ("Steps:\n1. first\n2. second", "Steps:\n\n1. first\n2. second"),
    ("Intro\n- a\n- b", "Intro\n\n- a\n- b"),
    ("Intro\n> quoted", "Intro\n\n> quoted"),
    ("Intro\n\n- a", "Intro\n\n- a"),
    ("- a\n1. b", "- a\n1. b"),
    ("Text\n```\n- a\n```\n- b", "Text\n```\n- a\n```\n\n- b"),
    ("Text\n~~~\n- a\n```\n- b", "Text\n~~~\n- a\n```\n\n- b"),
    ("**bold**\n**more**", "**bold**\n**more**"),
    ("Total\n1.5 million", "Total\n1.5 million"),
    ("Title\n#tag", "Title\n#tag"),
    ("Title\n  ## Sub\r\nNext", "Title\n\n  ## Sub\r\nNext"),
    ("- a", "- a"),
])
def test_md_to_html_opens_blocks_after_a_line_of_text(md, prepared):
    assert c.md_to_html(md) == converted(prepared)


@pytest.mark.parametrize("md, block", [
    ("**Surfaces**\n| a | b |\n|---|---|\n| 1 | 2 |", "<table>"),
    ("Steps:\n1. first\n2. second", "<ol>"),
    ("Intro\n- a\n- b", "<ul>"),
])
def test_a_block_under_a_line_of_text_renders_as_a_block(md, block):
    assert block not in converted(md)
    assert block in c.md_to_html(md)


def test_fenced_code_stays_literal():
    html = c.md_to_html("Text\n```\n- a\n| b |\n```\n- b")
    assert "<pre><code>- a\n| b |\n</code></pre>" in html


@pytest.mark.parametrize("empty", ["", None])
def test_md_to_html_of_nothing(empty):
    assert c.md_to_html(empty) == ""


def test_md_to_html_keeps_inline_code_and_links():
    html = c.md_to_html("Use `a < b` and [docs](docs/x.md) or [site](https://e.com/?a=1&b=2).")
    assert "<code>a &lt; b</code>" in html
    assert '<a href="docs/x.md">docs</a>' in html
    assert '<a href="https://e.com/?a=1&amp;b=2">site</a>' in html


class Elements(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))

    handle_startendtag = handle_starttag


def elements(html):
    p = Elements()
    p.feed(html)
    p.close()
    return p.tags


def unsafe(tags):
    bad = []
    for tag, attrs in tags:
        if tag == "script":
            bad.append(tag)
        for name, value in attrs.items():
            if name.startswith("on"):
                bad.append(name)
            if name in ("href", "src") and value and re.sub(r"[\x00-\x20]", "", value).lower().startswith(
                    ("javascript:", "data:", "vbscript:")):
                bad.append(value)
    return bad


@pytest.mark.parametrize("md", [
    "<script>alert(1)</script>",
    "x <img src=x onerror=alert(1)> y",
    '# Head {: onclick="alert(1)" }',
    "[x](javascript:alert(1))",
    "[y](jav&#x61;script:alert(1))",
    "[y](jav&#97script:alert(1))",
    "[z](JaVaScRiPt:alert(1))",
    "![i](javascript:alert(1))",
    '[w](<javascript:alert(1)>)',
    '[v](javascript&colon;alert(1))',
    '[t](java&#x09;script:alert(1))',
    '# T {: href="javascript:alert(1)" }',
    "<div onmouseover='alert(1)'>x</div>",
    '[d](data:text/html;base64,PHNjcmlwdD4=)',
])
def test_rendered_markdown_carries_no_script(md):
    tags = elements(c.md_to_html(md))
    assert unsafe(tags) == []


def test_safe_content_still_renders():
    md = ("| a | b |\n|---|---|\n| 1 | 2 |\n\n```py\nx = '<b>'\n```\n\nSee `code`, [rel](a/b.md), "
          "[web](https://e.com), [mail](mailto:a@b.c) and [frag](#top).")
    html = c.md_to_html(md)
    tags = [t for t, _ in elements(html)]
    assert "table" in tags and "pre" in tags and "code" in tags
    hrefs = [a.get("href") for t, a in elements(html) if t == "a"]
    assert hrefs == ["a/b.md", "https://e.com", "mailto:a@b.c", "#top"]
    assert "x = &#x27;&lt;b&gt;&#x27;" in html or "x = '&lt;b&gt;'" in html


# Link defusing.

@pytest.mark.parametrize("html, out", [
    ('<a class="x" href="HTTPS://e.com/a?b=1&c=\'d\'" title="t">go <code>x</code></a>',
     '<a href="HTTPS://e.com/a?b=1&amp;c=&#x27;d&#x27;" target="_blank" rel="noopener noreferrer">'
     'go <code>x</code></a>'),
    ('<a href="http://e.com">e</a>', '<a href="http://e.com" target="_blank" rel="noopener noreferrer">e</a>'),
    ('<a href="#top">top</a>', "top"),
    ('<a href="mailto:a@b.c">mail</a>', "mail"),
    ('<a href="javascript:alert(1)">x</a>', "x"),
    ('<a href="src/app.py">app</a>', "app"),
    ("<a href='https://e.com'>single</a>", "<a href='https://e.com'>single</a>"),
    ("<a name=\"n\">no href</a>", "<a name=\"n\">no href</a>"),
    ('<abbr title="x" href="https://e.com">HTML</abbr>', '<abbr title="x" href="https://e.com">HTML</abbr>'),
    ('<a href="a.md">one</a> and <A HREF="https://e.com">two</A>',
     'one and <a href="https://e.com" target="_blank" rel="noopener noreferrer">two</a>'),
    ('<a href="x">a\nb</a> c</a>', "a\nb c</a>"),
    ('<a href="https://e.com/?q=&amp;">amp</a>',
     '<a href="https://e.com/?q=&amp;amp;" target="_blank" rel="noopener noreferrer">amp</a>'),
])
def test_defuse_anchors(html, out):
    assert c._defuse_anchors(html) == out


def test_anchor_pattern():
    assert c._ANCHOR_RE.pattern == '<a\\b[^>]*?\\bhref="([^"]*)"[^>]*>(.*?)</a>'
    assert c._ANCHOR_RE.flags & re.IGNORECASE and c._ANCHOR_RE.flags & re.DOTALL
    assert c._MD_BLOCK_START.pattern == r"^[ \t]*(?:\||[-*+][ \t]|\d+[.)][ \t]|#{1,6}[ \t]|>)"
    assert c._MD_FENCE.pattern == r"^[ \t]*(?:```|~~~)"


# Regex repair.

@pytest.mark.parametrize("pat, out", [
    (".pipe(", r".pipe\("),
    (".pop(.*Proxy-Authorization", r".pop\(.*Proxy-Authorization"),
    ("a)b", r"a\)b"),
    ("(a))", r"(a)\)"),
    ("((a)", r"\((a)"),
    (")(", r"\)\("),
    ("[abc", r"\[abc"),
    ("[(]", "[(]"),
    (r"\( and \[", r"\( and \["),
    (r"[\](", r"\[\]("),
    ("a[(b", r"a\[(b"),
    ("(?:ab)+x", "(?:ab)+x"),
    ("", ""),
    ("é(ü", "é\\(ü"),
    ("a\\", "a\\"),
])
def test_repair_unbalanced(pat, out):
    assert c._repair_unbalanced(pat) == out
