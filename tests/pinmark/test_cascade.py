import pytest

from pinmark import _cascade_groups, _matches, _specificity, analyze_file, compute_cascades


def project(*files):
    """files map from (name, text) pairs, each routed by analyze_file."""
    out = {}
    for name, text in files:
        rec = analyze_file(name, text)
        if rec is not None:
            out[name] = rec
    return out


def effective(files, key="page.html", n=0):
    return files[key]["elements"][n].get("effective")


def winners(files, key="page.html", n=0):
    eff = effective(files, key, n) or {}
    return {p: (w["uid"], w["value"]) for p, w in eff.items()}


@pytest.mark.parametrize("tokens,want", [
    ([], (0, 0, 0)),
    (["#a", ".b", ".c", "div"], (1, 2, 1)),
    (["::before", ":hover", "[x]", "*", ">", "+", "~", "p"], (0, 2, 2)),
    (["#", "."], (1, 1, 0)),
])
def test_specificity(tokens, want):
    got = _specificity(tokens)
    assert got == want and isinstance(got, tuple)


def test_groups_of_a_selector(same):
    same(_cascade_groups("div.a > .b, , #x:hover ,*"), [
        {"subject": [".b"], "spec": (0, 2, 1), "has_state": False, "has_context": True, "universal": False},
        {"subject": ["#x", ":hover"], "spec": (1, 1, 0), "has_state": True, "has_context": False,
         "universal": False},
        {"subject": ["*"], "spec": (0, 0, 0), "has_state": False, "has_context": False, "universal": True},
    ])
    assert _cascade_groups(" , ,") == []
    # Commas inside parentheses split too; ")" matches no token.
    assert [g["subject"] for g in _cascade_groups(":is(.a, .b)")] == [[":is", ".a"], [".b"]]
    assert _cascade_groups("> .a")[0]["has_context"] is False
    g = _cascade_groups("[data-x = 'on']")[0]
    assert g["has_context"] is True and g["spec"] == (0, 1, 0)


@pytest.mark.parametrize("subject,element,want", [
    ([], {}, True),
    (["#a"], {"id": "a"}, True),
    (["#a"], {"id": "A"}, False),
    ([".b", ".c"], {"classes": ["c", "b"]}, True),
    ([".b", ".x"], {"classes": ["b"]}, False),
    (["[type=text]"], {"attrs": {"type": "radio"}}, True),
    (["[ data-x]"], {"attrs": {"data-y": ""}}, False),
    (["[=x]"], {}, True),
    (["div", ".a"], {"tag": "div", "classes": ["a"]}, True),
    (["INPUT"], {"tag": "input"}, False),
    ([":hover"], {"tag": "a"}, False),
    ([">", "*", "~"], {}, True),
])
def test_matches(subject, element, want):
    assert _matches(subject, element) is want


def test_id_beats_any_number_of_classes_whatever_the_order():
    html = '<p id="a" class="b c d">t</p>'
    for css in ("#a { color: red }\n.b.c.d { color: blue }", ".b.c.d { color: blue }\n#a { color: red }"):
        files = project(("page.html", html), ("s.css", css))
        compute_cascades(files)
        assert winners(files)["color"][1] == "red"


def test_later_rule_wins_across_files_and_within_a_file():
    files = project(("page.html", '<p class="a">t</p>'),
                    ("first.css", ".a { color: red }"),
                    ("second.css", ".a { color: blue }\n\n.a { color: green }"))
    compute_cascades(files)
    assert winners(files) == {"color": ("css::second.css:3", "green")}


def test_more_specific_rule_wins_and_winners_mix_rules():
    files = project(("page.html", '<div class="a">t</div>'),
                    ("s.css", "div.a { color: red }\n.a { color: blue; margin: 0 }"))
    compute_cascades(files)
    assert effective(files) == {"color": {"uid": "css::s.css:1", "value": "red"},
                                "margin": {"uid": "css::s.css:2", "value": "0"}}
    assert list(effective(files)) == ["color", "margin"]


def test_a_replaced_property_keeps_its_first_place():
    files = project(("page.html", '<p class="a">t</p>'),
                    ("s.css", ".a { color: red; margin: 0 }\n.a { margin: 1px; color: blue }"))
    compute_cascades(files)
    assert list(effective(files).items()) == [("color", {"uid": "css::s.css:2", "value": "blue"}),
                                              ("margin", {"uid": "css::s.css:2", "value": "1px"})]


def test_rules_inside_at_rules_never_win_and_take_no_number():
    css = "@media (max-width: 800px) { .a { color: red; padding: 0 } }\n.a { color: blue }"
    files = project(("page.html", '<p class="a">t</p>'), ("s.css", css))
    compute_cascades(files)
    assert winners(files) == {"color": ("css::s.css:2", "blue")}


