import pytest

import refiner


def edge(caller, callee, n):
    return {"caller": caller, "callee": callee, "sites": [{"line": i + 1} for i in range(n)]}


def test_load_call_edges_counts_sites_per_pair_in_first_seen_order():
    data = {"edges": [edge("a", "b", 2), edge("a", "c", 0), edge("b", "a", 1), edge("a", "b", 5)]}
    table = refiner.load_call_edges(data)
    assert list(table.items()) == [(("a", "b"), 5), (("a", "c"), 0), (("b", "a"), 1)]
    assert all(type(k) is tuple for k in table)


class Name(str):
    """A str of another type, hashing unlike its text."""

    def __hash__(self):
        return 7

    def __eq__(self, other):
        return str.__eq__(self, other)


@pytest.mark.parametrize("caller, callee", [
    (Name("a"), "b"),
    ("a", Name("b")),
    ("a\udc80", "b\ud800"),
])
def test_load_call_edges_keys_are_plain_strs_of_the_texts(caller, callee):
    table = refiner.load_call_edges({"edges": [edge(caller, callee, 1), edge(str(caller), str(callee), 3)]})
    assert list(table.items()) == [((str(caller), str(callee)), 3)]
    (key,) = table
    assert [type(part) for part in key] == [str, str]


def test_load_call_edges_reads_an_enriched_map_alike(map_doc):
    assert refiner.load_call_edges(refiner.parse(map_doc)) == refiner.load_call_edges(map_doc) == {
        ("app/cli.py::main#Function", "app/io.py::load#Function"): 2}


def test_load_call_edges_of_no_edges_is_empty_and_the_input_unchanged():
    data = {"edges": []}
    assert refiner.load_call_edges(data) == {}
    assert data == {"edges": []}


@pytest.mark.parametrize("data, key", [
    ({}, "edges"),
    ({"edges": [{"callee": "b", "sites": []}]}, "caller"),
    ({"edges": [{"caller": "a", "sites": []}]}, "callee"),
    ({"edges": [{"caller": "a", "callee": "b"}]}, "sites"),
])
def test_load_call_edges_missing_keys(data, key):
    with pytest.raises(KeyError) as e:
        refiner.load_call_edges(data)
    assert e.value.args == (key,)


@pytest.mark.parametrize("sites", [None, 3, True])
def test_load_call_edges_sites_without_length(sites):
    with pytest.raises(TypeError):
        refiner.load_call_edges({"edges": [{"caller": "a", "callee": "b", "sites": sites}]})


def edge_counts_model(edges):
    """What the table is: each pair's plain strs, first place, last count."""
    out = {}
    for e in edges:
        out[(str(e["caller"]), str(e["callee"]))] = len(e["sites"])
    return out


def many_edges(n=5000):
    """Enough edges for several batches on the pool's threads, with repeats
    near and far and sites of every plain kind."""
    kinds = [lambda k: [{"line": 1}] * k, lambda k: tuple(range(k)), lambda k: {str(i): i for i in range(k)},
             lambda k: "\u00e9\U0001f600x"[:k]]
    return [{"caller": f"m{i % 701}.py::f#Function", "callee": f"m{(i * 7) % 389}.py::g#Function",
             "sites": kinds[i % 4](i % 4)} for i in range(n)]


class Sized:
    """Sites whose length runs host code that changes a later edge."""

    def __init__(self, later):
        self.later = later

    def __len__(self):
        self.later["sites"] = [1, 2, 3, 4, 5, 6]
        return 2


class Edge(dict):
    pass


def odd_at(where):
    """Many edges, the one at `where` not plain in one of several ways."""
    def put(change):
        edges = many_edges()
        change(edges)
        return edges
    return [
        put(lambda es: es.__setitem__(where, Edge(es[where]))),
        put(lambda es: es[where].__setitem__("caller", Name(es[where]["caller"]))),
        put(lambda es: es[where].__setitem__(3, "a key that is not a str")),
        put(lambda es: es[where].__setitem__("sites", Sized(es[where + 1]))),
        put(lambda es: es[where].__setitem__("sites", bytearray(b"abc"))),
    ]


@pytest.mark.parametrize("edges", [many_edges(), many_edges(4097)] + odd_at(4500) + odd_at(3),
                         ids=lambda es: f"{len(es)}-edges")
