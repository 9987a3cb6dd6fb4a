"""Write tools under the model's common mistakes and the file system's faults."""
import os

import pytest

from unprivileged import as_unprivileged
import colloquy
from writes_kit import ledger, namespace_session, project, read, run, state_home, write_tree  # noqa: F401


def hostile_project(root):
    write_tree(root, {"a.py": "x = 1\n"})
    os.mkdir(os.path.join(root, "d"))
    os.symlink("loop", os.path.join(root, "loop"))
    return os.path.realpath(root)


# (tool, input, the error class the result names)
MISTAKES = [
    ("edit_lines", {"path": "", "content": "x\n", "start_line": 1}, "IsADirectoryError"),
    ("edit_lines", {"path": "d", "content": "x\n", "start_line": 1}, "IsADirectoryError"),
    ("create_file", {"path": "", "content": "x\n"}, "IsADirectoryError"),
    ("create_file", {"path": "d", "content": "x\n"}, "IsADirectoryError"),
    ("create_file", {"path": "a.py/b.py", "content": "x\n"}, "FileExistsError"),
    ("create_file", {"path": "a.py/c/b.py", "content": "x\n"}, "NotADirectoryError"),
    ("create_file", {"path": "loop/b.py", "content": "x\n"}, "FileExistsError"),
]


@pytest.mark.parametrize("tool, tool_input, error", MISTAKES)
def test_a_mistaken_path_is_the_tools_error_result(tmp_path, tool, tool_input, error):
    root = hostile_project(tmp_path / "proj")
    s = namespace_session(root)
    result = run(s, tool, **tool_input)
    assert list(result) == ["error"]
    assert result["error"].startswith(error + ": [Errno ")
    assert result["error"].endswith(" -- the tool call failed; check the input shape and retry")
    assert read(os.path.join(root, "a.py")) == b"x = 1\n" and s.edit_snapshots == []


def _write_as_user(root, state, tool, tool_input):
    os.environ["XDG_STATE_HOME"] = state
    s = namespace_session(root)
    return run(s, tool, **tool_input)


@pytest.mark.parametrize("tool, tool_input", [
    ("edit_lines", {"path": "ro.py", "content": "y = 2\n", "start_line": 1}),
    ("create_file", {"path": "locked/new.py", "content": "y = 2\n"}),
])
def test_permission_faults_are_error_results(open_dir, tool, tool_input):  # noqa: F811
    root = write_tree(os.path.join(open_dir, "proj"), {"ro.py": "x = 1\n", "locked/k.py": "k = 1\n"})
    os.chmod(root, 0o777)
    os.chmod(os.path.join(root, "ro.py"), 0o444)
    os.chmod(os.path.join(root, "locked"), 0o555)
    state = os.path.join(open_dir, "state")
    os.makedirs(state, mode=0o777)
    os.chmod(state, 0o777)
    result = as_unprivileged(_write_as_user, root, state, tool, tool_input)
    assert list(result) == ["error"] and result["error"].startswith("PermissionError: [Errno 13] ")
    assert read(os.path.join(root, "ro.py")) == b"x = 1\n"
    assert sorted(os.listdir(os.path.join(root, "locked"))) == ["k.py"]


def test_delete_outside_the_root_is_refused_before_any_walk(tmp_path, project):  # noqa: F811
    # A folder outside that holds a repository: confinement answers, not the .git walk.
    outside = tmp_path / "elsewhere"
    (outside / "deep" / ".git").mkdir(parents=True)
    s = namespace_session(project)
    assert run(s, "delete_file", path=str(outside)) == {"error": "path escapes the project root"}
    assert run(s, "delete_file", path="../elsewhere") == {"error": "path escapes the project root"}
    assert (outside / "deep" / ".git").is_dir()


# --- a write is reported failed only when nothing changed ------------------------------------

A_PY = "def helper(x):\n    return x + 1\n"
EDIT = {"path": "a.py", "content": "    return x + 2\n", "start_line": 2}
CREATE = {"path": "pkg/new.py", "content": "NEW = 1\n"}


