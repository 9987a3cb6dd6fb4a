import os

import pytest

import colloquy
import terrain2
from listing_maps import make_index, make_map

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "polyglot")
NO_LIBS = "no third-party libraries detected"
SEE_ALSO = "non-code repo files (images/data/configs/docs) moved to list_unlisted_files"
NOTHING = "every repo file was analyzable -- nothing unlisted"
EXCLUDED = ("directories the walk deliberately skipped (vendored/build/VCS) -- their contents are not in the map, "
            "the file inventory, or orvane_grep")
UNLISTED = ("in the repo but not in the code map. read_source(<path>) reads any unlisted file; orvane_grep "
            "searches only the markup ones (HTML, CSS, scripts), so use shell grep for the rest.")


def hand_index(monkeypatch, **extra):
    return make_index(monkeypatch, make_map({"a.py": [("F", "f", 1, 3)]}, **extra))


# ---- the dependency listing -------------------------------------------------

@pytest.mark.parametrize("extra, want", [
    ({}, {"note": NO_LIBS}),
    ({"third_party": {}, "other_files": ["logo.png"]}, {"note": NO_LIBS, "see_also": SEE_ALSO}),
    ({"third_party": {"unresolved_imports": [{"source": "from .x import y", "file": "a.py", "reason": "r"}]}},
     {"unresolved_imports": [{"source": "from .x import y", "file": "a.py", "reason": "r"}]}),
    ({"third_party": {"imports": ["import requests"], "libraries": [{"root": "requests", "calls": 2}]}},
     {"third_party": {"imports": ["import requests"], "libraries": [{"root": "requests", "calls": 2}]}}),
])
@pytest.mark.parametrize("arg", [None, ""])
def test_the_whole_project(monkeypatch, same, extra, want, arg):
    same(hand_index(monkeypatch, **extra).list_dependencies(arg), want)


def test_whole_project_calls_leave_the_surface_alone(monkeypatch, same):
    surface = {"imports": ["import requests"], "unresolved_imports": [{"source": "import x", "file": "a.py",
                                                                       "reason": "r"}]}
    ix = hand_index(monkeypatch, third_party=surface)
    first, second = ix.list_dependencies(), ix.list_dependencies()
    same(first, second)
    assert list(first) == ["third_party", "unresolved_imports"]
    assert first["third_party"] == {"imports": ["import requests"]}
    assert first["third_party"] is not ix.third_party
    assert list(ix.third_party) == ["imports", "unresolved_imports"]
    assert first["third_party"]["imports"] is ix.third_party["imports"]  # a shallow copy


@pytest.fixture
def lib_tree(tmp_path):
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "mod.py").write_text(
        "import json\nimport requests\n\n\ndef one():\n    json.dumps(1)\n    requests.get('x')\n\n\n"
        "def two():\n    json.loads('1')\n")
    (tmp_path / "pkg" / "plain.py").write_text("X = 1\n")
    return tmp_path


def test_a_file_counts_every_scope_a_function_only_its_own(lib_tree, same):
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(lib_tree)), str(lib_tree))
    whole = ix.list_dependencies("pkg/mod.py")
    same(whole, {"target": ix._brief("pkg/mod.py::<module>"),
                 "third_party": {"imports": ["import json", "import requests"],
                                 "libraries": [{"root": "json", "calls": 2}, {"root": "requests", "calls": 1}]}})
    two = ix.list_dependencies("pkg/mod.py::two#Function")
    assert two["target"]["id"] == "pkg/mod.py::two#Function"
    same(two["third_party"], {"imports": ["import json", "import requests"],
                              "libraries": [{"root": "json", "calls": 1}]})
    same(ix.list_dependencies("pkg/plain.py"), {"target": ix._brief("pkg/plain.py::<module>"),
                                                "note": "no third-party libraries detected for this target"})