@pytest.mark.parametrize("selector", [
    "a:hover", ".x::before", ".nav .item", ".nav > .item", "h1 + p", "*", "[data-x = 'on']",
])
def test_selectors_that_never_win(selector):
    html = '<nav class="nav"><a class="x item" data-x="on">t</a></nav><h1 class="h">t</h1><p class="p">t</p>'
    files = project(("page.html", html), ("s.css", selector + " { color: red }"))
    compute_cascades(files)
    assert all("effective" not in el for el in files["page.html"]["elements"])


@pytest.mark.parametrize("selector,element,spec_winner", [
    ("*.x", '<p class="x">t</p>', True),
    ("[type=text]", '<input class="k" type="radio">', True),
    (":is(.a, .b)", '<p class="b">t</p>', True),
    ("> .a", '<p class="a">t</p>', True),
    ("INPUT.x", '<input class="x">', False),
])
def test_selectors_that_win(selector, element, spec_winner):
    files = project(("page.html", element), ("s.css", selector + " { color: red }"))
    compute_cascades(files)
    assert ("color" in winners(files)) is spec_winner


def test_an_attribute_test_without_a_name_matches_every_qualifying_element():
    files = project(("page.html", '<p class="k">t</p><p>u</p>'))
    files["s.css"] = {"rules": [{"selector": "[=x]", "declarations": {"color": "red"}, "at_context": None,
                                 "start_line": 7}]}
    compute_cascades(files)
    assert winners(files) == {"color": ("css::s.css:7", "red")}
    assert "effective" not in files["page.html"]["elements"][1]


def test_a_rule_competes_with_its_best_matching_group():
    # (0, 1, 0) from ".title" beats a later "h1" (0, 0, 1) but loses to a later ".title".
    css = "h1, .title { color: red }\nh1 { color: blue }\n.title { margin: 0 }"
    files = project(("page.html", '<h1 class="title">t</h1>'), ("s.css", css))
    compute_cascades(files)
    assert winners(files) == {"color": ("css::s.css:1", "red"), "margin": ("css::s.css:3", "0")}
    # A group of (0, 1, 0) that ties a later (0, 1, 0) rule loses to it.
    files = project(("page.html", '<h1 class="title">t</h1>'), ("s.css", "h1, .title { color: red }\n.title { color: blue }"))
    compute_cascades(files)
    assert winners(files)["color"] == ("css::s.css:2", "blue")


def test_elements_known_only_by_tag_get_nothing_and_lose_old_winners():
    files = project(("page.html", '<p>t</p><p class="a">u</p>'), ("s.css", "p { color: red }\n.a { margin: 0 }"))
    files["page.html"]["elements"][0]["effective"] = {"stale": {"uid": "x", "value": "y"}}
    compute_cascades(files)
    assert "effective" not in files["page.html"]["elements"][0]
    assert winners(files, n=1) == {"color": ("css::s.css:1", "red"), "margin": ("css::s.css:2", "0")}


def test_matching_rules_without_declarations_leave_no_effective():
    files = project(("page.html", '<p class="a">t</p>'), ("s.css", ".a { }"))
    compute_cascades(files)
    assert "effective" not in files["page.html"]["elements"][0]


def test_important_gets_no_precedence_and_inline_style_takes_no_part():
    css = ".a { color: red !important }\n.a { color: blue }"
    files = project(("page.html", '<p class="a" style="color: green">t</p>'), ("s.css", css))
    compute_cascades(files)
    assert winners(files) == {"color": ("css::s.css:2", "blue")}
    files = project(("page.html", '<p class="a">t</p>'), ("s.css", ".a { color: red !important }"))
    compute_cascades(files)
    assert winners(files) == {"color": ("css::s.css:1", "red !important")}


def test_rules_on_one_line_share_a_uid_and_the_later_one_wins():
    files = project(("page.html", '<p class="a">t</p>'), ("s.css", ".a { color: red } .a { color: blue }"))
    compute_cascades(files)
    assert winners(files) == {"color": ("css::s.css:1", "blue")}


def test_effective_is_written_in_place_and_last():
    files = project(("page.html", '<p class="a">t</p>'), ("s.css", ".a { color: red }"))
    el = files["page.html"]["elements"][0]
    el["effective"] = {"old": {}}
    el["zzz"] = 1
    before = dict(files)
    assert compute_cascades(files) is None
    assert files == before and files["page.html"]["elements"][0] is el
    assert list(el)[-2:] == ["zzz", "effective"]
    assert el["effective"] == {"color": {"uid": "css::s.css:1", "value": "red"}}


