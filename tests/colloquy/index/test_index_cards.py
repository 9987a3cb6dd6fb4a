import os
import sys

import pytest

import colloquy
import terrain2

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from fresh_interpreter import fresh_colloquy  # noqa: E402

NOTE = "read_source the scope for context; backflow its function for where these values come from"


def item(kind, qualified, children=(), **extra):
    rec = {"type": kind, "name": qualified.rsplit(".", 1)[-1].split("#")[0], "qualified_name": qualified,
           "start_line": 1, "end_line": 2, "children": list(children)}
    rec.update(extra)
    return rec


def index(files, defs=None, references=(), candidates=(), monkeypatch=None):
    """An index over files given as {path: [structure items]} or {path: file record}; candidate
    entries go into the refined map's list before the index reads it. With monkeypatch, no
    outlines are built (rows without a line cannot be outlined; the cards read none)."""
    records = [dict(s, path=p) if isinstance(s, dict) else {"path": p, "structure": s} for p, s in files.items()]
    data = {"files": records, "edges": [], "references": list(references), "defs": defs or {}}
    if monkeypatch is not None:
        monkeypatch.setattr(colloquy, "build_skims", lambda *a, **k: {})
    if candidates:
        parse = colloquy.parse

        def parse_with_candidates(d):
            out = parse(d)
            out["candidate_edges"].extend(candidates)
            return out

        monkeypatch.setattr(colloquy, "parse", parse_with_candidates)
    return colloquy.CodeIndex(data)


def ref(symbol, scope="m.py::<module>", kind="name", sites=(1,)):
    return {"scope": scope, "symbol": symbol, "kind": kind, "sites": list(sites)}


def entry(line, rhs, kind="literal", **extra):
    return dict({"line": line, "rhs": rhs, "kind": kind, "indent": 0}, **extra)


# --- binding cards ------------------------------------------------------------

def test_the_card_of_a_module_constant(same):
    ix = index({"pkg/mod.py": []}, defs={"pkg/mod.py::<module>": {"LIMIT": [
        entry(3, "7"), entry(5, "1", kind="literal", aug=True), entry(9, "LIMIT * 2", kind="binop", aug=False)]}},
        references=[ref("pkg/mod.py::LIMIT", scope="pkg/mod.py::<module>", sites=[5, 9])])
    want = {"id": "pkg/mod.py::LIMIT", "label": "LIMIT", "symbolKind": "Binding", "scope": "pkg/mod.py::<module>",
            "path": "pkg/mod.py",
            "assignments": [{"line": 3, "rhs": "7", "kind": "literal"},
                            {"line": 5, "rhs": "1", "kind": "literal", "augmented": True},
                            {"line": 9, "rhs": "LIMIT * 2", "kind": "binop"}],
            "note": colloquy._alias_text(NOTE),
            "referenced_by": [{"scope": "pkg/mod.py::<module>", "kind": "name", "lines": [5, 9]}]}
    same(ix._binding_card("pkg/mod.py::LIMIT"), want)
    same(ix.get_definition("pkg/mod.py::LIMIT"), want)


def test_a_scope_that_is_no_node_gives_its_path_from_the_id():
    ix = index({"m.py": []}, defs={"ghost/g.py::gone#Function": {"v": [entry(2, "0")]}})
    card = ix._binding_card("ghost/g.py::gone#Function::v")
    assert card["path"] == "ghost/g.py" and card["scope"] == "ghost/g.py::gone#Function"
    assert "referenced_by" not in card and "referenced_by_more" not in card


def test_a_card_has_no_cap_on_assignments_and_keeps_whole_values():
    seq = [entry(i, "x" * 500) for i in range(1, 41)]
    ix = index({"m.py": []}, defs={"m.py::<module>": {"v": seq}})
    rows = ix._binding_card("m.py::v")["assignments"]
    assert len(rows) == 40 and rows[-1] == {"line": 40, "rhs": "x" * 500, "kind": "literal"}


def test_only_binding_ids_have_cards():
    ix = index({"m.py": [item("Function", "f#Function")]}, defs={"m.py::<module>": {"v": [entry(1, "0")]}})
    for bad in ("m.py::f#Function", "m.py::V", "v"):
        with pytest.raises(KeyError):
            ix._binding_card(bad)