def test_load_call_edges_of_many_edges_equal_the_loop_over_them(edges):
    expected_edges = [dict(e) for e in edges]
    for i, e in enumerate(edges):  # the model sees what the loop would see at each turn
        if isinstance(e["sites"], Sized):
            expected_edges[i]["sites"] = [0, 0]
            expected_edges[i + 1]["sites"] = [1, 2, 3, 4, 5, 6]
    table = refiner.load_call_edges({"edges": edges})
    assert list(table.items()) == list(edge_counts_model(expected_edges).items())
    assert all(type(a) is str and type(b) is str for a, b in table)


@pytest.mark.parametrize("bad, error", [
    ({"callee": "b", "sites": []}, KeyError),
    ({"caller": "a", "callee": "b", "sites": None}, TypeError),
    ({"caller": 5, "callee": "b", "sites": []}, TypeError),
    ("not an edge", TypeError),
])
def test_load_call_edges_of_many_edges_fails_at_the_bad_one_as_the_loop_does(bad, error):
    for where in (0, 4999):
        edges = many_edges()
        edges[where] = bad
        with pytest.raises(error):
            refiner.load_call_edges({"edges": edges})


def test_load_call_edges_of_an_edge_tuple():
    edges = many_edges(3000)
    assert list(refiner.load_call_edges({"edges": tuple(edges)}).items()) == list(edge_counts_model(edges).items())


@pytest.mark.parametrize("parts, want", [
    ([], "dir::"),
    (["src"], "dir::src"),
    (("src", "app", "io"), "dir::src/app/io"),
    (["a", "", "b"], "dir::a//b"),
    (["a/b", "c::d", " e "], "dir::a/b/c::d/ e "),
])
def test_dir_node_id(parts, want):
    assert refiner.dir_node_id(parts) == want


def test_dir_node_id_refuses_a_component_that_is_not_text():
    with pytest.raises(TypeError):
        refiner.dir_node_id(["a", 3])


SPLITS = [
    ("", []),
    ("  \t\n ", []),
    ("  x  ", ["x"]),
    ("a, b ,c", ["a", "b", "c"]),
    ("a,\n  b + c\n", ["a", "b + c"]),
    ("f(x,\n y)", ["f(x,\n y)"]),
    ("a, b,", ["a", "b"]),
    ("a, b,   ", ["a", "b"]),
    (",a", ["", "a"]),
    ("a,,b", ["a", "", "b"]),
    (",", [""]),
    ("f(a, [b, {c: d, e: (f, g)}]), h", ["f(a, [b, {c: d, e: (f, g)}])", "h"]),
    ("'a, b', \"c, d\", `e, f`", ["'a, b'", '"c, d"', "`e, f`"]),
    ("(a, b], c", ["(a, b]", "c"]),
    ("a), b", ["a), b"]),
    ("a), b, (c, d", ["a), b, (c", "d"]),
    ("a), b(, c", ["a), b(", "c"]),
    ("f(a, b, c", ["f(a, b, c"]),
    ("Map<K, V> m, n", ["Map<K", "V> m", "n"]),
    ("\"it's, fine\", x", ["\"it's, fine\"", "x"]),
    ("'a\\', b', c", ["'a\\', b'", "c"]),
    ("'a\\\\', b", ["'a\\\\'", "b"]),
    ("x, 'abc\\", ["x", "'abc\\"]),
    ("a\\, b", ["a\\", "b"]),
    ("x, 'never closed, at all", ["x", "'never closed, at all"]),
    ('"""a, b""", c', ['"""a, b"""', "c"]),
    ("\u00a0a\u3000, \u2003b\u00a0", ["a", "b"]),
    ("\u00e9t\u00e9, \u4e2d(\u6587, x)", ["\u00e9t\u00e9", "\u4e2d(\u6587, x)"]),
    ("'\\\u00e9', z", ["'\\\u00e9'", "z"]),
    ("*args, **kw, key=val", ["*args", "**kw", "key=val"]),
]


@pytest.mark.parametrize("text, want", SPLITS, ids=[repr(t) for t, _ in SPLITS])
def test_split_top_level_args(text, want):
    assert refiner._split_top_level_args(text) == want


def test_split_top_level_args_needs_text():
    with pytest.raises(TypeError):
        refiner._split_top_level_args(None)
