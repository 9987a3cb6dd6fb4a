import os
import subprocess

import pytest

from writes_kit import namespace_session, read, run, state_home, write_tree  # noqa: F401

GIT_ENV = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.invalid", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@example.invalid", "GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1"}


def git(root, *args):
    env = dict(os.environ, **GIT_ENV)
    return subprocess.run(["git", "-C", root, *args], capture_output=True, text=True, env=env, check=True).stdout


def refusal(path):
    return {"error": "refusing to touch " + repr(path) + " -- it holds a git repository's own files"}


@pytest.fixture
def repo(tmp_path):
    """A git repository with one commit, a nested repository under vendor/ and an ordinary folder."""
    root = write_tree(tmp_path / "repo", {"a.py": "A = 1\n", "docs/readme.txt": "hi\n",
                                          "vendor/lib/deep/b.py": "B = 1\n"})
    git(root, "init", "-q")
    git(root, "add", "a.py", "docs")
    git(root, "commit", "-qm", "first")
    git(os.path.join(root, "vendor/lib/deep"), "init", "-q")
    return root


def log(root):
    return git(root, "log", "--format=%s")


@pytest.mark.parametrize("name, tool_input, target", [
    ("delete_file", {"path": ".git"}, ".git"),
    ("delete_file", {"path": ".git/config"}, ".git/config"),
    ("delete_file", {"path": "vendor"}, "vendor"),
    ("delete_file", {"path": "vendor/lib/deep"}, "vendor/lib/deep"),
    ("create_file", {"path": ".git/hooks/pre-commit", "content": "#!/bin/sh\necho hi\n"}, ".git/hooks/pre-commit"),
    ("create_file", {"path": "vendor/lib/deep/.git/hooks/post-checkout", "content": "x"},
     "vendor/lib/deep/.git/hooks/post-checkout"),
    ("edit_lines", {"path": ".git/config", "content": "[core]\n", "start_line": 1}, ".git/config"),
])
def test_git_files_are_refused(repo, name, tool_input, target):
    s = namespace_session(repo)
    config = read(os.path.join(repo, ".git/config"))
    assert run(s, name, **tool_input) == refusal(os.path.join(repo, target))
    assert s.edit_snapshots == [] and s.turn_committed_write is False
    assert read(os.path.join(repo, ".git/config")) == config
    assert not os.path.exists(os.path.join(repo, ".git/hooks/pre-commit"))
    assert os.path.isdir(os.path.join(repo, "vendor/lib/deep/.git"))
    assert log(repo) == "first\n"


def test_a_link_into_git_is_refused(repo):
    os.symlink(os.path.join(repo, ".git", "hooks"), os.path.join(repo, "hooks"))
    s = namespace_session(repo)
    assert run(s, "create_file", path="hooks/pre-commit", content="x") == refusal(
        os.path.join(repo, "hooks/pre-commit"))
    assert not os.path.exists(os.path.join(repo, ".git/hooks/pre-commit"))


def test_ordinary_writes_still_work(repo):
    s = namespace_session(repo)
    assert run(s, "delete_file", path="docs") == {"deleted": os.path.join(repo, "docs"), "was": "directory"}
    assert run(s, "create_file", path="gitignore_notes.py", content="G = 1\n")["syntax"] == "ok"
    assert run(s, "edit_lines", path="a.py", content="A = 2\n", start_line=1)["syntax"] == "ok"
    assert log(repo) == "first\n"
    assert "D docs/readme.txt" in git(repo, "status", "--short")
