import random

import pytest

import pinmark
from pinmark import parse_selector, scan_js


def t(kind, name, comb=None):
    return {"kind": kind, "name": name, "combinator": comb}


def ref(api, selector, targets, line=1):
    return {"api": api, "op": "query", "selector": selector, "targets": targets, "line": line}


def test_lookup_by_id(same):
    same(scan_js('document.getElementById("app")', 0), [ref("getElementById", "app", [t("id", "app")])])


@pytest.mark.parametrize("js,want", [
    ("el.querySelectorAll('.a > .b')", [ref("querySelectorAll", ".a > .b", parse_selector(".a > .b"))]),
    ("document.getElementById(appId)", []),
    ("document.getElementById(`app`)", []),
    ("getElementById('bare')", []),
    ('el.getElementsByClassName(" a  b ")', [ref("getElementsByClassName", " a  b ", [t("class", "a"), t("class", "b")])]),
    ('el.getElementsByClassName("")', [ref("getElementsByClassName", "", [])]),
    ('document.getElementsByName("email")', [ref("getElementsByName", "email", [t("attr", "name")])]),
    ("x.getElementsByTagName(' DIV ')", [ref("getElementsByTagName", " DIV ", [t("tag", " DIV ")])]),
    ("x.getElementById(' a ')", [ref("getElementById", " a ", [t("id", " a ")])]),
    ('a.closest(".x").querySelector("#y")', [ref("closest", ".x", [t("class", "x")]),
                                               ref("querySelector", "#y", [t("id", "y")])]),
    ('x.querySelector ( "#a" )', [ref("querySelector", "#a", [t("id", "a")])]),
    ('el.matches("a" + b)', [ref("matches", "a", [t("tag", "a")])]),
    ('// document.getElementById("c")', [ref("getElementById", "c", [t("id", "c")])]),
    ('x.QuerySelector("#a"); x.queryselector("#a")', []),
    ("x.closest('it\\'s')", [ref("closest", "it\\", [t("tag", "it")])]),
    ('x.querySelector(\n  "#a"\n)', [ref("querySelector", "#a", [t("id", "a")])]),
])
def test_lookups(js, want, same):
    same(scan_js(js, 0), want)


def test_random_scripts_match_the_host_pattern():
    rng = random.Random(11)
    pieces = [".", "querySelector", "querySelectorAll", "getElementById", "getElementsByName", "closest",
              "matches", "All", "(", ")", "'", '"', " ", "\n", "\u3000", "\x1f", "a", "#x", ".y", "el", "`"]
    for _ in range(20000):
        js = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 14)))
        want = [(m.group(1), m.group(3), js.count("\n", 0, m.start()) + 1)
                for m in pinmark._JS_QUERY.finditer(js)]
        assert [(r["api"], r["selector"], r["line"]) for r in scan_js(js, 0)] == want, repr(js)


def test_lines_count_line_feeds_only():
    js = "a\nb\r\n\rdocument.getElementById('x')"
    assert scan_js(js, 12)[0]["line"] == 15
    js = "x\n\n" + "el.closest('.a'); el.matches('.b')\n" * 3
    assert [r["line"] for r in scan_js(js, 0)] == [3, 3, 4, 4, 5, 5]


def test_an_argument_spanning_lines_takes_the_line_of_the_dot():
    [r] = scan_js("\n  x.querySelector('.a,\n.b')", 0)
    assert r["line"] == 2 and r["selector"] == ".a,\n.b"


def test_long_arguments():
    arg = " ".join(f".c{i}" for i in range(60))
    [r] = scan_js(f"el.querySelectorAll('{arg}')", 0)
    assert len(arg) > 200 and r["selector"] == arg[:160]
    assert r["targets"] == parse_selector(arg) and r["targets"][-1] == t("class", "c59")


def test_large_scripts_stay_linear():
    # A quote left open runs to the end of the text: no record, in one pass.
    js = "document.getElementById('app" + "x = 1;\n" * 150_000
    assert scan_js(js, 0) == []
    # Then a later lookup with the other quote is still found.
    js = "el.closest(\"open " + "y = 2;\n" * 150_000 + "el.closest('.late')"
    assert scan_js(js, 0) == [ref("closest", ".late", [t("class", "late")], 150_001)]
    # Far past a backtracking engine's step limit.
    assert scan_js("x.closest('" + "y" * 12_000_000, 0) == []
    many = "el.querySelector('#a');\n" * 50_000
    refs = scan_js(many, 0)
    assert len(refs) == 50_000 and refs[-1]["line"] == 50_000
