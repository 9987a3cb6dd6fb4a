import json
import types

import pytest

import colloquy
import terrain2

FIX_HEAD = ("Hold on -- your edits don't compile yet. The compiler/analyzer flagged these, introduced by your own "
            "changes:\n")
FIX_TAIL = ("\n\nCorrect them forward (read_source the region, then edit_lines) and answer once they build. Do not "
            "revert your fix -- fix it.")
BLAST = "\n\nWhile you are at it, the blast radius of what you changed -- check the fix's shape against it too:\n"
CLEAN_HEAD = ("Your edits compile. Before you answer -- this is your profile tool's output for each scope you changed "
              "this turn (a tool you can call yourself on any symbol, any time):\n")
CLEAN_TAIL = ("\n\nVerify the fix is COMPLETE against it: does any caller or holder listed need a companion change? "
              "Does a consumer imply an edge case your change doesn't cover? Fixes that fail here usually fail as "
              "one-site edits of a two-site fix. If something is missing, edit now; if it is complete, give your "
              "answer.")
GOOD = "def helper():\n    return 1\n"
BROKEN = "def helper():\n    return missing_name\n"


@pytest.fixture
def project(tmp_path, monkeypatch):
    monkeypatch.delenv("ORVANE_SCOPE_CARDS", raising=False)
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k-anthropic")
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    root = tmp_path / "proj"
    root.mkdir()
    (root / "a.py").write_text(GOOD)
    (root / "b.py").write_text(GOOD)
    return root


def session_over(root):
    s = colloquy.ChatSession(terrain2.analyze_directory(str(root)), "sonnet", edit_config={"root": str(root)})
    start_turn(s)
    return s


def start_turn(s):
    # The per-turn fields as a turn's start leaves them.
    s.edited_originals = {}
    s._commit_rechecks = 0
    s._commit_cards_shown = False
    s._touched_scopes = []
    s.turn_committed_write = False


def profiles(cards=None, failing=()):
    seen = []

    def profile(scope):
        seen.append(scope)
        if scope in failing:
            raise KeyError(scope)
        return (cards or {}).get(scope, {"scope_of": scope, "callers": ["x"]})
    return types.SimpleNamespace(profile=profile), seen


def card_line(scope, card):
    return json.dumps({"scope": scope, "profile": colloquy._clip_card(card)})[:2600]


def test_constants_and_the_aliased_head():
    assert colloquy.COMMIT_RECHECK_CAP == 3
    assert "symbol_overview" in colloquy._alias_text(CLEAN_HEAD) or not colloquy.TOOL_ALIASES_ON


def test_no_written_file_runs_no_check(project, monkeypatch):
    s = session_over(project)
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    s._touched_scopes = ["a.py::helper"]

    def never(touched):
        raise AssertionError("the check ran")
    monkeypatch.setattr(colloquy.editor, "commit_time_check", never)
    assert s._commit_time_recheck() is None
    del s.edited_originals  # absent, as before a session's first turn
    assert s._commit_time_recheck() is None
    assert s.turn_committed_write is False and s._commit_cards_shown is False


def test_a_broken_file_of_two_gets_one_line_up_to_the_cap(project):
    s = session_over(project)
    s.edited_originals = {str(project / "a.py"): GOOD, str(project / "b.py"): GOOD}
    (project / "b.py").write_text(BROKEN)
    want = FIX_HEAD + "  - b.py: python error: undefined name 'missing_name' (line 2)" + FIX_TAIL
    for n in (1, 2, 3):
        assert s._commit_time_recheck() == want
        assert s._commit_rechecks == n
    assert s._commit_time_recheck() is None  # the cap: the response stands
    assert s._commit_rechecks == 3 and s.turn_committed_write is False


def test_every_error_is_listed_in_order(project, monkeypatch):
    s = session_over(project)
    s.edited_originals = {"/x/a.py": "", "/x/b.py": ""}
    del s._commit_rechecks  # read as 0 when absent
    monkeypatch.setattr(colloquy.editor, "commit_time_check", lambda touched: ["b.py: e1", "a.py: e2"])
    assert s._commit_time_recheck() == FIX_HEAD + "  - b.py: e1\n  - a.py: e2" + FIX_TAIL
    assert s._commit_rechecks == 1


def test_a_clean_check_commits_the_write(project, monkeypatch):
    s = session_over(project)
    (project / "a.py").write_text(GOOD + "\n\ndef more():\n    return helper()\n")
    s.edited_originals = {str(project / "a.py"): GOOD, str(project / "gone.py"): GOOD}
    s._touched_scopes = ["a.py::more"]
    assert s._commit_time_recheck() is None
    assert s.turn_committed_write is True and s._commit_rechecks == 0


