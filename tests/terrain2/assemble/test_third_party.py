import copy

import pytest

import terrain2


def imp(source, resolved=(), local_intent=False):
    return {"source": source, "resolved": list(resolved), "local_intent": local_intent}


def ext(name, **extra):
    return {"name": name, "line": 1, "indent": 0, **extra}


def test_nothing_gives_an_empty_surface():
    assert terrain2.build_third_party([], {}) == {}
    assert terrain2.build_third_party([{"path": "a.py"}], {"a.py::<module>": [ext("print")]}) == {}


def test_numpy_example():
    records = [{"path": "a.py", "imports": [imp("import numpy as np")]}]
    table = {"a.py::f#Function": [ext("np.mean"), ext("np.array")], "a.py::g#Function": [ext("np.mean")]}
    before = copy.deepcopy((records, table))
    assert terrain2.build_third_party(records, table) == {
        "imports": ["import numpy as np"], "libraries": [{"root": "np", "calls": 3}]}
    assert (records, table) == before


def test_what_counts():
    records = [{"path": "a.py", "imports": [imp("import numpy as np"), imp("from Foo import bar")]},
               {"path": "b.js", "imports": [imp("import numpy as np"), imp("./x", resolved=["x.js"])]}]
    table = {"b.js::<module>": [
        ext("Foo.make"),                       # capitalised root, token of another file's import
        ext("numpy.mean"),                     # counted under the root as written
        ext("np.x", kind="unresolved", reason="untyped_local", supposed="np::x"),
        ext("np.y", kind="unknown"),
        ext("np"), ext("std::move"), ext("print"),
        ext("a::b.c"), {"line": 3},
        ext("x.run"),                          # resolved imports give no tokens
    ]}
    assert terrain2.build_third_party(records, table) == {
        "imports": ["from Foo import bar", "import numpy as np"],
        "libraries": [{"root": "Foo", "calls": 1}, {"root": "numpy", "calls": 1}]}


def test_unresolved_local_imports():
    records = [{"path": "a.py", "imports": [imp("from . import gone", local_intent=True),
                                           imp("from . import gone", local_intent=True),
                                           imp("from . import here", resolved=["here.py"], local_intent=True)]}]
    table = {"a.py::<module>": [ext("gone.f")]}
    row = {"source": "from . import gone", "file": "a.py", "reason": "in_repo_target_not_found"}
    assert terrain2.build_third_party(records, table) == {"unresolved_imports": [row, row]}


def test_ranking_and_caps():
    imports = [imp(f"import m{i:02d}") for i in range(61)] + [imp("import json"), imp("import os"), imp("import Z")]
    local = [imp(f"from . import l{i}", local_intent=True) for i in range(61)]
    records = [{"path": "a.py", "imports": imports + local}]
    entries = [ext(f"m{i:02d}.f") for i in range(41)] + [ext("os.path"), ext("json.dumps"), ext("Z.a")]
    entries += [ext("m40.g"), ext("m40.h"), ext("m39.g")]
    out = terrain2.build_third_party(records, {"a.py::<module>": entries})
    assert out["imports"] == sorted(i["source"] for i in imports)[:60]
    assert len(out["imports"]) == 60
    libs = out["libraries"]
    assert len(libs) == 40
    assert libs[:3] == [{"root": "m40", "calls": 3}, {"root": "m39", "calls": 2}, {"root": "Z", "calls": 1}]
    assert [r["root"] for r in libs[3:6]] == ["json", "m00", "m01"]
    assert out["unresolved_imports"] == [
        {"source": f"from . import l{i}", "file": "a.py", "reason": "in_repo_target_not_found"} for i in range(60)]


def test_count_order_example():
    records = [{"path": "a.py", "imports": [imp("import os, re, numpy as np")]}]
    entries = [ext(n) for n in ["os.a", "os.b", "os.c", "re.a", "re.b", "re.c"] + [f"np.{c}" for c in "abcde"]]
    libs = terrain2.build_third_party(records, {"s": entries})["libraries"]
    assert libs == [{"root": "np", "calls": 5}, {"root": "os", "calls": 3}, {"root": "re", "calls": 3}]


def test_missing_keys():
    with pytest.raises(KeyError, match="source"):
        terrain2.build_third_party([{"path": "a.py", "imports": [{"resolved": []}]}], {})
    with pytest.raises(KeyError, match="path"):
        terrain2.build_third_party([{"imports": [imp("from . import x", local_intent=True)]}], {})
    assert terrain2.build_third_party([{"imports": [imp("import x")]}], {}) == {"imports": ["import x"]}
