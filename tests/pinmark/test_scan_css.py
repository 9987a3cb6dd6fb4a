import random
import re

import pytest

import pinmark
from pinmark import parse_selector, scan_css


def host_parse_selector(selector):
    # The selector parser written over the host's own pattern engine.
    out, pending = [], None
    for tok in pinmark._SEL_TOKEN.findall(selector):
        if tok in (">", "+", "~"):
            pending = tok
            continue
        if tok == "*":
            pending = None
            continue
        if tok[0] in "#.:":
            kind = {"#": "id", ".": "class", ":": "pseudo"}[tok[0]]
            out.append(t(kind, tok.lstrip(":") if kind == "pseudo" else tok[1:], pending))
        elif tok[0] == "[":
            m = re.match(r"\[\s*([\w-]+)", tok)
            if m:
                out.append(t("attr", m.group(1), pending))
        else:
            out.append(t("tag", tok, pending))
        pending = None
    return out


def t(kind, name, comb=None):
    return {"kind": kind, "name": name, "combinator": comb}


def rule(selector, targets, declarations, at_context=None, start=1, end=1):
    return {"selector": selector, "targets": targets, "declarations": declarations, "specificity": None,
            "at_context": at_context, "start_line": start, "end_line": end}


@pytest.mark.parametrize("text", ["", "/* only a comment */\n/* and another */", "  \n\t"])
def test_no_rules(text):
    assert scan_css(text, 0) == []


def test_one_rule(same):
    same(scan_css("a { color : red ; }", 0), [rule("a", [t("tag", "a")], {"color": "red"})])


def test_base_line_and_rows(same):
    assert scan_css("a { color : red ; }", 9)[0]["start_line"] == 10
    css = "\n\n.x,\n.y {\n  color: red;\n}\n"
    same(scan_css(css, 4), [rule(".x, .y", [t("class", "x"), t("class", "y")], {"color": "red"},
                                 start=7, end=10)])


def test_selector_and_value_text():
    css = ("h1,\nh2 { margin:  0\n auto; color: red !important; background: url(a:b) no-repeat;"
           " font: 12px/1.5 a , b }")
    [r] = scan_css(css, 0)
    assert r["selector"] == "h1, h2"
    assert r["targets"] == [t("tag", "h1"), t("tag", "h2")]
    assert list(r["declarations"].items()) == [
        ("margin", "0 auto"), ("color", "red !important"), ("background", "url(a:b) no-repeat"),
        ("font", "12px/1.5 a , b")]


def test_caps():
    value = "v" * 150
    selector = ".a" * 90 + " .tail-one .tail-two"         # 200 characters
    [r] = scan_css(f"{selector} {{ x: {value}; }}", 0)
    assert len(selector) == 200 and r["selector"] == selector[:160]
    assert r["targets"][-2:] == [t("class", "tail-one"), t("class", "tail-two")]
    assert r["declarations"] == {"x": "v" * 100}


def test_repeated_property_keeps_first_place_and_last_value():
    [r] = scan_css("p { color: red; margin: 0; color: blue }", 0)
    assert list(r["declarations"].items()) == [("color", "blue"), ("margin", "0")]


def test_empty_block_and_odd_declarations(same):
    same(scan_css(".e {}", 0), [rule(".e", [t("class", "e")], {})])


def test_at_rule_contexts(same):
    css = ("@media (max-width: 800px) { .x { color: red } }\n"
           "@media   screen\n   and (min-width:  10px)\n{ .y { color: blue } }\n"
           "@media print { @supports (display: grid) { .z { display: grid } } .w { top: 0 } }\n"
           ".plain { a: b }\n")
    same(scan_css(css, 0), [
        rule(".x", [t("class", "x")], {"color": "red"}, "@media (max-width: 800px)", 1, 1),
        rule(".y", [t("class", "y")], {"color": "blue"}, "@media screen and (min-width: 10px)", 4, 4),
        rule(".z", [t("class", "z")], {"display": "grid"}, "@supports (display: grid)", 5, 5),
        rule(".w", [t("class", "w")], {"top": "0"}, "@media print", 5, 5),
        rule(".plain", [t("class", "plain")], {"a": "b"}, None, 6, 6),
    ])


def test_keyframes_hold_no_rules():
    assert scan_css("@keyframes spin { from { top: 0 } to { top: 10px } }", 0) == []


def test_nested_rules_are_not_recorded(same):
    same(scan_css(".a { color: red; .b { color: blue } }", 0),
         [rule(".a", [t("class", "a")], {"color": "red"})])


def test_rules_after_broken_text_are_still_found():
    rules = scan_css("}}} .ok { color: red; }", 0)
    assert [r["selector"] for r in rules] == [".ok"]


@pytest.mark.parametrize("selector,want", [
    ("ul > li.active:hover, #main a[href]",
     [t("tag", "ul"), t("tag", "li", ">"), t("class", "active"), t("pseudo", "hover"), t("id", "main"),
      t("tag", "a"), t("attr", "href")]),
    ("* > p", [t("tag", "p", ">")]),
    ("a >", [t("tag", "a")]),
    ("*", []),
    ("a::before", [t("tag", "a"), t("pseudo", "before")]),
    (":nth-child(2n+1)", [t("pseudo", "nth-child(2n+1)")]),
    ('[ data-x = "1" ]', [t("attr", "data-x")]),
    ("[]", []),
    ("div#x.y", [t("tag", "div"), t("id", "x"), t("class", "y")]),
    (":not(.a)", [t("pseudo", "not(.a)")]),
    ("a + b ~ c", [t("tag", "a"), t("tag", "b", "+"), t("tag", "c", "~")]),
    ("> * .x", [t("class", "x")]),          # "*" clears the pending combinator
    ("# . : .ok", [t("class", "ok")]),
    ("Élément .naïve", [t("tag", "Élément"), t("class", "naïve")]),
])
def test_parse_selector(selector, want, same):
    same(parse_selector(selector), want)


def test_random_selectors_parse_as_over_the_host_pattern():
    rng = random.Random(5)
    pieces = [":", "::", ".", "#", "[", "]", "(", ")", ">", "+", "~", "*", ",", " ", "\n", "a", "B1", "-", "_",
              "é", "ж", "€", "\u0301", "=", '"', "not", "nth-child"]
    for _ in range(30000):
        sel = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 14)))
        assert parse_selector(sel) == host_parse_selector(sel), repr(sel)


def test_unclosed_brackets_and_parentheses_stay_linear():
    # The host's backtracking search is quadratic on these.
    assert len(parse_selector(":a(" * 400_000)) == 400_000
    assert parse_selector("[" * 1_000_000) == []
    assert parse_selector("[" * 1_000_000 + "x]") == []       # one token, no name at its start
    assert parse_selector(".a:b(" * 200_000 + ")") == [t("class", "a"), t("pseudo", "b(" + ".a:b(" * 199_999 + ")")]


def test_large_stylesheets_stay_linear():
    # 1 MB without a closing brace, with distinct properties in one block.
    css = ".big { " + "".join(f"p{i}: v;" for i in range(120_000))
    rules = scan_css(css, 0)
    assert len(rules) == 1 and len(rules[0]["declarations"]) == 120_000
    # Nested at-rules and unclosed blocks.
    assert scan_css("@media a { " * 50_000, 0) == []
    assert len(scan_css(".r{a:b}\n" * 100_000, 0)) == 100_000