def test_rules_in_an_embedded_file_compete_with_real_file_lines():
    src = 'X = 1\nCSS = """\n.card {\n  color: red;\n  margin: 0 auto;\n}\n"""\n'
    files = project(("page.html", '<p class="card">t</p>'), ("ui.py", src))
    compute_cascades(files)
    assert winners(files) == {"color": ("css::ui.py:3", "red"), "margin": ("css::ui.py:3", "0 auto")}


def test_bad_records_are_clear_errors():
    with pytest.raises(TypeError):
        compute_cascades([])
    with pytest.raises(KeyError):
        compute_cascades({"s.css": {"rules": [{"declarations": {}, "start_line": 1}]}})
    with pytest.raises(TypeError):
        compute_cascades({"a.html": {"elements": [{"classes": "a"}]}})


def test_many_elements_and_rules_pick_the_same_winners_as_a_plain_scan():
    # Each element meets only the rules that name its handles; the outcome
    # must be that of comparing every element with every rule.
    html = "".join(f'<p id="e{i}" class="c{i % 7} d{i % 3}" data-k="{i}">t</p>' for i in range(60))
    css = "".join(f".c{i % 7} {{ color: c{i} }}\n#e{i} {{ margin: m{i} }}\n[data-k] {{ top: t{i} }}\n"
                  f".d{i % 3}.c{i % 7} {{ color: x{i} }}\np {{ left: l{i} }}\n" for i in range(40))
    files = project(("page.html", html), ("s.css", css))
    compute_cascades(files)
    for n, el in enumerate(files["page.html"]["elements"]):
        want = {}
        best = {}
        for order, rule in enumerate(files["s.css"]["rules"]):
            specs = [g["spec"] for g in _cascade_groups(rule["selector"])
                     if not (g["has_state"] or g["has_context"] or g["universal"]) and _matches(g["subject"], el)]
            if not specs:
                continue
            key = (max(specs), order)
            for prop, value in rule["declarations"].items():
                if prop not in best or key > best[prop]:
                    best[prop] = key
                    want[prop] = {"uid": f"css::s.css:{rule['start_line']}", "value": value}
        assert el["effective"] == want, n
        assert list(el["effective"]) == list(want)


def plain_scan(el, rules, key):
    """The winners of comparing one element with every rule of the sheet `key`."""
    want, best = {}, {}
    for order, rule in enumerate(rules):
        specs = [g["spec"] for g in _cascade_groups(rule["selector"])
                 if not (g["has_state"] or g["has_context"] or g["universal"]) and _matches(g["subject"], el)]
        if not specs:
            continue
        rank = (max(specs), order)
        for prop, value in rule["declarations"].items():
            if prop not in best or rank > best[prop]:
                best[prop] = rank
                want[prop] = {"uid": f"css::{key}:{rule['start_line']}", "value": value}
    return want


def test_elements_sharing_many_rules_of_one_handle_get_their_own_winners():
    # Many rules on the same handles: elements that reach the same rules share
    # their winners, while a rule that tests more than its handle
    # (div.card, [data-k].card, .pair.extra where no rule starts with .extra)
    # still decides per element.
    css = "".join(f".card {{ color: c{i}; z{i % 5}: v{i} }}\n.card.card {{ width: w{i} }}\n"
                  f"[data-k] {{ top: t{i} }}\n[data-k='1'][data-k] {{ left: l{i} }}\n*.wide {{ right: r{i} }}\n"
                  f".pair.extra {{ height: h{i} }}\n.pair {{ depth: d{i} }}\n"
                  for i in range(30))
    css += "div.card { color: div }\n[data-k].card { top: both }\n.wide { bottom: late }\n"
    html = "".join(f'<{tag} class="{cls}"{attr}>t</{tag}>'
                   for tag in ("section", "div") for cls in ("card", "card card", "wide card", "wide", "pair", "pair extra")
                   for attr in ("", ' data-k="2"'))
    files = project(("page.html", html * 3), ("s.css", css))
    compute_cascades(files)
    elements = files["page.html"]["elements"]
    assert len(elements) == 72
    for n, el in enumerate(elements):
        want = plain_scan(el, files["s.css"]["rules"], "s.css")
        assert el.get("effective", {}) == want, n
        assert list(el.get("effective", {})) == list(want), n
    # The tag-qualified rule wins only on the div, the later plain rule elsewhere.
    assert elements[0]["effective"]["color"]["value"] == "c29"
    assert elements[12]["effective"]["color"]["value"] == "div"
    assert "height" not in elements[8]["effective"] and elements[10]["effective"]["height"]["value"] == "h29"