def boom(*args, **kwargs):
    raise RuntimeError("boom")


@pytest.fixture
def small(tmp_path):
    return write_tree(tmp_path / "proj", {"a.py": A_PY})


# (what fails after the file changed, where it is looked up)
AFTER_WRITE = [("_reindex_after_write", "colloquy"), ("static_diff", "editor"), ("_ledger_amend", "editor"),
               ("_narrate_write_diff", "colloquy")]


@pytest.mark.parametrize("tool, tool_input", [("edit_lines", EDIT), ("create_file", CREATE)])
@pytest.mark.parametrize("failing, where", AFTER_WRITE)
def test_a_failure_after_the_write_answers_with_what_stands(small, monkeypatch, tool, tool_input, failing, where):
    monkeypatch.setattr(colloquy if where == "colloquy" else colloquy.editor, failing, boom)
    s = namespace_session(small)
    result = run(s, tool, **tool_input)
    assert "error" not in result and result["failed_after_write"] == "RuntimeError: boom"
    short = os.path.basename(tool_input["path"])
    assert result["on_disk"] == (short + " holds this write: it is on disk and in the ledger, so do not send it "
                                 "again (rollback_edit undoes it)")
    assert result["ledger"] == "step #1 in rollback_ledger.json"
    reindexed = failing != "_reindex_after_write"
    assert result["note"].startswith("map re-indexed") == reindexed
    path = os.path.join(small, tool_input["path"])
    want = A_PY.replace("x + 1", "x + 2") if tool == "edit_lines" else tool_input["content"]
    assert read(path) == want.encode()
    steps = ledger(small)
    assert [(st["n"], st["path"], st["mode"]) for st in steps] == [
        (1, path, "replace" if tool == "edit_lines" else "create")]
    assert len(s.edit_snapshots) == 1
    monkeypatch.undo()
    assert "error" not in run(s, "rollback_edit")
    assert (read(path) == A_PY.encode()) if tool == "edit_lines" else not os.path.exists(os.path.dirname(path))


@pytest.mark.parametrize("tool, tool_input", [("edit_lines", EDIT), ("create_file", CREATE)])
def test_a_failure_before_the_file_changes_is_an_error_and_changes_nothing(small, monkeypatch, tool, tool_input):
    monkeypatch.setattr(colloquy.editor, "ledger_append", boom)
    s = namespace_session(small)
    assert run(s, tool, **tool_input)["error"].startswith("RuntimeError: boom")
    assert read(os.path.join(small, "a.py")) == A_PY.encode() and sorted(os.listdir(small)) == ["a.py"]
    assert s.edit_snapshots == [] and ledger(small) == []


def test_a_rollback_whose_index_restore_fails_says_the_files_are_back(small, monkeypatch):
    s = namespace_session(small)
    run(s, "edit_lines", **EDIT)
    monkeypatch.setattr(colloquy, "_restore_index", boom)
    result = run(s, "rollback_edit")
    assert result["rolled_back_steps"] == 1 and result["restored"] == ["a.py"]
    assert result["failed_after_write"] == "RuntimeError: boom"
    assert read(os.path.join(small, "a.py")) == A_PY.encode() and s.edit_snapshots == []


# --- exact bytes, made folders, changes the session did not make, links ------------------------------


@pytest.mark.parametrize("before", [b"def helper(x):\r\n    return x + 1\r\n", b"def helper(x):\r    return x + 1\n"])
def test_revert_and_rollback_give_the_exact_bytes_back(tmp_path, before):
    root = os.path.realpath(tmp_path / "proj")
    os.makedirs(root)
    path = os.path.join(root, "a.py")
    with open(path, "wb") as f:
        f.write(before)
    s = namespace_session(root)
    assert run(s, "edit_lines", path="a.py", content="def (:\n", start_line=1)["auto_reverted"] is True
    assert read(path) == before
    assert run(s, "edit_lines", **EDIT)["syntax"] == "ok"
    assert read(path) == b"def helper(x):\n    return x + 2\n"
    assert run(s, "rollback_edit")["restored"] == ["a.py"]
    assert read(path) == before