@pytest.mark.parametrize("env, note", [
    ({"ORVANE_TOOL_ALIASES": "0"}, NOTE),
    ({"ORVANE_TOOL_ALIASES": None}, NOTE.replace("backflow", "trace_value_origin")),
])
def test_the_note_follows_tool_aliasing(env, note):
    code = ('ix = c.CodeIndex({"files": [{"path": "m.py", "structure": []}], "edges": [],'
            ' "defs": {"m.py::<module>": {"v": [{"line": 1, "rhs": "0", "kind": "literal"}]}}})\n'
            'print(json.dumps([ix._binding_card("m.py::v")["note"], ix.get_definition("v")["note"]]))')
    assert fresh_colloquy(env, code) == [note, note]


# --- holders ----------------------------------------------------------------

@pytest.mark.parametrize("count, rows, more", [(0, 0, None), (1, 1, None), (8, 8, None), (9, 8, 1), (30, 8, 22)])
@pytest.mark.parametrize("target", ["m.py::v", "m.py::f#Function"])
def test_holders_are_cut_at_eight(count, rows, more, target):
    refs = [ref(target, scope=f"m.py::s{i}", sites=range(1, 8)) for i in range(count)]
    ix = index({"m.py": [item("Function", "f#Function")]}, defs={"m.py::<module>": {"v": [entry(1, "0")]}},
               references=refs)
    card = ix.get_definition(target)
    assert card["id"] == target
    assert card.get("referenced_by", []) == [
        {"scope": f"m.py::s{i}", "kind": "name", "lines": [1, 2, 3, 4, 5]} for i in range(rows)]
    assert card.get("referenced_by_more") == more
    assert ("referenced_by" in card) is bool(count)


# --- the definition query -------------------------------------------------------

def bindings_map(count, monkeypatch, name="tmp"):
    """count functions f0.. each binding `name`; f1's entry has no line and no rhs."""
    defs = {f"m.py::f{i}#Function": {name: [entry(3 + i, f"value_{i}_" + "v" * 70)]} for i in range(count)}
    if count > 1:
        defs["m.py::f1#Function"][name] = [{"kind": "unknown"}]
    return index({"m.py": [item("Function", f"f{i}#Function") for i in range(count)]}, defs=defs,
                 monkeypatch=monkeypatch)


def test_an_exact_binding_id_beats_resolution():
    holder = item("Class", "Holder#Class", name="m.py::x")  # a label that resolution matches exactly
    ix = index({"m.py": [holder]}, defs={"m.py::<module>": {"x": [entry(1, "0")]}})
    assert ix.get_definition("m.py::x")["symbolKind"] == "Binding"
    assert ix.get_definition("m.py::Holder#Class")["id"] == "m.py::Holder#Class"


def test_a_substring_match_never_reaches_bindings():
    ix = index({"m.py": [item("Function", "counter_total#Function")]},
               defs={"m.py::<module>": {"total": [entry(1, "0")]}})
    assert ix.get_definition("total")["id"] == "m.py::counter_total#Function"


@pytest.mark.parametrize("query", ["limit", "LIMIT", "LiMiT"])
def test_a_binding_name_matches_in_any_case(query):
    ix = index({"pkg/mod.py": []}, defs={"pkg/mod.py::<module>": {"LIMIT": [entry(3, "7")]}})
    assert ix.get_definition(query)["id"] == "pkg/mod.py::LIMIT"


def test_the_owner_qualified_shorthand_finds_a_binding():
    ix = index({"a.py": [item("Class", "Widget#Class")]},
               defs={"a.py::Widget#Class": {"size": [entry(4, "3")]}, "a.py::<module>": {}})
    for query in ("Widget.size", "widget::SIZE"):
        assert ix.get_definition(query)["id"] == "a.py::Widget#Class::size"


@pytest.mark.parametrize("count, rows", [(2, 2), (25, 20)])
def test_several_bindings_are_ambiguous(same, monkeypatch, count, rows):
    answer = bindings_map(count, monkeypatch).get_definition("tmp")
    assert list(answer) == ["ambiguous"] and len(answer["ambiguous"]) == rows
    same(answer["ambiguous"][:2], [
        {"id": "m.py::f0#Function::tmp", "label": "tmp", "symbolKind": "Binding", "scope": "m.py::f0#Function",
         "line": 3, "value": "value_0_" + "v" * 52},
        {"id": "m.py::f1#Function::tmp", "label": "tmp", "symbolKind": "Binding", "scope": "m.py::f1#Function",
         "line": None, "value": ""},
    ])
    assert [r["id"] for r in answer["ambiguous"]] == [f"m.py::f{i}#Function::tmp" for i in range(rows)]


