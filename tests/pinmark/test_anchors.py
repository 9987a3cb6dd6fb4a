import copy

import pytest

from pinmark import _anchor_key, analyze_file, build_anchors, compute_cascades


def project(*files):
    out = {}
    for name, text in files:
        rec = analyze_file(name, text)
        if rec is not None:
            out[name] = rec
    return out


def anchors_of(*files):
    files = project(*files)
    compute_cascades(files)
    return build_anchors(files)


@pytest.mark.parametrize("kind,name,want", [
    ("attr", "data-x", "[data-x]"), ("id", "a", "#a"), ("class", "b", ".b"), ("tag", "div", "div"),
    ("tag", "", ""), ("pseudo", "hover", None), ("ID", "a", None),
])
def test_anchor_key(kind, name, want):
    assert _anchor_key(kind, name) == want


def test_anchor_key_of_odd_values():
    assert _anchor_key(None, "x") is None
    name = object()
    assert _anchor_key("tag", name) is name
    with pytest.raises(TypeError):
        _anchor_key("id", 3)


def test_side_panel_card_with_its_three_sites(same):
    a_py = "\n" * 10 + 'PANEL = """\n<div id="side-panel" class="panel wide">x</div>\n"""\n'
    b_py = ("\n" * 38 + 'CSS = """\n#side-panel { color: red; width: 10px }\n"""\n'
            + "\n" * 34 + "JS = \"\"\"\nconst p = document.getElementById('side-panel');\n\"\"\"\n")
    files = project(("a.py", a_py), ("b.py", b_py))
    compute_cascades(files)
    cards = build_anchors(files)
    declared = {"uid": "html::a.py:12", "file": "a.py", "tag": "div", "line": 12}
    same(cards["#side-panel"], {
        "name": "side-panel", "kind": "id",
        "declared": [declared],
        "styled": [{"uid": "css::b.py:40", "file": "b.py", "selector": "#side-panel", "line": 40,
                    "declarations": {"color": "red", "width": "10px"}}],
        "grabbed": [{"uid": "js::b.py:77", "file": "b.py", "api": "getElementById", "line": 77}],
        "effective": {"color": {"uid": "css::b.py:40", "value": "red"},
                      "width": {"uid": "css::b.py:40", "value": "10px"}},
    })
    for key in (".panel", ".wide", "div"):
        same(cards[key]["declared"], [declared])
    assert list(cards) == ["#side-panel", ".panel", ".wide", "div"]
    # The cascade winner's uid is found among the card's styled sites.
    assert cards["#side-panel"]["effective"]["color"]["uid"] in {s["uid"] for s in cards["#side-panel"]["styled"]}


def test_a_handle_only_a_stylesheet_names_has_empty_lists(same):
    same(anchors_of(("s.css", ".ghost { color: red }"))[".ghost"]["declared"], [])
    card = anchors_of(("s.css", ".ghost { color: red }"))[".ghost"]
    assert list(card) == ["name", "kind", "declared", "styled", "grabbed"]
    assert card["grabbed"] == []


def test_attribute_handles():
    cards = anchors_of(("p.html", '<p data-role="tab" name="q">t</p>'),
                       ("s.css", "[data-role] { color: red }"),
                       ("a.js", "x.querySelector('[data-role=tab]'); document.getElementsByName('q');"))
    card = cards["[data-role]"]
    assert (card["kind"], card["name"], card["declared"]) == ("attr", "data-role", [])
    assert [s["uid"] for s in card["styled"]] == ["css::s.css:1"]
    assert [s["api"] for s in card["grabbed"]] == ["querySelector"]
    assert [s["api"] for s in cards["[name]"]["grabbed"]] == ["getElementsByName"]


def test_pseudo_targets_give_no_card_and_at_context_only_when_set():
    cards = anchors_of(("s.css", "a:hover { color: red }\n@media print { .x { color: blue } }\n.y { top: 0 }"))
    assert ":hover" not in cards and "hover" not in cards and [s["line"] for s in cards["a"]["styled"]] == [1]
    assert cards[".x"]["styled"][0]["at_context"] == "@media print"
    assert list(cards[".x"]["styled"][0]) == ["uid", "file", "selector", "line", "declarations", "at_context"]
    assert "at_context" not in cards[".y"]["styled"][0]


def test_used_by_via_fill_from_a_rule_and_an_attribute(same):
    cards = anchors_of(("s.css", ".icon { fill: url(#grad) }"),
                       ("p.html", '<svg>\n<path fill="url(#grad)"/></svg>'))
    same(cards["#grad"], {"name": "grad", "kind": "id", "declared": [], "styled": [], "grabbed": [],
                          "used_by": [{"uid": "css::s.css:1", "file": "s.css", "via": "fill", "line": 1},
                                      {"uid": "html::p.html:2", "file": "p.html", "via": "fill", "line": 2}]})


