"""Projects and sessions for the write-tool and shell tests."""
import os
import types

import pytest

import colloquy
import editor

# Twelve lines: helper 1-2, main 5-7 (calls helper), other 10-12 (calls main).
A_PY = ("def helper(x):\n    return x + 1\n\n\ndef main():\n    total = helper(2)\n    return total\n"
        "\n\ndef other():\n    value = main()\n    return value\n")

REVERTED = ("that edit made the file stop parsing, so it was reverted automatically -- the file and the map are "
            "back to their pre-edit state. Broken syntax never sticks.")
RETRY = ("re-read the exact region with read_source (the pre-edit line numbers are valid again) and send a "
         "corrected, complete block.")
NOTE = "map re-indexed; every tool now sees the post-edit code"


def stop_advice(n):
    return (f"this is auto-revert #{n} in a row -- STOP editing blind. read_source the WHOLE enclosing symbol, "
            "check the bracket/indent structure that keeps breaking, and replace the entire block in one write "
            "instead of nudging single lines.")


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
    return os.path.realpath(root)


class Narrations(list):
    """A session's narration callback that keeps each text."""

    def __call__(self, text):
        self.append(text)


def namespace_session(root, **fields):
    """A plain session object carrying the fields of a turn in progress."""
    index = colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root)
    base = dict(index=index, edit_config={"root": root}, exec_config=None, on_fly_shell=False, edit_snapshots=[],
                edited_originals={}, turn_committed_write=False, _touched_scopes=[], _scope_card_shown=False,
                _record_narration=Narrations())
    base.update(fields)
    return types.SimpleNamespace(**base)


def chat_session(root, monkeypatch, **kwargs):
    """A real ChatSession with editing on over the project."""
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k-test")
    data = colloquy.terrain2.analyze_directory(root)
    return colloquy.ChatSession(data, "sonnet", edit_config={"root": root}, memory_enabled=False, **kwargs)


def run(session, name, **tool_input):
    return colloquy.run_index_tool(session.index, name, tool_input, session)


def ledger(root):
    return editor.ledger_load(root)


def read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.fixture(autouse=True)
def state_home(monkeypatch, tmp_path):
    """The ledger's state folder under tmp_path; scope cards off unless a test turns them on."""
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    monkeypatch.delenv("ORVANE_SCOPE_CARDS", raising=False)


@pytest.fixture
def project(tmp_path):
    return write_tree(tmp_path / "proj", {"a.py": A_PY})


@pytest.fixture(params=["namespace", "chat"])
def any_session(request, project, monkeypatch):
    """Either session kind over the a.py project."""
    if request.param == "namespace":
        return namespace_session(project)
    return chat_session(project, monkeypatch)
