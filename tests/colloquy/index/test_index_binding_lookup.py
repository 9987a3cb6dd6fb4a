import pytest

W = "src/w.py::Widget#Class"
OUTER = "src/w.py::Outer#Class.Widget#Class"
MATRIX = "src/m.py::Matrix#Class"


@pytest.fixture
def caches(tree_index):
    return tree_index({"src/w.py": [], "src/m.py": []}, defs={
        W: {"cache": [{"line": 4, "rhs": "{}"}], "size": [{"line": 5, "rhs": "0"}]},
        OUTER: {"Cache": [{"line": 9, "rhs": "None"}]},
        MATRIX: {"cache": [{"line": 2, "rhs": "[]"}]},
        "src/w.py::<module>": {"cache": [{"line": 1, "rhs": "dict()"}], "cached": []},
    })


@pytest.mark.parametrize("text, want", [
    ("Widget.cache", [W + "::cache", OUTER + "::Cache"]),  # a plain suffix: Outer.Widget ends with Widget
    ("widget::CACHE", [W + "::cache", OUTER + "::Cache"]),
    ("Outer.Widget.cache", [OUTER + "::Cache"]),
    ("src/w.py::Widget::cache", [W + "::cache"]),
    ("trix.cache", [MATRIX + "::cache"]),
    (".cache", [W + "::cache", OUTER + "::Cache", MATRIX + "::cache", "src/w.py::cache"]),
    ("w.py.cache", []),  # the module scope ends with "::<module>"
    ("src/w.py::<module>::cache", ["src/w.py::cache"]),
    ("cache", []),
    ("Widget.cach", []),
    ("Widget#Class.cache", []),  # the owner hint is compared with the tag-free scope
])
def test_resolve_binding(caches, text, want):
    assert caches._resolve_binding(text) == want


def _one_binding(tree_index, seq):
    return tree_index({"a.py": []}, defs={"a.py::f#Function": {"v": seq}})._binding_brief("a.py::f#Function::v")


@pytest.mark.parametrize("seq, line, value", [
    ([{"line": 7, "rhs": "x" * 100}, {"line": 9, "rhs": "y"}], 7, "x" * 60),
    ([{"line": 7, "rhs": "\u00e9\U0001f600" * 40}], 7, "\u00e9\U0001f600" * 30),  # code points, not bytes
    ([{"line": 7, "rhs": "short"}], 7, "short"),
    ([{"line": 7, "rhs": ""}], 7, ""),
    ([], None, ""),
])
def test_binding_brief(tree_index, same, seq, line, value):
    same(_one_binding(tree_index, seq), {"id": "a.py::f#Function::v", "label": "v", "symbolKind": "Binding",
                                         "scope": "a.py::f#Function", "line": line, "value": value})


def test_binding_brief_of_a_module_binding(caches, same):
    same(caches._binding_brief("src/w.py::cache"), {"id": "src/w.py::cache", "label": "cache", "symbolKind": "Binding",
                                                    "scope": "src/w.py::<module>", "line": 1, "value": "dict()"})


@pytest.mark.parametrize("bad", ["src/w.py::nope", "src/w.py::Widget#Class", 5])
def test_binding_brief_of_an_unknown_id_raises_key_error(caches, bad):
    with pytest.raises(KeyError):
        caches._binding_brief(bad)
