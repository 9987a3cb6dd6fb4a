"""Write tools under the model's common mistakes and the file system's faults."""
import os

import pytest

from unprivileged import as_unprivileged, open_dir  # noqa: F401
from writes_kit import namespace_session, project, read, run, state_home, write_tree  # noqa: F401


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
