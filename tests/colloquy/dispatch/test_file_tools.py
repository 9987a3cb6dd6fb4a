import os

import pytest

import colloquy
from writes_kit import (A_PY, RETRY, REVERTED, any_session, ledger, namespace_session, project, read,  # noqa: F401
                        run, state_home, write_tree)

NEW_OTHER = "def other():\n    value = main()\n    if value:\n        return 1\n    return value\n"
ROLLBACK_NOTE = ("files and map reverted to the pre-write snapshot; line numbers from before those edits are valid "
                 "again")


def test_rollback_of_one_edit(any_session, project):
    s = any_session
    before = s.index
    run(s, "edit_lines", path="a.py", content=NEW_OTHER, start_line=10, end_line=12)
    after_edit = s.index
    result = run(s, "rollback_edit")
    assert result == {"rolled_back_steps": 1, "restored": ["a.py"], "note": ROLLBACK_NOTE,
                      "lines_shifted": ["a.py: -2 (every line below 14)"]}
    assert list(result) == ["rolled_back_steps", "restored", "note", "lines_shifted"]
    assert read(os.path.join(project, "a.py")) == A_PY.encode()
    assert s.index is not after_edit and s.index.raw is before.raw
    assert s.edit_snapshots == []
    assert ledger(project)[-1]["rolled_back"] is True
    assert run(s, "rollback_edit") == {"error": "nothing to roll back (no writes this session)"}


def test_rollback_of_two_edits_lists_the_newer_shift_first(project):
    s = namespace_session(project)
    raw = s.index.raw
    run(s, "edit_lines", path="a.py", content=NEW_OTHER, start_line=10, end_line=12)
    run(s, "edit_lines", path="a.py", content="# top\n", start_line=1, mode="insert_before")
    result = run(s, "rollback_edit", steps="2")
    assert result["rolled_back_steps"] == 2 and result["restored"] == ["a.py", "a.py"]
    assert result["lines_shifted"] == ["a.py: -1 (every line below 1)", "a.py: -2 (every line below 14)"]
    assert read(os.path.join(project, "a.py")) == A_PY.encode() and s.index.raw is raw
    assert [step.get("rolled_back") for step in ledger(project)] == [True, True]


def test_rollback_past_the_stack_is_refused(project):
    s = namespace_session(project)
    run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    run(s, "edit_lines", path="a.py", content="    return x + 3\n", start_line=2)
    index = s.index
    assert run(s, "rollback_edit", steps=3) == {"error": "only 2 step(s) on the snapshot stack"}
    assert len(s.edit_snapshots) == 2 and s.index is index
    assert [step.get("rolled_back") for step in ledger(project)] == [None, None]


@pytest.mark.parametrize("steps", [0, None, False])
def test_rollback_steps_default_to_one(project, steps):
    s = namespace_session(project)
    run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    run(s, "edit_lines", path="a.py", content="    return x + 3\n", start_line=2)
    result = run(s, "rollback_edit", steps=steps)
    assert result["rolled_back_steps"] == 1 and len(s.edit_snapshots) == 1
    assert "return x + 2" in read(os.path.join(project, "a.py")).decode()


def test_rollback_keeps_the_turn_state(project):
    s = namespace_session(project)
    run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    originals = dict(s.edited_originals)
    run(s, "rollback_edit")
    assert s.edited_originals == originals and s.turn_committed_write is False


def test_rollback_steps_that_are_no_number_fail_the_call(project):
    s = namespace_session(project)
    run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    assert run(s, "rollback_edit", steps="two")["error"].startswith("TypeError")
    assert len(s.edit_snapshots) == 1


# --- create_file -------------------------------------------------------------------------


def test_create_into_a_missing_folder(any_session, project):
    s = any_session
    before = s.index
    content = "def fresh():\n    return 1\n"
    result = run(s, "create_file", path="pkg/sub/new.py", content=content)
    path = os.path.join(project, "pkg/sub/new.py")
    assert list(result) == ["created", "ledger", "static_diff", "note", "syntax"]
    assert result["created"] == path and result["ledger"] == "step #1 in rollback_ledger.json"
    assert (result["note"], result["syntax"]) == ("map re-indexed", "ok")
    assert "symbols_added" in result["static_diff"]
    assert read(path) == content.encode()
    step = ledger(project)[-1]
    assert [k for k in step if k not in ("n", "ts")] == ["path", "mode", "put_in", "static_diff"]
    assert (step["path"], step["mode"], step["put_in"]) == (path, "create", ["def fresh():", "    return 1"])
    assert s.edited_originals == {path: None}
    assert s.edit_snapshots[-1]["text_before"] is None and s.edit_snapshots[-1]["raw"] is before.raw
    assert any(n.get("label") == "fresh" for n in s.index.nodes.values())
    assert s.turn_committed_write is False


def test_create_then_rollback(project):
    s = namespace_session(project)
    run(s, "create_file", path="new.py", content="X = 1\n")
    result = run(s, "rollback_edit")
    assert result == {"rolled_back_steps": 1, "restored": ["new.py (deleted)"], "note": ROLLBACK_NOTE}
    assert not os.path.exists(os.path.join(project, "new.py"))


def test_create_keeps_twenty_lines_in_the_ledger(project):
    s = namespace_session(project)
    lines = [f"V{i} = {i}" for i in range(25)]
    run(s, "create_file", path="many.py", content="\n".join(lines) + "\n")
    assert ledger(project)[-1]["put_in"] == lines[:20]


