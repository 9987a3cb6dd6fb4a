import os
import types

import pytest

import colloquy
import editor
from writes_kit import (A_PY, NOTE, RETRY, REVERTED, any_session, chat_session, ledger, namespace_session,  # noqa: F401
                        project, read, run, state_home, stop_advice, write_tree)

BROKEN = {"path": "a.py", "content": "def (:\n", "start_line": 5}


def test_constant():
    assert colloquy.REVERT_THRASH_CAP == 3


def test_a_broken_line_is_reverted(any_session, project):
    s = any_session
    path = os.path.join(project, "a.py")
    before_index, before_raw = s.index, s.index.raw
    result = run(s, "edit_lines", **BROKEN)
    assert list(result) == ["auto_reverted", "file", "syntax_error", "what_happened", "addressed",
                            "the_block_that_broke", "retry"]
    assert result == {
        "auto_reverted": True,
        "file": "a.py",
        "syntax_error": result["syntax_error"],
        "what_happened": REVERTED,
        "addressed": "replace at line 5",
        "the_block_that_broke": ["1: def (:"],
        "retry": RETRY,
    }
    assert result["syntax_error"] not in ("", "ok") and isinstance(result["syntax_error"], str)
    assert read(path) == A_PY.encode()
    assert s.edit_snapshots == [] and s._consecutive_reverts == 1
    assert s.index is not before_index and s.index.raw is before_raw
    step = ledger(project)[-1]
    assert list(step) == ["path", "mode", "auto_reverted", "syntax", "n", "ts"]
    assert (step["path"], step["mode"], step["auto_reverted"], step["syntax"]) == (
        path, "replace", True, result["syntax_error"])
    assert not getattr(s, "edited_originals", None)


def test_the_third_revert_in_a_row_says_stop_and_a_pass_resets(any_session):
    s = any_session
    retries = [run(s, "edit_lines", **BROKEN)["retry"] for _ in range(4)]
    assert retries == [RETRY, RETRY, stop_advice(3), stop_advice(4)]
    ok = run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    assert ok["syntax"] == "ok" and s._consecutive_reverts == 0
    assert run(s, "edit_lines", **BROKEN)["retry"] == RETRY
    # A rollback neither breaks nor resets a streak.
    run(s, "edit_lines", **BROKEN)
    run(s, "rollback_edit")
    assert run(s, "edit_lines", **BROKEN)["retry"] == stop_advice(3)


@pytest.fixture
def written(project):
    """A session and a file that holds a broken write, its snapshot on the stack."""
    path = os.path.join(project, "a.py")
    s = namespace_session(project)
    s.edit_snapshots.append(editor.take_snapshot(s.index.raw, path))
    with open(path, "w", encoding="utf-8") as f:
        f.write("def (:\n")
    return s, path


@pytest.mark.parametrize("tool_input, addressed, mode", [
    ({"anchor": "x" * 100, "start_line": 3}, "anchor '" + "x" * 60 + "'", "replace"),
    ({"anchor": "it's", "mode": "insert_after"}, "anchor \"it's\"", "insert_after"),
    ({"start_line": 5}, "replace at line 5", "replace"),
    ({"start_line": 12, "end_line": 15, "mode": "replace"}, "replace at line 12-15", "replace"),
    ({"start_line": 3, "end_line": 9, "mode": "insert_before"}, "insert_before at line 3-9", "insert_before"),
    ({"anchor": "", "start_line": None}, "new file", "create"),
    ({}, "new file", "create"),
])
def test_what_was_addressed(written, project, tool_input, addressed, mode):
    s, path = written
    receipt = colloquy._syntax_gate(s, s.index, project, s.edit_snapshots, "bad", path, dict(tool_input), None)
    assert receipt["addressed"] == addressed
    assert ledger(project)[-1]["mode"] == mode
    assert receipt["the_block_that_broke"] == []


@pytest.mark.parametrize("content, block", [
    ("", []),
    ("a\nb\nc\n", ["1: a", "2: b", "3: c"]),
    ("a\r\nb\rc\x0bd\x0ce\x1cf\x85g\u2028h\u2029i\n\n", [
        "1: a", "2: b", "3: c", "4: d", "5: e", "6: f", "7: g", "8: h", "9: i", "10: "]),
])
def test_the_broken_block(written, project, content, block):
    s, path = written
    receipt = colloquy._syntax_gate(s, s.index, project, s.edit_snapshots, "bad", path, {"content": content}, None)
    assert receipt["the_block_that_broke"] == block
    assert read(path) == A_PY.encode()


@pytest.mark.parametrize("verdict", [None, "", "ok"])
def test_passing_verdicts_undo_nothing(written, project, verdict):
    s, path = written
    s._consecutive_reverts = 2
    stack = list(s.edit_snapshots)
    index = s.index
    assert colloquy._syntax_gate(s, index, project, s.edit_snapshots, verdict, path, {}, None) is None
    assert s._consecutive_reverts == 0 and s.edit_snapshots == stack and s.index is index
    assert read(path) == b"def (:\n"
    assert ledger(project) == []


def test_the_gate_takes_eight_positional_arguments(written, project):
    s, path = written
    with pytest.raises(TypeError):
        colloquy._syntax_gate(s, s.index, project, s.edit_snapshots, "bad", path, {})


def test_a_failed_undo_says_so(project, monkeypatch):
    s = namespace_session(project)
    failure = "could not delete " + os.path.join(project, "new.py") + ": [Errno 1] Operation not permitted"
    monkeypatch.setattr(colloquy.editor, "rollback_steps", lambda snapshots, steps: {"error": failure})
    index = s.index
    result = run(s, "create_file", path="new.py", content="def (:\n")
    assert list(result) == ["auto_reverted", "file", "syntax_error", "what_happened", "revert_error", "addressed",
                            "the_block_that_broke", "retry"]
    assert result["what_happened"] == ("that edit made the file stop parsing and undoing it failed -- the broken "
                                       "file is still on disk; fix it or delete_file it.")
    assert result["revert_error"] == failure
    assert (result["addressed"], result["the_block_that_broke"], result["retry"]) == ("new file", ["1: def (:"], RETRY)
    assert s.index is index and s._consecutive_reverts == 1
    assert ledger(project)[-1]["mode"] == "create"


def test_a_failing_ledger_reaches_the_wrapper_with_the_revert_done(project, monkeypatch):
    s = namespace_session(project)

    def broken(root, entry):
        raise OSError("disk full")

    monkeypatch.setattr(colloquy.editor, "ledger_append", broken)
    result = run(s, "edit_lines", **BROKEN)
    assert result["error"].startswith("OSError: disk full")
    assert read(os.path.join(project, "a.py")) == A_PY.encode()
    assert s._consecutive_reverts == 1 and s.edit_snapshots == []
