"""The reindex classifies its changed files on the analyzer's workers; the
maps and the parse cache are what the file-by-file pass makes."""
import json
import os
import threading
import types

import pytest

import colloquy
from upkeep_tree import MIXED, bump, typed, write_tree

terrain2 = colloquy.terrain2

TREE = dict(MIXED, **{f"pkg/m{i}.py": f"from pkg.a import g\n\n\ndef h{i}(x):\n    return g() + x\n" for i in range(10)},
            **{"broken.py": "def (:\n", "web/app.js": "function a() { return b(); }\nfunction b() { return 1; }\n",
               "notes.txt": "plain\n", "blob.py": "x = '" + "y" * 30000 + "'\n"})


def serial(monkeypatch):
    """The analyzer's classification replaced by a wrapper: the reindex calls it file by file."""
    real = terrain2.classify_and_analyze
    calls = []
    monkeypatch.setattr(terrain2, "classify_and_analyze", lambda p, b: calls.append(p) or real(p, b))
    return calls


def picture(session, doc):
    cache = session._parse_cache
    return json.dumps(doc), typed(cache), [list(cache[k]) for k in ("results", "sig", "unindexed")]


@pytest.mark.parametrize("generation", ["_incremental_analyze_v1", "_incremental_analyze_v2"])
def test_a_reindex_on_the_workers_equals_the_file_by_file_one(tmp_path, monkeypatch, state_home, generation):
    root = os.path.realpath(write_tree(tmp_path / "proj", TREE))
    reindex = getattr(colloquy, generation)
    ours, theirs = types.SimpleNamespace(), types.SimpleNamespace()
    steps = [lambda: None,
             lambda: [bump(os.path.join(root, p)) for p in ("pkg/a.py", "pkg/m3.py", "web/app.js")],
             lambda: (os.remove(os.path.join(root, "pkg/m5.py")), write_tree(root, {"pkg/new.py": "def n():\n    pass\n"}))]
    for step in steps:
        step()
        with monkeypatch.context() as m:
            calls = serial(m)
            expected = picture(theirs, reindex(theirs, root))
            assert calls  # the file-by-file pass ran
        assert picture(ours, reindex(ours, root)) == expected
    assert json.dumps(reindex(ours, root)) == json.dumps(terrain2.analyze_directory(root))


def test_the_analyzers_own_classification_is_not_called_file_by_file(tmp_path, monkeypatch, state_home):
    """The module's classify_and_analyze is wrapped for a big stack; the
    wrapper is still the module's own, so the reindex classifies on the
    analyzer's workers instead of calling it (one host thread a file)."""
    root = os.path.realpath(write_tree(tmp_path / "proj", TREE))
    started = []

    class Spy(threading.Thread):
        def __init__(self, *args, **kwargs):
            started.append(kwargs.get("name"))
            super().__init__(*args, **kwargs)

    monkeypatch.setattr(threading, "Thread", Spy)
    terrain2.classify_and_analyze(os.path.join(root, "pkg", "a.py"), root)
    assert started == ["orvane-deepcall:classify_and_analyze"]  # a host call shows
    started.clear()
    for generation in ("_incremental_analyze_v1", "_incremental_analyze_v2"):
        getattr(colloquy, generation)(types.SimpleNamespace(), root)
    assert started == []


@pytest.mark.parametrize("replaced", ["classify_and_analyze", "incremental_apply"])
def test_the_second_generation_equals_itself_with_a_replaced_function(tmp_path, monkeypatch, state_home, replaced):
    """The own step takes the records classified ahead as core values (with
    the import outcomes it writes into the cache's records); a replaced
    function is called, and every map, parse cache and state is the same."""
    root = os.path.realpath(write_tree(tmp_path / "proj", TREE))
    ours, theirs = types.SimpleNamespace(), types.SimpleNamespace()
    steps = [lambda: None,
             lambda: write_tree(root, {"pkg/b.py": "from pkg.a import g\n\n\ndef k():\n    return g()\n",
                                       "main.py": "from pkg.b import k\nfrom pkg import a\n\nk()\n"}),
             lambda: [bump(os.path.join(root, p)) for p in ("pkg/a.py", "pkg/m3.py", "m.go")],
             lambda: os.remove(os.path.join(root, "pkg/b.py"))]
    for step in steps:
        step()
        with monkeypatch.context() as m:
            real = getattr(terrain2, replaced)
            calls = []
            m.setattr(terrain2, replaced, lambda *args: calls.append(1) or real(*args))
            expected = picture(theirs, colloquy._incremental_analyze_v2(theirs, root))
            assert calls or (step is steps[-1] and replaced == "classify_and_analyze")  # nothing to classify
        assert picture(ours, colloquy._incremental_analyze_v2(ours, root)) == expected
    assert json.dumps(colloquy._incremental_analyze_v2(ours, root)) == json.dumps(terrain2.analyze_directory(root))