@pytest.mark.parametrize("query, error", [
    ("nosuch", "no symbol matching 'nosuch'"),
    ("it's", "no symbol matching \"it's\""),
    (42, "no symbol matching '42'"),
])
def test_a_miss(monkeypatch, query, error):
    assert bindings_map(1, monkeypatch).get_definition(query) == {"error": error}


@pytest.mark.parametrize("bad", [None, ["tmp"], b"tmp"])
def test_a_query_that_is_not_a_name_raises_type_error(monkeypatch, bad):
    with pytest.raises(TypeError, match="name_or_id"):
        bindings_map(1, monkeypatch).get_definition(bad)


def test_an_ambiguous_symbol_is_the_resolvers_answer():
    ix = index({"a.py": [item("Function", "run#Function")], "b.py": [item("Function", "run#Function")]})
    answer = ix.get_definition("run")
    assert answer == {"ambiguous": [ix._brief("a.py::run#Function"), ix._brief("b.py::run#Function")]}


# --- definition cards -----------------------------------------------------------

def test_the_card_keys_in_order(same, monkeypatch):
    f = item("Function", "f#Function", [item("Function", "f#Function.inner#Function")], docstring="",
             returns="int", parameters=["a"], signature="f(a)")
    cands = [{"caller": "m.py::f#Function", "callee_name": "go", "candidates": ["m.py::g#Function"],
              "sites": [{"line": 4}]},
             {"caller": "m.py::g#Function", "callee_name": "f", "candidates": ["m.py::f#Function"], "sites": []}]
    ix = index({"m.py": [f, item("Function", "g#Function")]}, references=[ref("m.py::f#Function")] * 9,
               candidates=cands, monkeypatch=monkeypatch)
    ix.apply_observed({"dynamic": [{"callee": "m.py::f#Function"}]})
    card = ix.get_definition("m.py::f#Function")
    assert list(card) == ["id", "label", "symbolKind", "path", "line_span", "called_by", "refs", "observed",
                          "parent", "children", "parameters", "signature", "returns", "docstring",
                          "referenced_by", "referenced_by_more", "might_call", "might_be_called_by"]
    same(card["children"], [ix._brief("m.py::f#Function.inner#Function")])
    assert card["observed"] == {"reason": "dynamic"} and card["parent"] == "m.py::<module>"
    assert card["docstring"] == "" and card["refs"] == 9
    same(card["might_call"], [{"name": "go", "candidates": [ix._brief("m.py::g#Function")], "lines": [4]}])
    same(card["might_be_called_by"], [ix._brief("m.py::g#Function")])


def test_a_module_card(same):
    ix = index({"m.py": {"structure": [item("Function", "f#Function")], "imports": [
        {"source": "import os", "is_wildcard": False, "resolved": []},
        {"source": "from pkg import *", "is_wildcard": True, "resolved": ["pkg/__init__.py"]},
        {"source": "import bare"}]}, "empty.py": []})
    card = ix.get_definition("m.py::<module>")
    assert card["parent"] is None and [c["id"] for c in card["children"]] == ["m.py::f#Function"]
    same(card["imports"], [
        {"source": "import os", "is_wildcard": False, "resolved": []},
        {"source": "from pkg import *", "is_wildcard": True, "resolved": ["pkg/__init__.py"]},
        {"source": "import bare", "is_wildcard": False, "resolved": []}])
    assert ix.get_definition("empty.py::<module>")["imports"] == []
    assert "imports" not in ix.get_definition("m.py::f#Function")


def test_a_css_card_declares_the_last_value_of_each_name(same, monkeypatch):
    rule = item("CssRule", "css::.btn", name=".btn")
    ix = index({"m.py": [rule]}, defs={"m.py::css::.btn": {
        "color": [entry(3, "red", "css"), entry(4, "blue", "css")], "gap": [], "margin": [{"line": 5, "kind": "css"}],
        "padding": [entry(6, "2px", "css")]}}, monkeypatch=monkeypatch)
    card = ix.get_definition("m.py::css::.btn")
    same(card["declarations"], {"color": "blue", "margin": "", "padding": "2px"})
    assert list(card)[-1] == "declarations"
    bare = index({"m.py": [rule]}).get_definition("m.py::css::.btn")
    assert bare["declarations"] == {}
    assert "declarations" not in ix.get_definition("m.py::<module>")


