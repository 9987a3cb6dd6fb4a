"""The query methods' argument checks: each wrong value is named by its argument, the first one wins."""
import pytest

import colloquy


@pytest.fixture(scope="module")
def ix():
    record = {"path": "a.py", "structure": [{"type": "Function", "name": "f", "qualified_name": "f#Function",
                                             "start_line": 1, "end_line": 3, "children": []}]}
    return colloquy.CodeIndex({"files": [record], "edges": []})


@pytest.mark.parametrize("call, error, text", [
    (lambda ix: ix.get_callers(None), TypeError, "name_or_id must be str"),
    (lambda ix: ix.trace_path(None, object()), TypeError, "from_name_or_id must be str"),
    (lambda ix: ix.trace_path("f", [1]), TypeError, "to_name_or_id must be str"),
    (lambda ix: ix._origins_of_name(1, 2, "x", "y", set(), []), TypeError, "name must be str"),
    (lambda ix: ix._origins_of_name("v", 2, "x", "y", set(), []), TypeError, "scope_id must be str"),
    (lambda ix: ix._origins_of_name("v", None, "x", "y", set(), []), TypeError, "line must be int"),
    (lambda ix: ix._origins_of_name("v", None, 1, "y", set(), []), TypeError, "depth must be int"),
    (lambda ix: ix._origins_of_field("C", 3, 1, set(), []), TypeError, "field must be str"),
    (lambda ix: ix._sinks_of_name("v", None, 1, 1, set(), []), TypeError, "scope_id must be str"),
    (lambda ix: ix.read_source("f", "1"), TypeError, "start_line must be int"),
    (lambda ix: ix.read_source("f", 1, 2, max_chars="9"), TypeError, "max_chars must be int"),
    (lambda ix: ix.markup_find_anchor(5), TypeError, "query must be str"),
    (lambda ix: ix.linkify(b"<p>"), TypeError, "answer_html must be str"),
    (lambda ix: ix._span(7), KeyError, "7"),
    (lambda ix: ix._binding_card(7), KeyError, "7"),
])
def test_the_wrong_argument_is_named(ix, call, error, text):
    with pytest.raises(error, match=text):
        call(ix)


def test_a_number_is_a_name_and_results_are_host_values(ix):
    assert ix.get_callers(12) == {"error": "no symbol matching '12'"}
    assert ix._resolve("a.py::f#Function") == ["a.py::f#Function"] and ix._resolve_line_locator("zz") is None
    assert ix._enclosing_container(None) is None and ix._method_names(3) == set()
