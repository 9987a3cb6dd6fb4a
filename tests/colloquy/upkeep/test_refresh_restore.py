import os
import types

import pytest

import colloquy
from upkeep_tree import SOURCES, write_tree


@pytest.fixture
def session(project):
    """A session over the project's analyzed map, its index's markup cache marked."""
    index = colloquy.CodeIndex(colloquy.terrain2.analyze_directory(project), project)
    index.markup_cache["marker"] = ("seen",)
    return types.SimpleNamespace(index=index)


def test_refresh_replaces_the_index_keeping_root_and_markup_cache(session, project):
    old = session.index
    with open(os.path.join(project, "main.py"), "a", encoding="utf-8") as f:
        f.write("\n\ndef added():\n    return 2\n")
    new = colloquy._reindex_after_write(session, old, project)
    assert session.index is new and new is not old
    assert new.markup_cache is old.markup_cache
    assert str(new.source_root) == project
    assert any(n["label"] == "added" for n in new.nodes.values() if "label" in n)
    assert session._parse_cache["results"]


def test_refresh_of_another_root_keeps_the_old_source_root(session, tmp_path):
    other = os.path.realpath(write_tree(tmp_path / "other", {"lib.py": "def k():\n    return 3\n"}))
    old = session.index
    new = colloquy._reindex_after_write(session, old, other)
    assert new.raw["root"] == other
    assert [r["path"] for r in new.raw["files"]] == ["lib.py"]
    assert new.source_root == old.source_root


def test_restore_builds_on_the_very_raw_map(session, project):
    old = session.index
    raw = colloquy.terrain2.analyze_directory(project)
    cache = getattr(session, "_parse_cache", "none")
    new = colloquy._restore_index(session, old.source_root, raw)
    assert new.raw is raw
    assert session.index is new
    assert new.markup_cache is old.markup_cache
    assert getattr(session, "_parse_cache", "none") == cache


@pytest.mark.parametrize("holder", [types.SimpleNamespace(), types.SimpleNamespace(index=None)])
def test_restore_without_a_live_index_keeps_a_fresh_markup_cache(project, holder):
    new = colloquy._restore_index(holder, project, colloquy.terrain2.analyze_directory(project))
    assert holder.index is new
    assert new.markup_cache == {}


def failing_reindex(monkeypatch):
    # Both generations fail: the second's fallback to the first raises too.
    def failing(*args):
        raise RuntimeError("pass failed")
    monkeypatch.setattr(colloquy.terrain2, "resolve_call_edges", failing)
    monkeypatch.setattr(colloquy.terrain2, "incremental_apply", failing)


def bad_map(monkeypatch):
    monkeypatch.setattr(colloquy, "_incremental_analyze", lambda session, root: ["not", "a", "map"])


@pytest.mark.parametrize("break_it, error", [(failing_reindex, RuntimeError), (bad_map, TypeError)])
def test_failed_refresh_leaves_the_index(session, project, monkeypatch, break_it, error):
    old = session.index
    break_it(monkeypatch)
    with pytest.raises(error):
        colloquy._reindex_after_write(session, old, project)
    assert session.index is old


def test_failed_restore_leaves_the_index(session, project):
    old = session.index
    with pytest.raises(TypeError):
        colloquy._restore_index(session, old.source_root, "not a map")
    assert session.index is old


def test_null_session_changes_nothing_but_returns_the_index(session, project):
    old = session.index
    new = colloquy._reindex_after_write(None, old, project)
    assert isinstance(new, colloquy.CodeIndex) and new.markup_cache is old.markup_cache
    raw = colloquy.terrain2.analyze_directory(project)
    restored = colloquy._restore_index(None, project, raw)
    assert restored.raw is raw and restored.markup_cache == {}
    assert session.index is old and not hasattr(session, "_parse_cache")
    assert sorted(SOURCES) == sorted(os.path.relpath(p, project) for p in
                                     colloquy.terrain2.iter_files(project, colloquy._LIVE_SCAN_SKIP_DIRS))
