"""The index a write leaves behind answers every read tool exactly as an index
built fresh from the same files does, write after write."""
import json
import os
import shutil
import types

import pytest

import colloquy

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "polyglot")

# The read tools that take one symbol, and their extra arguments.
BY_SYMBOL = [
    ("get_definition", {}), ("profile", {}), ("get_hierarchy", {}), ("list_external_calls", {}),
    ("get_callers", {}), ("call_tree", {"direction": "down"}), ("call_tree", {"direction": "up"}),
    ("skim_source", {}), ("read_source", {}), ("list_dependencies", {}), ("list_unresolved_calls", {}),
    ("backflow", {}), ("forwardflow", {}),
]
WHOLE = [
    ("list_files", {}), ("list_unlisted_files", {}), ("list_unresolved_calls", {}), ("orvane_grep", {"pattern": "def |function "}),
    ("search_symbols", {"query": "a"}), ("markup_list_files", {}), ("markup_find_anchor", {"query": "app"}),
]


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    monkeypatch.delenv("ORVANE_SCOPE_CARDS", raising=False)
    return os.path.realpath(shutil.copytree(EXAMPLE, tmp_path / "tree"))


def session_over(index, root):
    return types.SimpleNamespace(index=index, edit_config={"root": root}, exec_config=None, on_fly_shell=False,
                                 edit_snapshots=[], edited_originals={}, turn_committed_write=False,
                                 _touched_scopes=[], _scope_card_shown=True, _record_narration=lambda text: None)


def answers(index, root):
    """Every read tool's answer over the index, in one text per call."""
    s = session_over(index, root)
    out = []
    calls = [(name, args) for name, args in WHOLE]
    for i, node_id in enumerate(sorted(index.nodes)):
        # Every symbol gets the cheap look-ups; a stride of them all the tools.
        for name, args in BY_SYMBOL if i % 4 == 0 else BY_SYMBOL[:2]:
            calls.append((name, dict(args, name_or_id=node_id)))
    for name, args in calls:
        result = colloquy.run_index_tool(index, name, args, s)
        out.append(f"{name} {json.dumps(args, sort_keys=True)} -> {json.dumps(result, sort_keys=True, default=str)}")
    return out


def write(session, name, **args):
    receipt = colloquy.run_index_tool(session.index, name, args, session)
    assert "error" not in receipt, receipt
    return receipt


def edit_function_body(session, root):
    """Replaces the first body line of the first Python function with two lines."""
    ids = sorted(i for i, n in session.index.nodes.items()
                 if n.get("symbolKind") == "Function" and (n.get("path") or "").endswith(".py"))
    node = session.index.nodes[ids[0]]
    path, line = node["path"], node["start_line"] + 1
    with open(os.path.join(root, path), encoding="utf-8") as f:
        text = f.read().splitlines()[line - 1]
    indent = text[: len(text) - len(text.lstrip())]
    write(session, "edit_lines", path=path, start_line=line, end_line=line,
          content=f"{indent}extra = helper_added(1)\n{indent}return extra\n")


def test_the_index_after_each_write_answers_as_a_fresh_one(root):
    s = session_over(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
    steps = [
        lambda: write(s, "create_file", path="lib/added_helpers.py",
                      content="def helper_added(n):\n    return n * 2\n\n\nclass Added:\n    def run(self):\n"
                              "        return helper_added(3)\n"),
        lambda: edit_function_body(s, root),
        lambda: write(s, "create_file", path="web/extra.js",
                      content="export function extra(x) {\n  return x + 1;\n}\n"),
        lambda: write(s, "delete_file", path="web/extra.js"),
        lambda: write(s, "rollback_edit", steps=2),  # the created script (gone) and the edit
    ]
    for n, step in enumerate(steps):
        before = s.index
        step()
        assert s.index is not before
        fresh = answers(colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root), root)
        assert answers(s.index, root) == fresh
        assert answers(before, root) != fresh, n  # the write changed what the tools see
