import json
import os
import subprocess
import sys
import types

import pytest

import colloquy
from upkeep_tree import bump

terrain2 = colloquy.terrain2


@pytest.fixture
def applied(monkeypatch, state_home):
    """The relative paths of each incremental step's ordered, changed and deleted keys."""
    calls = []
    real = terrain2.incremental_apply

    def spy(state, ordered, pristine, changed, deleted, root):
        rel = lambda keys: {os.path.relpath(k, root) for k in keys}  # noqa: E731
        calls.append({"ordered": [os.path.relpath(k, root) for k in ordered],
                      "changed": rel(changed), "deleted": rel(deleted)})
        return real(state, ordered, pristine, changed, deleted, root)

    monkeypatch.setattr(terrain2, "incremental_apply", spy)
    return calls


def text_of(doc):
    return json.dumps(doc)


def directory_text(root):
    return text_of(terrain2.analyze_directory(root))


@pytest.mark.parametrize("value, second", [(None, True), ("0", False), ("false", True), ("", True), ("1", True)])
def test_switch_selects_the_generation(project, applied, monkeypatch, value, second):
    if value is not None:
        monkeypatch.setenv("ORVANE_INCREMENTAL_TABLES", value)
    session = types.SimpleNamespace()
    doc = colloquy._incremental_analyze(session, project)
    assert ("v2state" in session._parse_cache) is second
    assert len(applied) == (1 if second else 0)
    assert text_of(doc) == directory_text(project)


def test_cold_start_takes_every_code_file_and_verify_agrees(project, applied, monkeypatch, capfd):
    monkeypatch.setenv("ORVANE_INCREMENTAL_VERIFY", "1")
    first_maps = []
    real_v1 = colloquy._incremental_analyze_v1
    monkeypatch.setattr(colloquy, "_incremental_analyze_v1", lambda s, r: first_maps.append(real_v1(s, r)) or first_maps[-1])
    session = types.SimpleNamespace()
    doc = colloquy._incremental_analyze(session, project)
    assert len(first_maps) == 1 and doc is not first_maps[0]  # the second generation's map is served
    assert applied == [{"ordered": ["main.py", "pkg/a.py"], "changed": {"main.py", "pkg/a.py"}, "deleted": set()}]
    assert capfd.readouterr().err == ""
    state = session._parse_cache["v2state"]
    assert sorted(state["sig2"]) == sorted(os.path.join(project, p) for p in ("main.py", "pkg/a.py"))
    assert text_of(doc) == directory_text(project)


def test_touched_file_alone_is_changed(project, applied):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze(session, project)
    path = os.path.join(project, "pkg/a.py")
    with open(path, "a", encoding="utf-8") as f:
        f.write("\n\ndef h():\n    return f()\n")
    doc = colloquy._incremental_analyze(session, project)
    assert applied[1]["changed"] == {"pkg/a.py"} and applied[1]["deleted"] == set()
    assert text_of(doc) == directory_text(project)
    colloquy._incremental_analyze(session, project)
    assert applied[2]["changed"] == set()


def delete_main(path):
    os.remove(path)


def blob_main(path):
    with open(path, "a", encoding="utf-8") as f:
        f.write("x = '" + "y" * (terrain2.MAX_ANALYZED_LINE + 1) + "'\n")


@pytest.mark.parametrize("change, row", [(delete_main, None), (blob_main, {"path": "main.py", "reason": "data_blob"})])
def test_a_file_that_stops_being_code_is_deleted(project, applied, change, row):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze(session, project)
    path = os.path.join(project, "main.py")
    change(path)
    doc = colloquy._incremental_analyze(session, project)
    assert applied[1]["deleted"] == {"main.py"} and applied[1]["ordered"] == ["pkg/a.py"]
    assert path not in session._parse_cache["v2state"]["sig2"]
    assert [r["path"] for r in doc["files"]] == ["pkg/a.py"]
    assert (row in doc["unindexed"]) if row else all(r["path"] != "main.py" for r in doc["unindexed"])
    assert text_of(doc) == directory_text(project)


