import os
import types

import pytest

import colloquy
from writes_kit import A_PY, namespace_session, state_home, write_tree  # noqa: F401

REFUSAL = {"error": "command execution isn't enabled in this session"}


@pytest.fixture
def root(tmp_path):
    return write_tree(tmp_path / "proj", {"a.py": A_PY, "old.py": "OLD = 1\n"})


@pytest.fixture
def local(root):
    """A local session: the shell runs in the project root."""
    return namespace_session(root, edit_config=None, exec_config={"root": root})


def shell(session, command, **more):
    return colloquy.run_index_tool(session.index, "shell", dict(command=command, **more), session)


def test_a_removal_reindexes(local, root):
    index = local.index
    result = shell(local, "rm old.py")
    assert result == {"exit_code": 0, "stdout": "", "stderr": ""}
    assert not os.path.exists(os.path.join(root, "old.py"))
    assert local.index is not index and isinstance(local.index, colloquy.CodeIndex)
    assert [f["path"] for f in local.index.raw["files"]] == ["a.py"]
    assert local.turn_committed_write is True
    assert local._record_narration == ["```console\n$ rm old.py\n(no output)\n```"]


@pytest.mark.parametrize("command, code", [
    ("ls 2>/dev/null", 0),
    ("rm missing.py", 1),
    ("echo hi >&2", 0),
])
def test_commands_that_reindex_nothing(local, command, code):
    index = local.index
    result = shell(local, command)
    assert result["exit_code"] == code
    assert local.index is index and local.turn_committed_write is False


def test_output_into_a_file_reindexes(local, root):
    index = local.index
    result = shell(local, "cat a.py > b.py")
    assert result["exit_code"] == 0
    assert local.index is not index and local.turn_committed_write is True
    assert sorted(f["path"] for f in local.index.raw["files"]) == ["a.py", "b.py", "old.py"]


def test_a_failing_reindex_is_swallowed(local, root, monkeypatch):
    index = local.index

    def failing(session, index, root):
        raise RuntimeError("reindex broke")

    monkeypatch.setattr(colloquy, "_reindex_after_write", failing)
    result = shell(local, "rm old.py")
    assert result == {"exit_code": 0, "stdout": "", "stderr": ""}
    assert local.index is index and local.turn_committed_write is False


def test_the_shell_gets_its_arguments(local, root, monkeypatch):
    calls = []

    def fake(*args):
        calls.append(args)
        return {"exit_code": 0, "stdout": "x", "stderr": ""}

    monkeypatch.setattr(colloquy, "run_command", fake)
    answer = shell(local, "ls")
    assert calls == [(root, "ls", None)]
    shell(local, "ls", timeout=7)
    assert calls[-1] == (root, "ls", 7)
    assert answer == {"exit_code": 0, "stdout": "x", "stderr": ""}


def test_the_restricted_shell_runs_in_the_live_index_root(root):
    s = namespace_session(root, edit_config=None, on_fly_shell=True)
    result = shell(s, "ls")
    assert result["exit_code"] == 0 and result["stdout"].split() == ["a.py", "old.py"]
    assert s._record_narration[0].startswith("```console\n$ ls\n")


def test_a_refused_restricted_command_is_not_narrated(root):
    s = namespace_session(root, edit_config=None, on_fly_shell=True)
    index = s.index
    result = shell(s, "rm old.py")
    assert result["refused"] is True
    assert s._record_narration == [] and s.index is index and os.path.exists(os.path.join(root, "old.py"))


@pytest.mark.parametrize("session", [
    None,
    types.SimpleNamespace(exec_config={}, on_fly_shell=False),
    types.SimpleNamespace(exec_config=None, on_fly_shell=True, index=types.SimpleNamespace(source_root=None)),
    types.SimpleNamespace(on_fly_shell=True),
])
def test_refusals(session):
    index = types.SimpleNamespace(source_root="/nowhere")
    assert colloquy.run_index_tool(index, "shell", {"command": "touch x"}, session) == REFUSAL


def test_a_missing_command_fails_the_call(local):
    assert colloquy.run_index_tool(local.index, "shell", {}, local)["error"].startswith("KeyError: 'command'")