def test_a_target_sees_its_files_unresolved_imports_split_out(monkeypatch, same):
    calls = []

    def fake(results, external_calls):
        calls.append((results, external_calls))
        return {"imports": ["import q"], "unresolved_imports": [{"source": "from . import z"}]}

    ix = hand_index(monkeypatch, external_calls={"a.py::f#Function": [{"name": "q.run", "line": 2}]})
    monkeypatch.setattr(colloquy.terrain2, "build_third_party", fake)
    out = ix.list_dependencies("a.py::f#Function")
    same(out, {"target": ix._brief("a.py::f#Function"), "third_party": {"imports": ["import q"]},
               "unresolved_imports": [{"source": "from . import z"}]})
    (results, ec), = calls
    assert results == [ix.raw["files"][0]] and results[0] is ix.raw["files"][0]
    assert ec == {"a.py::f#Function": [{"name": "q.run", "line": 2}]}


def test_a_target_whose_file_is_not_in_files(monkeypatch, same):
    ix = hand_index(monkeypatch)
    ix.raw["files"] = []
    same(ix.list_dependencies("a.py::f#Function"), {"target": ix._brief("a.py::f#Function"),
                                                    "note": "no third-party libraries detected for this target"})


def test_a_miss(monkeypatch, same):
    same(hand_index(monkeypatch).list_dependencies("nothing"), {"error": "no symbol matching 'nothing'"})


@pytest.fixture(scope="module")
def example():
    data = terrain2.analyze_directory(EXAMPLE)
    return data, colloquy.CodeIndex(data, EXAMPLE)


def test_the_example_whole_project(example, same):
    data, ix = example
    before = dict(ix.third_party)
    out = ix.list_dependencies()
    want = {k: v for k, v in data["third_party"].items() if k != "unresolved_imports"}
    assert out["third_party"] == want and out["see_also"] == SEE_ALSO
    assert out.get("unresolved_imports") == data["third_party"].get("unresolved_imports")
    same(dict(ix.third_party), before)


# ---- the unlisted files -------------------------------------------------------

@pytest.mark.parametrize("extra, want", [
    ({}, {"note": NOTHING}),
    ({"unindexed": [{"path": "x.bin", "reason": "no_grammar"}]}, {"note": NOTHING}),
    ({"skipped_dirs": ["node_modules", "asyncio/__pycache__"]},
     {"excluded_dirs": ["node_modules", "asyncio/__pycache__"], "excluded_note": EXCLUDED, "note": UNLISTED}),
    ({"other_files": ["a.css", "b.py", "c.txt", "d.png"],
      "unindexed": [{"path": "b.py", "reason": "parse_error", "error": "SyntaxError: bad"},
                    {"path": "a.css", "reason": "no_grammar"}, {"reason": "no_grammar"}, {"path": "", "reason": "x"},
                    {"path": "c.txt", "reason": "data_blob", "error": ""},
                    {"path": "a.css", "reason": "data_blob"}],
      "skipped_dirs": [".git"]},
     {"unlisted_files": ["a.css", "b.py", "c.txt", "d.png"],
      "reasons": {"b.py": "parse_error (SyntaxError: bad)", "a.css": "data_blob", "c.txt": "data_blob"},
      "excluded_dirs": [".git"], "excluded_note": EXCLUDED, "note": UNLISTED}),
    ({"other_files": ["d.png"]}, {"unlisted_files": ["d.png"], "note": UNLISTED}),
])
def test_unlisted_files(monkeypatch, same, extra, want):
    want = {k: colloquy._alias_text(v) if k.endswith("note") else v for k, v in want.items()}
    same(hand_index(monkeypatch, **extra).list_unlisted_files(), want)


def test_unlisted_lists_are_the_index_own_and_the_empty_answer_is_new(monkeypatch):
    ix = hand_index(monkeypatch, other_files=["d.png"], skipped_dirs=["build"])
    out = ix.list_unlisted_files()
    assert out["unlisted_files"] is ix.other_files and out["excluded_dirs"] is ix.skipped_dirs
    empty = hand_index(monkeypatch)
    first = empty.list_unlisted_files()
    first["note"] = "changed"
    assert empty.list_unlisted_files() == {"note": NOTHING}


def test_the_example_unlisted_files(example):
    _, ix = example
    out = ix.list_unlisted_files()
    for path in ("README.md", "web/index.html", "web/style.css"):
        assert path in out["unlisted_files"]
        assert out["reasons"][path] == "no_grammar"
