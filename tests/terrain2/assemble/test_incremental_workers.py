"""The incremental step makes the changed files' metas and fragments on the
analyzer's workers: a failure is still the one a file-by-file step meets
first (the metas of every changed file come before any fragment)."""
import copy
import os

import pytest

import terrain2

FILES = {"a.py": "def f():\n    return 1\n", "b.py": "from a import f\n\n\ndef g():\n    return f()\n",
         "c.py": "class C:\n    x = 1\n"}


@pytest.fixture
def records(tmp_path):
    root = os.path.realpath(tmp_path)
    for name, text in FILES.items():
        (tmp_path / name).write_text(text)
    out = {}
    for path in terrain2.iter_files(root, None):  # the map's order
        status, rec = terrain2.classify_and_analyze(path, root)
        assert status == "ok"
        out[path] = rec
    return root, out


@pytest.mark.parametrize("bad, message", [
    ({0: ("_scope_flow", 5), 2: ("structure", 5)}, "structure must be a list, not int"),
    ({0: ("structure", 5), 2: ("calls", 5)}, "structure must be a list, not int"),
    ({0: ("calls", 5), 2: ("structure", 5)}, "calls must be a list, not int"),
    ({1: ("_scope_flow", 5), 2: ("_scope_flow", "x")}, "_scope_flow must be a dict, not int"),
    ({1: ("_scope_flow", "x"), 2: ("_scope_flow", 5)}, "_scope_flow must be a dict, not str"),
])
def test_the_first_failure_of_a_file_by_file_step_is_raised(records, bad, message):
    root, recs = records
    ordered = list(recs)
    pristine = copy.deepcopy(recs)
    for i, (field, value) in bad.items():
        pristine[ordered[i]][field] = value
    with pytest.raises(TypeError, match=f"^{message}$"):
        terrain2.incremental_apply(terrain2.incremental_state(), ordered, pristine, set(ordered), set(), root)
    # The same records made whole give the batch map.
    doc = terrain2.incremental_apply(terrain2.incremental_state(), ordered, copy.deepcopy(recs), set(ordered), set(), root)
    assert doc["files"] == terrain2.analyze_directory(root)["files"]
