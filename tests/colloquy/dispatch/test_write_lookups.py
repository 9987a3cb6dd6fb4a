"""The write tools look the editor's functions and the syntax gate up on the module at each call: a
replacement takes effect, and a replacement that hands on to the original gives the same answers."""
import pytest

import colloquy
from writes_kit import A_PY, ledger, namespace_session, state_home, write_tree  # noqa: F401

EDITOR_FUNCTIONS = ["resolve_target", "take_snapshot", "apply_block", "create_file", "delete_file", "rollback_steps",
                    "ledger_append", "_ledger_amend", "ledger_mark_rolled_back", "static_diff"]

BROKEN = "def broken(:\n"


def scenario(root):
    """Every write tool once, a gate revert among them; the answers with the root made neutral."""
    s = namespace_session(root)
    calls = [("create_file", {"path": "b.py", "content": "def made():\n    return 1\n"}),
             ("edit_lines", {"path": "a.py", "content": "    total = helper(3)", "start_line": 6}),
             ("edit_lines", {"path": "a.py", "content": BROKEN, "start_line": 1}),
             ("delete_file", {"path": "b.py"}),
             ("rollback_edit", {"steps": 1})]
    answers = [colloquy.run_index_tool(s.index, name, dict(tool_input), s) for name, tool_input in calls]
    with open(root + "/a.py", encoding="utf-8") as f:
        text = f.read()
    steps = [{k: v for k, v in entry.items() if k not in ("ts", "time")} for entry in ledger(root)]
    return repr((answers, text, steps)).replace(root, "<root>")


@pytest.mark.parametrize("holder, name", [("editor", n) for n in EDITOR_FUNCTIONS] + [("colloquy", "_syntax_gate")])
def test_a_replacement_is_called_and_answers_as_the_original(tmp_path, monkeypatch, holder, name):
    expected = scenario(write_tree(tmp_path / "own", {"a.py": A_PY}))
    target = colloquy.editor if holder == "editor" else colloquy
    original = getattr(target, name)
    calls = []

    def replacement(*args, **kwargs):
        calls.append(name)
        return original(*args, **kwargs)

    monkeypatch.setattr(target, name, replacement)
    root = write_tree(tmp_path / "replaced", {"a.py": A_PY})
    got = scenario(root)
    assert calls, f"{name} was not looked up"
    assert got == expected