def test_failing_step_falls_back_once_then_starts_cold(project, applied, monkeypatch, capfd):
    spy = terrain2.incremental_apply
    fail = [False]

    def breaking(*args):
        if fail[0]:
            raise RuntimeError("apply broke")
        return spy(*args)

    monkeypatch.setattr(terrain2, "incremental_apply", breaking)
    session = types.SimpleNamespace()
    colloquy._incremental_analyze(session, project)
    bump(os.path.join(project, "main.py"))
    fail[0] = True
    doc = colloquy._incremental_analyze(session, project)
    line = "[orvane-incremental] v2 failed (RuntimeError: apply broke) -- falling back to v1, wiping v2 state\n"
    assert capfd.readouterr().err == line
    assert "v2state" not in session._parse_cache
    assert text_of(doc) == directory_text(project)

    fail[0] = False
    colloquy._incremental_analyze(session, project)
    assert applied[-1]["changed"] == {"main.py", "pkg/a.py"}

    fail[0] = True
    assert text_of(colloquy._incremental_analyze(None, project)) == directory_text(project)
    assert capfd.readouterr().err == line


def test_verify_divergence_serves_the_first_generation(project, monkeypatch, capfd, state_home):
    odd = {"schema": 3, "name": "caf\u00e9", "tags": {"x"}}
    monkeypatch.setattr(colloquy, "_incremental_analyze_v1", lambda session, root: odd)
    session = types.SimpleNamespace()
    second = colloquy._incremental_analyze(session, project)  # verify off: the first generation never runs
    assert text_of(second) == directory_text(project) and capfd.readouterr().err == ""

    monkeypatch.setenv("ORVANE_INCREMENTAL_VERIFY", "1")
    assert colloquy._incremental_analyze(session, project) is odd
    n2, n1 = len(json.dumps(second, default=str)), len(json.dumps(odd, default=str))
    assert capfd.readouterr().err == (
        f"[orvane-incremental] VERIFY DIVERGENCE ({n2} vs {n1} chars) -- serving v1, wiping v2 state\n")
    assert "v2state" not in session._parse_cache


RESTART = r"""
import json, os, sys, types
import colloquy

root, mode, source_root = sys.argv[1:4]
analyzed = []
real = colloquy.terrain2.classify_and_analyze
colloquy.terrain2.classify_and_analyze = lambda p, b: analyzed.append(os.path.relpath(p, b)) or real(p, b)
if mode == "plain":
    def refuse(root):
        raise AssertionError("the checkpoint was read")
    colloquy.load_incremental_cache = refuse


def first_reindex():
    del analyzed[:]
    session = types.SimpleNamespace(edit_config=None if mode == "plain" else {"root": root})
    doc = colloquy._incremental_analyze(session, root)
    return session, {"analyzed": sorted(analyzed), "map": json.dumps(doc)}


session, out = first_reindex()
runs = [out]
if mode == "save":
    session.index = types.SimpleNamespace(source_root=source_root)
    colloquy.save_incremental_cache(session)
if mode == "edit":
    # A second new session after one file moved: the same checkpoint serves it.
    st = os.stat(os.path.join(root, "main.py"))
    os.utime(os.path.join(root, "main.py"), ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000))
    runs.append(first_reindex()[1])
print(json.dumps(runs))
"""


def restart(tmp_path, root, mode, source_root=""):
    script = tmp_path / "restart.py"
    script.write_text(RESTART)
    run = subprocess.run([sys.executable, str(script), root, mode, source_root], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def test_restarted_edit_session_starts_from_its_checkpoint(mixed, tmp_path, state_home):
    link = str(tmp_path / "link")
    os.symlink(mixed, link)  # the source root spelt otherwise: one state directory
    [saved] = restart(tmp_path, mixed, "save", link)
    assert saved["analyzed"] == ["README.md", "m.go", "main.py", "pkg/a.py"]

    same, moved = restart(tmp_path, mixed, "edit")
    assert same["analyzed"] == [] and same["map"] == saved["map"]
    assert moved["analyzed"] == ["main.py"]
    assert moved["map"] == directory_text(mixed)

    [plain] = restart(tmp_path, mixed, "plain")
    assert plain["analyzed"] == ["README.md", "m.go", "main.py", "pkg/a.py"]