def test_create_on_an_existing_file_is_refused(project):
    s = namespace_session(project)
    path = os.path.join(project, "a.py")
    assert run(s, "create_file", path="a.py", content="x") == {
        "error": path + " already exists -- use edit_lines to change it"}
    assert s.edit_snapshots == [] and read(path) == A_PY.encode()


def test_create_of_broken_content_is_reverted(project):
    s = namespace_session(project)
    index = s.index
    result = run(s, "create_file", path="broken.py", content="def (:\n    pass\n")
    assert result["auto_reverted"] is True and result["what_happened"] == REVERTED
    assert (result["file"], result["addressed"], result["retry"]) == ("broken.py", "new file", RETRY)
    assert result["the_block_that_broke"] == ["1: def (:", "2:     pass"]
    assert not os.path.exists(os.path.join(project, "broken.py"))
    assert s.edit_snapshots == [] and s.edited_originals == {} and s.index is not index
    assert s.index.raw is index.raw
    assert ledger(project)[-1]["mode"] == "create"


def test_create_with_an_absolute_path(project):
    s = namespace_session(project)
    path = os.path.join(project, "abs.py")
    assert run(s, "create_file", path=path, content="Z = 1\n")["created"] == path


def test_create_outside_the_root_is_refused(project, tmp_path):
    s = namespace_session(project)
    assert run(s, "create_file", path=str(tmp_path / "escape.py"), content="x") == {
        "error": "path escapes the project root"}


def test_a_create_whose_reindex_fails_leaves_its_snapshot(project, monkeypatch):
    s = namespace_session(project)

    def failing(session, index, root):
        raise RuntimeError("reindex broke")

    monkeypatch.setattr(colloquy, "_reindex_after_write", failing)
    result = run(s, "create_file", path="new.py", content="X = 1\n")
    # The file changed, so the answer says it stands, and the ledger has the step.
    assert "error" not in result and result["failed_after_write"] == "RuntimeError: reindex broke"
    assert result["on_disk"].startswith("new.py holds this write")
    assert len(s.edit_snapshots) == 1 and [st["mode"] for st in ledger(project)] == ["create"]
    monkeypatch.undo()
    assert run(s, "rollback_edit")["restored"] == ["new.py (deleted)"]


# --- delete_file ---------------------------------------------------------------------------


def test_delete_a_folder(tmp_path):
    root = write_tree(tmp_path / "p", {"a.py": A_PY, "pkg/b.py": "B = 1\n", "pkg/deep/c.py": "C = 1\n"})
    s = namespace_session(root)
    index = s.index
    result = run(s, "delete_file", path="pkg")
    assert result == {"deleted": os.path.join(root, "pkg"), "was": "directory"}
    assert not os.path.exists(os.path.join(root, "pkg"))
    assert s.turn_committed_write is True and s.index is not index
    assert sorted(f["path"] for f in s.index.raw["files"]) == ["a.py"]
    assert s.edit_snapshots == [] and ledger(root) == []


def test_delete_a_file(project):
    s = namespace_session(project)
    assert run(s, "delete_file", path="a.py") == {"deleted": os.path.join(project, "a.py"), "was": "file"}
    assert s.turn_committed_write is True


@pytest.mark.parametrize("path", [".", "", "ROOT"])
def test_the_project_root_is_never_deleted(project, path):
    s = namespace_session(project)
    result = run(s, "delete_file", path=project if path == "ROOT" else path)
    assert list(result) == ["error"] and "project root" in result["error"]
    assert os.path.isdir(project) and read(os.path.join(project, "a.py")) == A_PY.encode()
    assert s.turn_committed_write is False


def test_delete_of_a_missing_path(project):
    s = namespace_session(project)
    assert run(s, "delete_file", path="gone.py") == {"error": os.path.join(project, "gone.py") + " does not exist"}
    assert s.turn_committed_write is False


def test_a_failing_reindex_after_delete_is_swallowed(project, monkeypatch):
    s = namespace_session(project)
    index = s.index

    def failing(session, index, root):
        raise RuntimeError("reindex broke")

    monkeypatch.setattr(colloquy, "_reindex_after_write", failing)
    assert run(s, "delete_file", path="a.py")["was"] == "file"
    assert s.index is index and s.turn_committed_write is False


@pytest.mark.parametrize("remove", ["delete_file", "outside"])
def test_rollback_of_a_creation_deleted_since_succeeds(project, remove):
    s = namespace_session(project)
    run(s, "edit_lines", path="a.py", start_line=2, end_line=2, content="    return x + 2")
    run(s, "create_file", path="new.py", content="X = 1\n")
    if remove == "delete_file":
        run(s, "delete_file", path="new.py")
    else:
        os.remove(os.path.join(project, "new.py"))
    result = run(s, "rollback_edit")
    assert result == {"rolled_back_steps": 1, "restored": ["new.py (already gone)"], "note": ROLLBACK_NOTE}
    assert not os.path.exists(os.path.join(project, "new.py")) and len(s.edit_snapshots) == 1
    assert ledger(project)[-1]["rolled_back"] is True
    assert run(s, "rollback_edit")["restored"] == ["a.py"] and read(os.path.join(project, "a.py")) == A_PY.encode()
