import pytest

import colloquy


def _index(lines, item=None):
    """An index over one file a.py of `lines` lines holding at most one item n."""
    record = {"path": "a.py", "structure": []}
    if lines is not None:
        record["line_count"] = lines
    if item is not None:
        kind, start, end = item
        node = {"type": kind, "name": "n", "qualified_name": "n", "start_line": start, "children": []}
        if end is not None:
            node["end_line"] = end
        record["structure"].append(node)
    return colloquy.CodeIndex({"files": [record], "edges": []})


@pytest.mark.parametrize("lines, item, want", [
    (5502, None, "1-5502"),
    (None, None, "1-"),
    (0, None, "1-"),
    (5502, ("Class", 184, 184), "184-"),
    (5502, ("Class", 10, 25), "10-25"),
    (5502, ("Class", 10, 9), "10-"),
    (5502, ("Class", 0, 7), "1-7"),
    (5502, ("Function", 12, None), "12-"),
    (5502, ("Module", 0, None), "1-5502"),
])
def test_span(lines, item, want):
    ix = _index(lines, item)
    assert ix._span("a.py::n" if item else "a.py::<module>") == want


def test_span_of_the_fixtures_module(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    assert ix._span("a.py::<module>") == "1-5502"
    assert ix._span("pkg/util.py::<module>") == "1-"


def test_brief_keys_and_counts(shop_map, same):
    ix = colloquy.CodeIndex(shop_map)
    same(ix._brief("a.py::Widget#Class"), {
        "id": "a.py::Widget#Class", "label": "Widget", "symbolKind": "Class", "path": "a.py",
        "line_span": "184-", "called_by": 0, "refs": 2})
    same(ix._brief("a.py::Widget#Class.__init__#Method")["called_by"], 1)
    assert ix._brief("a.py::LIMIT")["refs"] == 0


def test_observed_is_eighth_and_only_on_a_stamped_node(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    assert "observed" not in ix._brief("a.py::run#Function")
    ix.apply_observed({"dynamic": [{"callee": "a.py::run#Function"}]})
    row = ix._brief("a.py::run#Function")
    assert list(row) == ["id", "label", "symbolKind", "path", "line_span", "called_by", "refs", "observed"]
    assert row["observed"] is ix.nodes["a.py::run#Function"]["observed"]
    assert "observed" not in ix._brief("a.py::Widget#Class")


def test_a_row_is_new_on_every_call(shop_map):
    ix = colloquy.CodeIndex(shop_map)
    assert ix._brief("a.py::LIMIT") is not ix._brief("a.py::LIMIT")


@pytest.mark.parametrize("method", ["_brief", "_span"])
@pytest.mark.parametrize("bad", ["a.py::nope", "a.py::x", 7])
def test_an_unknown_id_raises_key_error(shop_map, method, bad):
    ix = colloquy.CodeIndex(shop_map)
    with pytest.raises(KeyError) as info:
        getattr(ix, method)(bad)
    assert info.value.args == (bad,)
