import json
import os

import pytest

import colloquy
from writes_kit import (A_PY, NOTE, any_session, ledger, namespace_session, project, read, run,  # noqa: F401
                        state_home, write_tree)

NEW_OTHER = "def other():\n    value = main()\n    if value:\n        return 1\n    return value\n"
RENAMED = "def other_renamed():\n    value = main()\n    return value\n"


def test_a_replace_that_grows_the_file(any_session, project):
    s = any_session
    path = os.path.join(project, "a.py")
    before = s.index
    result = run(s, "edit_lines", path="a.py", content=NEW_OTHER, start_line=10, end_line=12)
    assert list(result)[:7] == ["applied", "lines_shifted", "replaced_lines_were", "ledger", "static_diff", "note",
                                "syntax"]
    assert result["applied"] == {"path": "a.py", "at_line": 10, "mode": "replace"}
    assert result["lines_shifted"] == "+2 (every line below 12)"
    assert result["replaced_lines_were"] == ["def other():", "    value = main()", "    return value"]
    assert result["ledger"] == "step #1 in rollback_ledger.json"
    assert (result["note"], result["syntax"]) == (NOTE, "ok")
    assert result["touched_symbol"] == "a.py::other#Function"
    assert result["touched_symbol_now_spans"] == [10, 14]
    assert read(path) == (A_PY.rsplit("def other", 1)[0] + NEW_OTHER).encode()
    assert [snap["undo_shift"] for snap in s.edit_snapshots] == ["-2 (every line below 14)"]
    assert s.edit_snapshots[0]["raw"] is before.raw
    assert s.edited_originals == {path: A_PY}
    assert s.index is not before
    # A second write to the file keeps the text from before the first.
    run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    assert s.edited_originals == {path: A_PY}


def test_the_ledger_step(project):
    s = namespace_session(project)
    run(s, "edit_lines", path="a.py", content="def (:\n", start_line=1)
    run(s, "edit_lines", path="a.py", content="# top\n", start_line=1, mode="insert_before")
    reverted, kept = ledger(project)
    assert reverted["auto_reverted"] is True and "auto_reverted" not in kept
    assert [k for k in kept if k not in ("n", "ts")] == ["path", "mode", "at", "removed", "put_in", "touched",
                                                         "static_diff"]
    assert (kept["n"], kept["path"], kept["mode"], kept["at"]) == (2, os.path.join(project, "a.py"),
                                                                   "insert_before", 1)
    assert (kept["removed"], kept["put_in"], kept["touched"]) == ([], ["# top"], "a.py::helper#Function")


@pytest.mark.parametrize("mode, start, shift", [
    ("insert_before", 1, "+2 (every line)"),
    ("insert_after", 12, "+2 (every line below 12)"),
])
def test_pure_inserts(project, mode, start, shift):
    s = namespace_session(project)
    result = run(s, "edit_lines", path="a.py", content="# one\n# two", start_line=start, mode=mode)
    assert result["replaced_lines_were"] == "(pure insert, nothing removed)"
    assert result["lines_shifted"] == shift and result["applied"]["mode"] == mode
    assert ledger(project)[-1]["removed"] == [] and ledger(project)[-1]["put_in"] == ["# one", "# two"]


def test_put_in_keeps_every_line(project):
    s = namespace_session(project)
    body = "".join(f"# line {i}\n" for i in range(40))
    run(s, "edit_lines", path="a.py", content=body, start_line=3, mode="insert_after")
    assert len(ledger(project)[-1]["put_in"]) == 40


CALLERS = "def target():\n    return 1\n\n\ndef lonely():\n    return 2\n" + "".join(
    f"\n\ndef caller_{i:02}():\n    return target()\n" for i in range(10))
SHAPES = ("class Shape:\n    def area(self):\n        return 0\n\n    def describe(self):\n"
          "        return self.area()\n\n\nclass Square(Shape):\n    def area(self):\n        return 4\n")


@pytest.fixture
def callers_project(tmp_path):
    return write_tree(tmp_path / "callers", {"calls.py": CALLERS, "shapes.py": SHAPES, "notes.txt": "one\ntwo\n"})


TOUCHED_KEYS = ["touched_symbol", "callers_of_touched", "possible_dispatch_callers_of_touched",
                "touched_symbol_now_spans", "symbol_gone"]


def test_callers_are_cut_at_eight(callers_project):
    s = namespace_session(callers_project)
    result = run(s, "edit_lines", path="calls.py", content="    return 5\n", start_line=2)
    assert result["touched_symbol"] == "calls.py::target#Function"
    assert result["callers_of_touched"] == [f"calls.py::caller_{i:02}#Function" for i in range(8)]
    assert "possible_dispatch_callers_of_touched" not in result and "symbol_gone" not in result
    assert result["touched_symbol_now_spans"] == [1, 2]
    assert s._touched_scopes == ["calls.py::target#Function"]
    run(s, "edit_lines", path="calls.py", content="    return 6\n", start_line=2)
    assert s._touched_scopes == ["calls.py::target#Function"]