def test_rollback_of_a_creation_removes_the_folders_it_made(small):
    s = namespace_session(small)
    os.mkdir(os.path.join(small, "kept"))
    run(s, "create_file", path="pkg/deep/one.py", content="ONE = 1\n")
    run(s, "create_file", path="kept/two.py", content="TWO = 2\n")
    assert run(s, "rollback_edit", steps=2)["restored"] == ["two.py (deleted)", "one.py (deleted)"]
    assert sorted(os.listdir(small)) == ["a.py", "kept"] and os.listdir(os.path.join(small, "kept")) == []


@pytest.mark.parametrize("tool, tool_input", [("edit_lines", EDIT), ("create_file", CREATE)])
def test_rollback_leaves_a_file_that_changed_since(small, tool, tool_input):
    s = namespace_session(small)
    run(s, tool, **tool_input)
    path = os.path.join(small, tool_input["path"])
    with open(path, "w") as f:
        f.write("USER = 'edited by hand'\n")
    result = run(s, "rollback_edit")
    assert result == {"error": "rollback refused: " + path + " has changed since this session wrote it (another "
                               "session or the user) -- nothing was rolled back and the file is left as it is"}
    assert read(path) == b"USER = 'edited by hand'\n" and len(s.edit_snapshots) == 1
    assert [st.get("rolled_back") for st in ledger(small)] == [None]


def test_create_through_a_dangling_link_is_refused_and_the_link_kept(small):
    s = namespace_session(small)
    link = os.path.join(small, "new.py")
    os.symlink("missing_target.py", link)
    result = run(s, "create_file", path="new.py", content="X = 1\n")
    assert result == {"error": link + " is a symbolic link to nothing -- create_file makes new files and never "
                                      "writes through a link"}
    assert os.readlink(link) == "missing_target.py" and not os.path.exists(os.path.join(small, "missing_target.py"))
    assert s.edit_snapshots == [] and ledger(small) == []


def test_rollback_never_removes_a_link_put_in_place_of_a_created_file(small):
    s = namespace_session(small)
    run(s, "create_file", path="new.py", content="X = 1\n")
    path = os.path.join(small, "new.py")
    os.remove(path)
    os.symlink("a.py", path)
    assert run(s, "rollback_edit")["error"].startswith("rollback refused: " + path + " is now a symbolic link")
    assert os.readlink(path) == "a.py"


# --- crash safety: nothing broken or unrecorded is ever on disk ------------------------------------


def test_broken_text_never_reaches_the_file_and_the_step_is_on_disk_first(small, monkeypatch):
    path = os.path.join(small, "a.py")
    seen = {"checked": [], "ledger": []}
    real_check, real_append = colloquy.editor.syntax_check, colloquy.editor.ledger_append

    def check(abs_path, before_text=None):
        seen["checked"].append(read(path))
        return real_check(abs_path, before_text)

    def append(root, entry):
        seen["ledger"].append((entry.get("auto_reverted", False), read(path)))
        return real_append(root, entry)

    monkeypatch.setattr(colloquy.editor, "syntax_check", check)
    monkeypatch.setattr(colloquy.editor, "ledger_append", append)
    s = namespace_session(small)
    assert run(s, "edit_lines", path="a.py", content="def (:\n", start_line=1)["auto_reverted"] is True
    assert run(s, "edit_lines", **EDIT)["syntax"] == "ok"
    # The file held the old text whenever a candidate was checked, and when each step was recorded.
    assert seen["checked"] == [A_PY.encode()] * 2
    assert seen["ledger"] == [(True, A_PY.encode()), (False, A_PY.encode())]
    assert read(path) == A_PY.replace("x + 1", "x + 2").encode()
    assert sorted(os.listdir(small)) == ["a.py"]