def test_forty_children_are_all_listed():
    cls = item("Class", "Big#Class", [item("Method", f"Big#Class.m{i}#Method") for i in range(40)])
    card = index({"m.py": [cls]}).get_definition("m.py::Big#Class")
    assert [c["id"] for c in card["children"]] == [f"m.py::Big#Class.m{i}#Method" for i in range(40)]


def test_candidate_rows_keep_empty_candidates_and_skip_lineless_sites(same, monkeypatch):
    cands = [{"caller": "m.py::f#Function", "callee_name": "a", "candidates": ["gone.py::x", "m.py::g#Function"],
              "sites": [{"line": 1}, {"args": "x"}, {"line": None}, {"line": 2}, {"line": 3}, {"line": 4},
                        {"line": 5}, {"line": 6}]},
             {"caller": "m.py::f#Function", "callee_name": "b", "candidates": ["gone.py::y"], "sites": []}]
    ix = index({"m.py": [item("Function", "f#Function"), item("Function", "g#Function")]},
               candidates=cands, monkeypatch=monkeypatch)
    same(ix.get_definition("m.py::f#Function")["might_call"], [
        {"name": "a", "candidates": [ix._brief("m.py::g#Function")], "lines": [1, 2, 3, 4, 5]},
        {"name": "b", "candidates": [], "lines": []}])


def test_candidate_callers_are_listed_once_and_only_when_nodes(monkeypatch):
    callers = ["m.py::c0#Function"] * 3 + [f"gone.py::g{i}" for i in range(10)] + [
        f"m.py::c{i}#Function" for i in range(1, 12)]
    cands = [{"caller": c, "callee_name": "t", "candidates": ["m.py::t#Function"], "sites": []} for c in callers]
    ix = index({"m.py": [item("Function", "t#Function")] + [item("Function", f"c{i}#Function") for i in range(12)]},
               candidates=cands, monkeypatch=monkeypatch)
    card = ix.get_definition("m.py::t#Function")
    assert [r["id"] for r in card["might_be_called_by"]] == [f"m.py::c{i}#Function" for i in range(8)]
    assert "might_call" not in card


def test_a_plain_card_has_no_conditional_keys():
    card = index({"m.py": [item("Function", "f#Function")]}).get_definition("m.py::f#Function")
    assert list(card) == ["id", "label", "symbolKind", "path", "line_span", "called_by", "refs", "parent", "children"]


# --- on a real map -----------------------------------------------------------------

def test_a_module_constant_read_by_a_function(tmp_path):
    (tmp_path / "m.py").write_text("MAX = 5\n\n\ndef f():\n    return MAX + 1\n")
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)))
    card = ix.get_definition("m.py::MAX")
    assert card["symbolKind"] == "Binding" and card["assignments"] == [{"line": 1, "rhs": "5", "kind": "literal"}]
    assert {"scope": "m.py::f#Function", "kind": "name", "lines": [5]} in card["referenced_by"]
    assert ix.get_definition("MAX")["id"] == "m.py::MAX"


def test_a_css_rule_in_a_python_string(tmp_path):
    css = "\n".join(["#main .btn {", "  color: red;", "  color: blue;", "  padding: 2px 4px 2px 4px;",
                     "  margin: 0 auto 0 auto;", "  border: 1px solid black;", "  font-family: Georgia, serif;", "}"])
    assert len(css) > 150
    (tmp_path / "m.py").write_text("STYLE = '''\n" + css + "\n'''\n")
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)))
    card = ix.get_definition("m.py::css::#main .btn")
    assert card["declarations"] == {"color": "blue", "padding": "2px 4px 2px 4px", "margin": "0 auto 0 auto",
                                    "border": "1px solid black", "font-family": "Georgia, serif"}
    assert card["parent"] == "m.py::<module>"


def test_a_binding_rows_value_is_cut_at_sixty_characters(monkeypatch):
    defs = {f"m.py::f{i}#Function": {"t": [entry(1, "é" * 70 if i else "ab")]} for i in range(2)}
    ix = index({"m.py": [item("Function", f"f{i}#Function") for i in range(2)]}, defs=defs,
               monkeypatch=monkeypatch)
    assert [r["value"] for r in ix.get_definition("t")["ambiguous"]] == ["ab", "é" * 60]
