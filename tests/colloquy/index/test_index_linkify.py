import pytest

import colloquy

RUN = "src/w.py::Widget#Class.run#Method"
NAV = '<code class="nav-ref" data-nav-id="{}">{}</code>'


def item(kind, qualified, children=()):
    return {"type": kind, "name": qualified.rsplit(".", 1)[-1].split("#")[0], "qualified_name": qualified,
            "start_line": 1, "end_line": 2, "children": list(children)}


@pytest.fixture(scope="module")
def ix():
    """Widget.run and Gadget.run share the label run; w.py names one module."""
    def owner(name):
        return item("Class", f"{name}#Class", [item("Method", f"{name}#Class.run#Method")])
    return colloquy.CodeIndex({"files": [{"path": "src/w.py", "structure": [owner("Widget")]},
                                         {"path": "src/g.py", "structure": [owner("Gadget")]}],
                               "edges": []})


def test_a_rendered_markdown_answer(ix):
    html = colloquy.md_to_html("Look at `Widget.run()` in `src/w.py`, not `run`.\n\n"
                               "```python\nWidget.run()\n```\n\nSee [`w.py`](src/w.py).\n")
    assert ix.linkify(html) == (
        "<p>Look at " + NAV.format(RUN, "Widget.run()") + " in " + NAV.format("src/w.py::&lt;module&gt;", "src/w.py")
        + ", not <code>run</code>.</p>\n"
        '<pre><code class="language-python">Widget.run()\n</code></pre>\n'
        "<p>See " + NAV.format("src/w.py::&lt;module&gt;", "w.py") + ".</p>")


@pytest.mark.parametrize("html", [
    "<p>no spans at all</p>",
    '<p>a <a href="https://example.com">site</a> and <a href="src/w.py">file</a></p>',
])
def test_html_without_spans_comes_back_defused(ix, html):
    assert ix.linkify(html) == colloquy._defuse_anchors(html)


@pytest.mark.parametrize("span, target", [
    ("Widget.run()", RUN),
    ("Widget.run(self, x)", RUN),
    ("Widget::run", RUN),
    (RUN, RUN),
    ("  Widget.run  ", RUN),
    ("\u3000Widget.run\t", RUN),
    ("src", "dir::src"),
    ("run", None),
    ("Widget.run (x)", None),
    ("(x)", None),
    ("()", None),
    ("   ", None),
    ("nosuch", None),
    ("Widget.run()x", None),
])
def test_span_lookup(ix, span, target):
    html = f"<p><code>{span}</code></p>"
    want = html if target is None else "<p>" + NAV.format(target, span) + "</p>"
    assert ix.linkify(html) == want


@pytest.mark.parametrize("html", [
    '<code class="x">Widget.run</code>',
    "<code>Widget.run\n</code>",
    "<code><b>Widget.run</b></code>",
    "<code></code>",
    "<code>Widget.run",
])
def test_spans_the_pattern_does_not_take_are_unchanged(ix, html):
    assert ix.linkify(html) == html


def test_every_span_is_rewritten_left_to_right(ix):
    html = "<code>run</code><code>Widget.run</code> <code><code>Gadget.run</code>"
    assert ix.linkify(html) == ("<code>run</code>" + NAV.format(RUN, "Widget.run") + " <code>"
                                + NAV.format("src/g.py::Gadget#Class.run#Method", "Gadget.run"))


def test_the_id_is_escaped_in_the_attribute():
    path = "it's \"a\" & b.py"
    ix = colloquy.CodeIndex({"files": [{"path": path, "structure": []}], "edges": []})
    assert ix.linkify(f"<code>{path}</code>") == NAV.format(
        "it&#x27;s &quot;a&quot; &amp; b.py::&lt;module&gt;", path)


def test_character_references_are_looked_up_as_written():
    ix = colloquy.CodeIndex({"files": [{"path": "a&b.py", "structure": []}], "edges": []})
    assert ix.linkify("<code>a&amp;b.py</code>") == "<code>a&amp;b.py</code>"


@pytest.mark.parametrize("bad", [None, b"<code>x</code>", 3])
def test_a_value_that_is_not_a_text_raises_type_error(ix, bad):
    with pytest.raises(TypeError):
        ix.linkify(bad)



LINKED_SPANS = ["Widget.run()", "Widget::run", RUN, "src", "run", "nosuch", "w.py", "src/w.py", "src\\w.py",
                "caf\u00e9.py", "d/caf\u00e9.py::<module>", "d", "x\u00b7y", "uniq"]


def test_linking_reads_the_same_ids_once_the_mention_map_is_made():
    """The host's map, once made, answers for the core's table: ids with
    non-ASCII text and escaped file-name bytes come back as they were."""
    def make():
        return colloquy.CodeIndex({"files": [
            {"path": "src/w.py", "structure": [item("Class", "Widget#Class", [item("Method", "Widget#Class.run#Method")])]},
            {"path": "d/caf\u00e9.py", "structure": [item("Function", "x\u00b7y#Function")]},
            {"path": "d/u\udce9.py", "structure": [item("Function", "uniq#Function")]}], "edges": []})
    html = "<p>" + " ".join(f"<code>{s}</code>" for s in LINKED_SPANS) + "</p>"
    before = make().linkify(html)
    ix = make()
    assert ix.mention_index["uniq"] == ["d/u\udce9.py::uniq#Function"]
    assert ix.linkify(html) == before
    assert before.count("nav-ref") == 12 and NAV.format("d/u\udce9.py::uniq#Function", "uniq") in before
    assert ix.mention_index is ix.mention_index
