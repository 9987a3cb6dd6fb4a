"""A binding id, as search_symbols hands it out, is taken by every tool that takes an id."""
import pytest

import colloquy
import terrain2

APP = """\
def helper():
    return 1


def run(flag):
    value = helper()
    total = value + 1
    print(total)
    return total
"""


@pytest.fixture(scope="module")
def index(tmp_path_factory):
    root = tmp_path_factory.mktemp("bindings")
    (root / "app.py").write_text(APP)
    return colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))


def tool(index, name, **kwargs):
    return colloquy.run_index_tool(index, name, kwargs, None)


@pytest.fixture(scope="module")
def bid(index):
    [row] = [r for r in index.search_symbols("total") if r["symbolKind"] == "Binding"]
    return row["id"]


def test_the_id_is_the_one_search_hands_out(bid, index):
    assert bid == "app.py::run#Function::total"
    assert tool(index, "get_definition", name_or_id=bid)["symbolKind"] == "Binding"


def test_its_origins_and_uses(index, bid):
    back = tool(index, "backflow", name_or_id=bid)
    assert back["target"] == index._binding_brief(bid)
    assert back["origins"][0]["via"][0] == "total@run#Function <- value + 1 (line 7)"
    assert any(o["kind"] == "call_return" and "helper" in o["detail"] for o in back["origins"])
    uses = tool(index, "forwardflow", name_or_id=bid)
    assert uses["target"]["id"] == bid
    assert {s["kind"] for s in uses["sinks"]} >= {"into_external", "returned"}
    assert uses["sinks"][0]["via"][0] == "total = value + 1 @ run#Function:7"


def test_its_source_is_its_line(index, bid):
    out = tool(index, "read_source", name_or_id=bid)
    assert (out["start_line"], out["end_line"], out["source"]) == (7, 7, "    total = value + 1")
    assert tool(index, "read_source", name_or_id=bid, start_line=1, end_line=20)["source"] == "    total = value + 1"
    assert "lies outside the file" in tool(index, "read_source", name_or_id=bid, start_line=50, end_line=60)["error"]


def test_its_profile(index, bid):
    out = tool(index, "profile", name_or_id=bid)
    assert out["symbol"]["id"] == bid and out["assignments"] == [{"line": 7, "rhs": "value + 1"}]
    assert out["origins"] == tool(index, "backflow", name_or_id=bid)["origins"]
    assert out["sinks"] == tool(index, "forwardflow", name_or_id=bid)["sinks"]
    assert list(out)[-1] == "more"


SCOPE = "app.py::run#Function"


@pytest.mark.parametrize("name, extra, text", [
    ("get_callers", {}, "not a function: nothing calls it and it makes no calls. get_definition lists who holds it "
                        "(referenced_by), forwardflow where its value goes, backflow where it comes from"),
    ("call_tree", {}, "not a function: nothing calls it and it makes no calls. get_definition lists who holds it "
                      "(referenced_by), forwardflow where its value goes, backflow where it comes from"),
    ("get_hierarchy", {}, "not a type: it has no bases or subclasses. get_definition lists its assignments"),
    ("skim_source", {}, "with no body to outline: get_definition lists its assignments, read_source shows its "
                        "line; skim_source its scope " + SCOPE),
    ("list_external_calls", {}, "not a scope: it makes no calls of its own. list_external_calls on its scope "
                                + SCOPE + " lists that scope's"),
    ("list_unresolved_calls", {}, "not a scope: it makes no calls of its own. list_unresolved_calls on its scope "
                                  + SCOPE + " lists that scope's"),
    ("list_dependencies", {}, "not a scope: it makes no calls of its own. list_dependencies on its scope "
                              + SCOPE + " lists that scope's"),
])
def test_a_query_without_meaning_on_a_value_says_so_and_names_the_tool_that_has_one(index, bid, name, extra, text):
    want = bid + " is a binding (a value), " + colloquy._alias_text(text)
    assert tool(index, name, name_or_id=bid, **extra) == {"error": want}


@pytest.mark.parametrize("ends", [("b", "run"), ("run", "b")])
def test_trace_path_with_a_binding_at_either_end(index, bid, ends):
    names = [bid if e == "b" else e for e in ends]
    out = tool(index, "trace_path", from_name_or_id=names[0], to_name_or_id=names[1])
    assert out == {"error": bid + " is a binding (a value), " + colloquy._alias_text(
        "not a function: trace_path connects functions. backflow and forwardflow follow a value")}


def test_a_scope_id_is_never_aliased_inside_the_text(tmp_path):
    (tmp_path / "profile.py").write_text("def backflow():\n    x = 1\n    return x\n")
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(tmp_path)), str(tmp_path))
    out = tool(ix, "skim_source", name_or_id="profile.py::backflow#Function::x")
    assert out["error"].endswith("its scope profile.py::backflow#Function")
