import pytest

import langpack
from pinmark import _parse_inline_style, _tag_and_attrs, scan_html


def el(n, tag, id=None, classes=(), attrs=None, style=None, parent=None, start=1, end=1):
    return {"n": n, "tag": tag, "id": id, "classes": list(classes), "attrs": attrs or {},
            "inline_style": style or {}, "parent": parent, "start_line": start, "end_line": end}


def elements(html, base=0):
    return scan_html(html, base, [0])[0]


def test_empty_text_leaves_the_counter_alone(same):
    counter = [5]
    same(scan_html("", 0, counter), ([], [], []))
    assert counter == [5]


def test_nesting_and_the_counter(same):
    counter = [0]
    got = scan_html('<div id="a"><span class="x y"></span></div>', 0, counter)
    same(got, ([el(0, "div", "a", attrs={"id": "a"}),
                el(1, "span", classes=["x", "y"], attrs={"class": "x y"}, parent=0)], [], []))
    assert counter == [2]


def test_regions_of_one_file_share_the_counter(same):
    counter = [0]
    scan_html("<p>a</p><p>b</p>", 0, counter)
    elems, _, _ = scan_html("<ul>\n<li>c</li></ul>", 20, counter)
    same(elems, [el(2, "ul", start=21, end=22), el(3, "li", parent=2, start=22, end=22)])
    assert counter == [4]


def test_the_counter_is_advanced_in_place():
    counter = [0]
    keep = counter
    scan_html("<b>x</b>", 0, counter)
    assert keep is counter and counter == [1]


@pytest.mark.parametrize("counter", [[], ["0"], None, 3])
def test_a_bad_counter_is_an_error(counter):
    with pytest.raises((TypeError, IndexError)):
        scan_html("<b>x</b>", 0, counter)


@pytest.mark.parametrize("html,want", [
    ("<br>", el(0, "br")),
    ("<br/>", el(0, "br")),
    ("<input disabled>", el(0, "input", attrs={"disabled": ""})),
    ('<p class="">', el(0, "p", attrs={"class": ""})),
    ('<p class=" a  b a ">', el(0, "p", classes=["a", "b", "a"], attrs={"class": " a  b a "})),
    ('<div ID="x" Class="y">', el(0, "div", attrs={"ID": "x", "Class": "y"})),
    ('<a id="x" href=h id="y">', el(0, "a", id="y", attrs={"id": "y", "href": "h"})),
    ("<p id=''></p>", el(0, "p", id="", attrs={"id": ""})),
    ("<p title='say \"hi\"' alt=\"it's\">", el(0, "p", attrs={"title": 'say "hi"', "alt": "it's"})),
    ('<p style="color: red;; background:url(a:b) ; :x; y">',
     el(0, "p", attrs={"style": "color: red;; background:url(a:b) ; :x; y"},
        style={"color": "red", "background": "url(a:b)"})),
    ('<p style="color:">', el(0, "p", attrs={"style": "color:"}, style={"color": ""})),
])
def test_one_element(html, want, same):
    same(elements(html), [want])


def test_inline_style_values_are_cut():
    [e] = elements(f'<p style="background: {"x" * 150}">')
    assert e["inline_style"] == {"background": "x" * 100}


@pytest.mark.parametrize("text,want", [
    ("color: red;; background:url(a:b) ; :x; y", {"color": "red", "background": "url(a:b)"}),
    ("color:", {"color": ""}),
    ("a: 1; b: 2; a: 3", {"a": "3", "b": "2"}),
    ("", {}),
    ("  ;  ", {}),
    ("grid: a:b:c", {"grid": "a:b:c"}),
])
def test_parse_inline_style(text, want, same):
    same(_parse_inline_style(text), want)


def test_tag_and_attrs_reads_a_start_tag(same):
    tree = langpack.get_parser("html").parse(b"<img src=a.png alt='' hidden />")
    node = tree.root_node.children[0].children[0]
    assert node.type == "self_closing_tag"
    same(_tag_and_attrs(node), ("img", {"src": "a.png", "alt": "", "hidden": ""}))


def test_style_and_script_bodies(same):
    html = ("<html>\n<head>\n" + "\n" * 7 +
            "<style>.a { color: red; }\n.b { top: 0 }</style>\n"
            "<script src=\"a.js\"></script>\n"
            "<script>\ndocument.getElementById('x')</script>\n"
            "</head></html>")
    elems, css, js = scan_html(html, 0, [0])
    same(css, [(".a { color: red; }\n.b { top: 0 }", 9)])
    same(js, [("\ndocument.getElementById('x')", 12)])
    assert [(e["n"], e["tag"], e["parent"], e["start_line"], e["end_line"]) for e in elems] == [
        (0, "html", None, 1, 15), (1, "head", 0, 2, 15), (2, "style", 1, 10, 11),
        (3, "script", 1, 12, 12), (4, "script", 1, 13, 14)]


def test_base_line_moves_every_line(same):
    elems, css, _ = scan_html("<div><style>\n.a{}</style></div>", 40, [0])
    assert [(e["start_line"], e["end_line"]) for e in elems] == [(41, 42), (41, 42)]
    same(css, [("\n.a{}", 40)])


def test_elements_below_an_error_node_keep_their_parent():
    tree = langpack.get_parser("html").parse(b'<main id="m"><<b>x</b></a</main>')
    assert tree.root_node.children[0].children[1].type == "ERROR"
    elems = elements('<main id="m"><<b>x</b></a</main>')
    assert [(e["n"], e["tag"], e["parent"]) for e in elems] == [(0, "main", None), (1, "b", 0)]


def test_large_markup_stays_linear():
    # An attribute quote left open swallows the rest of the text.
    assert elements('<div class="' + "x" * 1_000_000) == []
    # Many flat elements with many attributes.
    row = '<li id="i" class="a b" data-x="1" style="color: red">t</li>\n'
    elems = elements(row * 15_000)
    assert len(elems) == 15_000 and elems[-1]["start_line"] == 15_000
    tag = "<p " + " ".join(f"a{i}=v" for i in range(100_000)) + ">"
    [e] = elements(tag)
    assert len(e["attrs"]) == 100_000
    # Deep nesting walks without recursion.
    depth = 3_000
    elems = elements("<div>" * depth + "</div>" * depth)
    assert len(elems) == depth and elems[-1]["parent"] == depth - 2


@pytest.mark.parametrize("html", ['<script src="a.js"></script>', "<script></script>", "<style></style>"])
def test_an_element_without_a_body_gives_no_pair(html, same):
    elems, css, js = scan_html(html, 0, [0])
    assert [e["tag"] for e in elems] == [html[1:7].strip(" >")]
    same((css, js), ([], []))


def test_a_blank_body_is_still_a_body(same):
    same(scan_html("<script> </script>", 3, [0])[2], [(" ", 3)])