def test_no_callers_and_dispatch_callers(callers_project):
    s = namespace_session(callers_project)
    lonely = run(s, "edit_lines", path="calls.py", content="    return 3\n", start_line=6)
    assert lonely["callers_of_touched"] == "none recorded"
    square = run(s, "edit_lines", path="shapes.py", content="        return 16\n", start_line=11)
    assert square["touched_symbol"] == "shapes.py::Square#Class.area#Method"
    assert square["callers_of_touched"] == "none recorded"
    assert square["possible_dispatch_callers_of_touched"] == ["shapes.py::Shape#Class.describe#Method"]
    keys = list(square)
    assert keys[keys.index("touched_symbol"):] == ["touched_symbol", "callers_of_touched",
                                                   "possible_dispatch_callers_of_touched", "touched_symbol_now_spans"]


def test_a_renamed_symbol(project):
    s = namespace_session(project)
    result = run(s, "edit_lines", path="a.py", content=RENAMED, start_line=10, end_line=12)
    assert "touched_symbol_now_spans" not in result
    assert result["symbol_gone"] == ("'a.py::other#Function' no longer resolves after this edit. likely a RENAME -- "
                                     "new symbol(s) appeared: " + str(result["static_diff"]["symbols_added"]) +
                                     ". If so, all good; aim follow-ups at the new name.")
    assert any("other_renamed" in name for name in result["static_diff"]["symbols_added"])


def test_a_removed_function(project):
    s = namespace_session(project)
    result = run(s, "edit_lines", path="a.py", content="", start_line=10, end_line=12)
    assert result["touched_symbol"] == "a.py::other#Function"
    assert result["symbol_gone"] == (
        "'a.py::other#Function' no longer resolves after this edit. if you meant to REMOVE it, fine. If you were "
        "editing its BODY, the def/signature line was probably mangled -- read_source the region and check.")
    assert result["lines_shifted"] == "-3 (every line below 12)"


def test_a_file_outside_the_index(callers_project):
    s = namespace_session(callers_project)
    result = run(s, "edit_lines", path="notes.txt", content="three\n", start_line=2)
    assert result["syntax"] == "ok"
    assert not set(TOUCHED_KEYS) & set(result)
    assert ledger(callers_project)[-1]["touched"] is None
    assert s._touched_scopes == []


def test_the_diff_bubble(project):
    s = namespace_session(project)
    run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    [bubble] = s._record_narration
    assert bubble.startswith("```diff\n") and "--- a/a.py" in bubble
    assert "-    return x + 1" in bubble and "+    return x + 2" in bubble


def test_a_file_that_cannot_be_read_back_still_gets_its_receipt(project, monkeypatch):
    s = namespace_session(project)
    real = colloquy._reindex_after_write

    def reindex_then_drop(session, index, root):
        new = real(session, index, root)
        os.remove(os.path.join(root, "a.py"))
        return new

    monkeypatch.setattr(colloquy, "_reindex_after_write", reindex_then_drop)
    result = run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    assert result["syntax"] == "ok" and result["touched_symbol"] == "a.py::helper#Function"
    assert s._record_narration == []


def test_the_execution_hint(project):
    s = namespace_session(project, exec_config={"root": project})
    result = run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    assert result["note"] == NOTE + " -- verify behavior with execute_from"
    assert list(result).index("note") == 5


@pytest.mark.parametrize("tool_input", [
    {"path": "a.py", "content": "x\n", "start_line": 99},
    {"path": "a.py", "content": "x\n", "anchor": "not in the file"},
    {"path": "missing.py", "content": "x\n", "start_line": 1},
    {"path": "../outside.py", "content": "x\n", "start_line": 1},
])
def test_refusals_leave_the_session_alone(project, tool_input):
    s = namespace_session(project)
    index = s.index
    result = run(s, "edit_lines", **tool_input)
    assert list(result)[0] == "error"
    assert s.edit_snapshots == [] and s.index is index and s.edited_originals == {}
    assert read(os.path.join(project, "a.py")) == A_PY.encode()


def test_a_missing_content_fails_the_call(project):
    s = namespace_session(project)
    result = run(s, "edit_lines", path="a.py", start_line=2)
    assert result["error"].startswith("KeyError: 'content'")


def test_without_edit_config(project):
    s = namespace_session(project, edit_config=None)
    assert run(s, "edit_lines", path="a.py", content="x", start_line=1) == {
        "error": "editing isn't enabled -- relaunch with --edit"}


def test_a_session_without_a_stack_gets_one(project):
    s = namespace_session(project)
    del s.edit_snapshots, s.edited_originals
    run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    assert len(s.edit_snapshots) == 1 and list(s.edited_originals) == [os.path.join(project, "a.py")]


# --- scope cards ---------------------------------------------------------------------