@pytest.mark.parametrize("value,found", [
    ("url( #grad )", ["grad"]), ("url('#grad')", []), ("url(grad.svg#x)", []),
    ("url(#a) url(#b)", ["a", "b"]),
])
def test_url_references(value, found):
    files = {"s.css": {"rules": [{"selector": ".x", "targets": [], "declarations": {"mask": value},
                                  "at_context": "@media print", "start_line": 3}]}}
    cards = build_anchors(files)
    assert list(cards) == ["#" + n for n in found]
    assert all(c["used_by"][0]["via"] == "mask" for c in cards.values())


def test_inline_style_is_searched_as_an_attribute():
    cards = anchors_of(("p.html", '<p style="clip-path: url(#c)">t</p>'))
    assert cards["#c"]["used_by"] == [{"uid": "html::p.html:1", "file": "p.html", "via": "style", "line": 1}]


def test_used_by_and_effective_keep_the_order_they_were_first_set():
    files = {"p.html": {"elements": [{"id": "g", "classes": [], "tag": "p", "attrs": {},
                                      "start_line": 1, "effective": {"c": {"uid": "u", "value": "v"}}}],
                        "rules": [], "js_refs": []}}
    first = {"s.css": {"rules": [{"selector": ".x", "targets": [], "declarations": {"f": "url(#g)"},
                                  "start_line": 1}]}}
    assert list(build_anchors({**files, **first})["#g"])[-2:] == ["effective", "used_by"]
    assert list(build_anchors({**first, **files})["#g"])[-2:] == ["used_by", "effective"]


def test_effective_comes_from_the_first_declaring_element_with_winners():
    def el(winners):
        e = {"id": "main", "classes": [], "tag": "div", "attrs": {}, "start_line": 1}
        if winners is not None:
            e["effective"] = winners
        return {"elements": [e], "rules": [], "js_refs": []}
    w1 = {"color": {"uid": "css::a:1", "value": "red"}}
    w2 = {"color": {"uid": "css::b:1", "value": "blue"}}
    assert build_anchors({"a.html": el(None), "b.html": el(w2)})["#main"]["effective"] == w2
    assert build_anchors({"a.html": el({}), "b.html": el(w2)})["#main"]["effective"] == w2
    assert build_anchors({"a.html": el(w1), "b.html": el(w2)})["#main"]["effective"] == w1
    files = {"a.html": el(w1)}
    card = build_anchors(files)["#main"]
    assert card["effective"] is not files["a.html"]["elements"][0]["effective"]


def test_declarations_without_a_name():
    cards = anchors_of(("p.html", '<p id="" class="a a">t</p>'))
    assert "#" not in cards and len(cards[".a"]["declared"]) == 2
    assert list(cards) == [".a", "p"]


def test_twice_named_handles_give_two_sites():
    cards = anchors_of(("s.css", ".a .a { color: red }\n.b, .b:hover { top: 0 }"))
    assert [s["uid"] for s in cards[".a"]["styled"]] == ["css::s.css:1"] * 2
    assert [s["uid"] for s in cards[".b"]["styled"]] == ["css::s.css:2"] * 2


def test_every_element_declares_its_tag():
    files = {"p.html": {"elements": [{"id": None, "classes": [], "tag": "", "attrs": {}, "start_line": 4}]}}
    assert build_anchors(files) == {"": {"name": "", "kind": "tag", "declared": [
        {"uid": "html::p.html:4", "file": "p.html", "tag": "", "line": 4}], "styled": [], "grabbed": []}}


def test_sites_come_in_pass_order_across_files():
    cards = anchors_of(("one.html", '<b class="k">t</b>'),
                       ("two.js", "document.getElementsByClassName('k')"),
                       ("three.css", ".k { top: 0 }"),
                       ("four.html", '<i class="k">t</i>'))
    card = cards[".k"]
    assert [s["file"] for s in card["declared"]] == ["one.html", "four.html"]
    assert [s["file"] for s in card["grabbed"]] == ["two.js"] and [s["file"] for s in card["styled"]] == ["three.css"]
    assert list(cards) == [".k", "b", "i"]


def test_the_join_reads_the_records_only():
    files = project(("p.html", '<p id="x" class="a" fill="url(#g)">t</p>'), ("s.css", "#x { color: red }"))
    compute_cascades(files)
    before = copy.deepcopy(files)
    build_anchors(files)
    assert files == before


def test_no_web_record_gives_no_cards():
    assert build_anchors({}) == {}