def test_clean_check_cards_once_per_turn(project, monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    s = session_over(project)
    s.edited_originals = {str(project / "a.py"): GOOD}
    s.index, seen = profiles(failing=("s2",))
    s._touched_scopes = ["s1", "s2", "s3", "s4", "s5"]
    lines = [card_line(x, {"scope_of": x, "callers": ["x"]}) for x in ("s1", "s3")]
    assert s._commit_time_recheck() == colloquy._alias_text(CLEAN_HEAD) + "\n".join(lines) + CLEAN_TAIL
    assert seen == ["s1", "s2", "s3"] and s._commit_cards_shown is True
    assert s._commit_time_recheck() is None
    assert seen == ["s1", "s2", "s3"] and s.turn_committed_write is True


def test_cards_ride_on_a_failing_check_and_not_again(project, monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    s = session_over(project)
    s.edited_originals = {str(project / "a.py"): GOOD}
    (project / "a.py").write_text(BROKEN)
    s.index, seen = profiles()
    s._touched_scopes = ["a.py::helper"]
    got = s._commit_time_recheck()
    assert got.startswith(FIX_HEAD + "  - a.py: ")
    assert got.endswith(FIX_TAIL + BLAST + card_line("a.py::helper", {"scope_of": "a.py::helper", "callers": ["x"]}))
    (project / "a.py").write_text(GOOD)
    assert s._commit_time_recheck() is None and seen == ["a.py::helper"]


@pytest.mark.parametrize("switch", [None, "0", "true", "1 ", ""])
def test_cards_only_for_exactly_one(project, monkeypatch, switch):
    if switch is not None:
        monkeypatch.setenv("ORVANE_SCOPE_CARDS", switch)
    s = session_over(project)
    s.index, seen = profiles()
    s._touched_scopes = ["s1"]
    assert s._commit_scope_cards() is None
    assert seen == [] and s._commit_cards_shown is False


def test_the_switch_is_read_at_every_call(project, monkeypatch):
    s = session_over(project)
    s.index, _ = profiles()
    s._touched_scopes = ["s1"]
    assert s._commit_scope_cards() is None
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    assert s._commit_scope_cards() == card_line("s1", {"scope_of": "s1", "callers": ["x"]})


def test_scope_card_edges(project, monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    s = session_over(project)
    s.index, seen = profiles(failing=("s1", "s2"))
    assert s._commit_scope_cards() is None and s._commit_cards_shown is False  # no scope yet: may show later
    s._touched_scopes = ("s1", "s2")
    assert s._commit_scope_cards() is None and s._commit_cards_shown is True  # all failed: shown all the same
    assert s._commit_scope_cards() is None and seen == ["s1", "s2"]
    del s._commit_cards_shown  # read as shown when absent
    assert s._commit_scope_cards() is None and seen == ["s1", "s2"]


def test_a_long_card_is_clipped_and_its_line_cut(project, monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    s = session_over(project)
    big = {"doc": "\u00e9\"" * 2000, "odd": {1, 2}}
    s.index, _ = profiles(cards={"s1": big})
    s._touched_scopes = ["s1", "s2"]
    first, second = s._commit_scope_cards().split("\n")
    assert len(first) == 2600 and first.isascii()
    assert first.startswith('{"scope": "s1", "profile": {"truncated": "{\\"doc\\": \\"\\\\u00e9\\\\\\"')
    assert second == card_line("s2", {"scope_of": "s2", "callers": ["x"]})


def test_a_card_of_no_json_type_is_written_as_text(project, monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    s = session_over(project)
    s.index, _ = profiles(cards={"s1": {"kinds": {3}}})
    s._touched_scopes = ["s1"]
    assert s._commit_scope_cards() == '{"scope": "s1", "profile": {"kinds": "{3}"}}'


def test_check_failures_propagate(project, monkeypatch):
    s = session_over(project)
    s.edited_originals = {"/x/a.py": ""}

    def broken(touched):
        raise OSError("no checker")
    monkeypatch.setattr(colloquy.editor, "commit_time_check", broken)
    with pytest.raises(OSError, match="no checker"):
        s._commit_time_recheck()


def user_texts(messages):
    out = []
    for m in messages:
        if m["role"] != "user":
            continue
        content = m["content"]
        out.append(content if isinstance(content, str) else "".join(b.get("text", "") for b in content))
    return out


def test_the_anthropic_loop_rechecks_up_to_the_cap(project, anthropic_env):
    fake = anthropic_env
    fake.queue(*[{"text": "done %d" % n} for n in range(4)])
    s = session_over(project)
    s.edited_originals = {str(project / "a.py"): GOOD}
    (project / "a.py").write_text(BROKEN)
    s.messages.append({"role": "user", "content": "q"})
    assert s._ask_anthropic() == "done 3"
    want = FIX_HEAD + "  - a.py: python error: undefined name 'missing_name' (line 2)" + FIX_TAIL
    assert user_texts(s.messages) == ["q", want, want, want] and len(fake.requests) == 4


def test_the_anthropic_loop_commits_a_clean_edit(project, anthropic_env, monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    fake = anthropic_env
    fake.queue({"text": "first"}, {"text": "complete"})
    s = session_over(project)
    (project / "a.py").write_text(GOOD + "\n\ndef more():\n    return helper()\n")
    s.edited_originals = {str(project / "a.py"): GOOD}
    s._touched_scopes = ["a.py::more"]
    s.index, _ = profiles()
    s.messages.append({"role": "user", "content": "q"})
    assert s._ask_anthropic() == "complete"
    line = card_line("a.py::more", {"scope_of": "a.py::more", "callers": ["x"]})
    assert user_texts(s.messages)[1] == colloquy._alias_text(CLEAN_HEAD) + line + CLEAN_TAIL
    assert s.turn_committed_write is True