def big_profile(self, name_or_id):
    return {"id": name_or_id, "blob": "y" * 3000}


def scope_note(scope):
    return (colloquy._alias_text("attached because this is your FIRST edit this turn. scope_profile is the output of "
                                 "your profile tool and scope_definition is the output of your get_definition tool, "
                                 "both called on ") + scope + colloquy._alias_text(
        " -- the scope you just changed. You can call either tool yourself on ANY symbol, any time. Check your fix's "
        "SHAPE against them: does this change need companion edits at any caller or holder? Fixes that fail here "
        "usually fail by editing one site of a two-site fix."))


@pytest.fixture
def cards_on(monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    monkeypatch.setattr(colloquy.CodeIndex, "profile", big_profile, raising=False)


def test_scope_cards_once_per_turn(project, cards_on):
    s = namespace_session(project)
    index = s.index
    first = run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    keys = list(first)
    assert keys[keys.index("syntax") + 1:keys.index("touched_symbol")] == ["scope_profile", "scope_definition",
                                                                             "scope_note"]
    clipped = first["scope_profile"]
    assert list(clipped) == ["truncated"]
    assert clipped["truncated"].startswith(json.dumps(big_profile(None, "a.py::helper#Function"))[:2400])
    assert first["scope_definition"] == colloquy._clip_card(index.get_definition("a.py::helper#Function"))
    assert first["scope_note"] == scope_note("a.py::helper#Function")
    assert s._scope_card_shown is True
    second = run(s, "edit_lines", path="a.py", content="    return x + 3\n", start_line=2)
    assert "scope_profile" not in second


def test_scope_cards_for_a_file_outside_the_index(tmp_path, cards_on):
    root = write_tree(tmp_path / "p", {"a.py": A_PY, "notes.txt": "one\n"})
    s = namespace_session(root)
    result = run(s, "edit_lines", path="notes.txt", content="two\n", start_line=1)
    assert result["scope_profile"]["truncated"].startswith('{"id": "notes.txt"')
    assert result["scope_note"] == scope_note("notes.txt")


@pytest.mark.parametrize("value", [None, "0", "true", " 1"])
def test_scope_cards_need_exactly_one(project, monkeypatch, value):
    if value is not None:
        monkeypatch.setenv("ORVANE_SCOPE_CARDS", value)
    s = namespace_session(project)
    result = run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    assert "scope_profile" not in result and s._scope_card_shown is False


def test_failed_scope_cards_still_count_as_shown(project, monkeypatch, cards_on):
    def failing(self, name_or_id):
        raise RuntimeError("no card")

    monkeypatch.setattr(colloquy.CodeIndex, "get_definition", failing)
    s = namespace_session(project)
    result = run(s, "edit_lines", path="a.py", content="    return x + 2\n", start_line=2)
    assert "scope_profile" in result and "scope_definition" not in result and "scope_note" not in result
    assert s._scope_card_shown is True and result["touched_symbol"] == "a.py::helper#Function"


def test_a_session_without_the_flag_gets_no_cards(project, cards_on):
    s = namespace_session(project)
    del s._scope_card_shown
    assert "scope_profile" not in run(s, "edit_lines", path="a.py", content="    return 0\n", start_line=2)


# --- the host page warning -------------------------------------------------------------


def test_the_host_page_warning(tmp_path, monkeypatch):
    root = write_tree(tmp_path / "engine", {"web/page.py": "X = 1\n", "other.py": "Y = 1\n"})
    elsewhere = write_tree(tmp_path / "elsewhere", {"page.py": "X = 1\n"})
    assert colloquy.HOST_PAGE_FILES == ()
    assert "heads_up" not in run(namespace_session(root), "edit_lines", path="web/page.py", content="X = 2\n",
                                 start_line=1)
    monkeypatch.setattr(colloquy, "HOST_PAGE_FILES", ("page.py",))
    monkeypatch.setattr(colloquy, "__file__", os.path.join(root, "colloquy.so"))
    result = run(namespace_session(root), "edit_lines", path="web/page.py", content="X = 3\n", start_line=1)
    assert result["heads_up"].startswith("this file builds the page the user is LOOKING AT")
    assert list(result).index("heads_up") == 7
    assert "heads_up" not in run(namespace_session(root), "edit_lines", path="other.py", content="Y = 2\n",
                                 start_line=1)
    assert "heads_up" not in run(namespace_session(elsewhere), "edit_lines", path="page.py", content="X = 2\n",
                                 start_line=1)


def test_lines_are_counted_by_every_line_boundary(callers_project):
    s = namespace_session(callers_project)
    result = run(s, "edit_lines", path="notes.txt", content="a\rb\u2028c\x0cd\r\n", start_line=1)
    assert result["lines_shifted"] == "+3 (every line below 1)"
    assert ledger(callers_project)[-1]["put_in"] == ["a", "b", "c", "d"]
    assert s.edit_snapshots[-1]["undo_shift"] == "-3 (every line below 4)"
