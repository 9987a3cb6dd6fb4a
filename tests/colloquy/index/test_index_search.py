import pytest


def F(name, start, end, *children, q=None):
    return ("Function", name, start, end, list(children), *([q] if q else []))


def ids(rows):
    return [r["id"] for r in rows]


@pytest.fixture
def totals(tree_index):
    return tree_index(
        {"m.py": [F("total_sum", 1, 5), F("Total", 6, 9), F("pack", 10, 11), F("_skyline_pack", 12, 13),
                  F("build_pack", 14, 15)]},
        defs={"m.py::total_sum#Function": {"TOTAL": [{"line": 2, "rhs": "0"}], "subtotal": [{"line": 3, "rhs": "1"}]},
              "m.py::<module>": {"pack": [{"line": 20, "rhs": "pack()"}], "packer": []}})


@pytest.mark.parametrize("query, want", [
    ("total", ["m.py::Total#Function", "m.py::total_sum#Function::TOTAL", "m.py::total_sum#Function",
               "m.py::total_sum#Function::subtotal"]),
    ("pack", ["m.py::pack#Function", "m.py::pack", "m.py::_skyline_pack#Function", "m.py::build_pack#Function",
              "m.py::packer"]),
    ("nothing here", []),
])
def test_exact_before_substring_symbols_before_bindings(totals, query, want):
    assert ids(totals.search_symbols(query)) == want


def test_rows_are_brief_rows_and_binding_rows(totals, same):
    rows = totals.search_symbols("total")
    same(rows[0], totals._brief("m.py::Total#Function"))
    same(rows[1], totals._binding_brief("m.py::total_sum#Function::TOTAL"))
    assert rows[1]["symbolKind"] == "Binding"


@pytest.mark.parametrize("query, want", [
    ("m.py::Total", ["m.py::Total#Function"]),
    ("M.PY::TOTAL#FUNCTION", ["m.py::Total#Function"]),
    ("m.py::total_sum#Function::TOTAL", []),  # a binding id takes the resolution route
    ("m.py", ["m.py::<module>"]),  # no separator: a module by its label
    ("m.py:7", ["m.py::Total#Function"]),
    ("m.py:1", ["m.py::total_sum#Function"]),
])
def test_id_like_queries_give_symbol_rows_by_resolution(totals, query, want):
    assert ids(totals.search_symbols(query)) == want


def test_path_queries_give_resolution_order(tree_index):
    ix = tree_index({f"d{n:02}/x.py": [F("run", 1, 2)] for n in range(35)},
                    defs={"d00/x.py::<module>": {"x": [{"line": 1, "rhs": "1"}]}})
    rows = ix.search_symbols("x.py::run")
    assert ids(rows) == [f"d{n:02}/x.py::run#Function" for n in range(30)]
    assert ids(ix.search_symbols("d00\\x.py")) == ["d00/x.py::<module>"]


@pytest.fixture
def many(tree_index):
    files = {f"d{n:02}/m.py": [F("dup", 1, 2)] for n in range(35)}
    files["e.py"] = [F("dupe", 1, 2)]
    return tree_index(files, defs={"e.py::<module>": {"dup": [{"line": 1, "rhs": "1"}]}})


def test_more_than_30_exact_hits_give_the_first_30(many):
    assert ids(many.search_symbols("dup")) == [f"d{n:02}/m.py::dup#Function" for n in range(30)]


def test_an_empty_query_gives_the_first_30_nodes(many):
    assert ids(many.search_symbols("")) == list(many.nodes)[:30]


def test_a_list_gives_a_dict_keyed_by_first_occurrence(totals, same):
    same(totals.search_symbols(["pack", "Total", "pack"]),
         {"pack": totals.search_symbols("pack"), "Total": totals.search_symbols("Total")})
    same(totals.search_symbols(["pack", "pack"]), {"pack": totals.search_symbols("pack")})
    same(totals.search_symbols([]), {})
    assert totals._search_one("pack") == totals.search_symbols("pack")


@pytest.mark.parametrize("bad", [None, 5, ("pack",), {"pack": 1}, ["pack", 5], ["pack", None]])
def test_search_takes_a_text_or_a_list_of_texts(totals, bad):
    with pytest.raises(TypeError, match="query"):
        totals.search_symbols(bad)
