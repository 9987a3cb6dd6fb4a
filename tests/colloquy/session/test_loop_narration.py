import json
from types import SimpleNamespace as NS

import pytest

import colloquy


@pytest.mark.parametrize("blank", ["", "   \n\t ", None])
def test_blank_text_makes_no_bubble(session, blank):
    session._record_narration("one")
    session._record_narration(blank)
    assert [b["seq"] for b in session.live_narration] == [1] and session._narration_seq == 1


def test_bubbles_count_on_and_restart_with_the_turn(session):
    for t in ("one", "two", "  three  "):
        session._record_narration(t)
    assert [list(b) for b in session.live_narration] == [["seq", "html"]] * 3
    assert [b["seq"] for b in session.live_narration] == [1, 2, 3]
    assert session.live_narration[2]["html"] == colloquy.md_to_html("three")
    # a new turn assigns a new list and a zero counter
    session.live_narration, session._narration_seq = [], 0
    session._record_narration("again")
    assert session.live_narration[0]["seq"] == 1


def test_a_known_name_becomes_a_link_as_in_the_answer(session):
    said = "Looking at `price_of` and `Cart.total()` now."
    session._record_narration(said)
    html = session.live_narration[0]["html"]
    assert html == session.index.linkify(colloquy.md_to_html(said))
    assert 'class="nav-ref" data-nav-id="app.py::price_of#Function"' in html
    assert 'data-nav-id="app.py::Cart#Class.total#Method"' in html


def test_the_current_index_links(session, tmp_path):
    # a reindex replaces the index; narration links against the new one
    (tmp_path / "app.py").write_text("def fresh_name():\n    return 2\n")
    session.index = colloquy.CodeIndex(colloquy.terrain2.analyze_directory(str(tmp_path)), str(tmp_path))
    session._record_narration("now `fresh_name`")
    assert 'data-nav-id="app.py::fresh_name#Function"' in session.live_narration[0]["html"]


def no_script(html):
    low = html.lower()
    # escaped text may show the words; no element may carry them
    return "<script" not in low and "<img" not in low and " onerror=" not in low.replace("&lt;img src=x onerror=", "")


def test_hostile_bubbles_carry_no_script(session):
    session._record_narration("<img src=x onerror=alert(1)>")
    # shell output holding a fence line closes the console block early
    colloquy._narrate_shell(session, "cat notes.md",
                            {"stdout": "fine\n```\n<img src=x onerror=alert(1)>\n<script>alert(2)</script>\n",
                             "stderr": "", "exit_code": 0})
    assert len(session.live_narration) == 2
    for bubble in session.live_narration:
        assert no_script(bubble["html"]), bubble["html"]


def test_a_non_text_narration_fails_as_the_host_does(session):
    with pytest.raises(AttributeError, match="'int' object has no attribute 'strip'"):
        session._record_narration(5)
    assert session.live_narration == []


def call(name=None, arguments=None):
    tc = {}
    if name is not None:
        tc["name"] = name
    if arguments is not None:
        tc["arguments"] = arguments if isinstance(arguments, str) else json.dumps(arguments)
    return tc


@pytest.mark.parametrize("tc, line", [
    (call("skim_source", {"name_or_id": "Client.request"}), ">> skim_source Client.request"),
    (call("update_plan", {"steps": [{"step": "a", "status": "done"}]}), ""),
    (call("update_plan", "not json"), ""),
    (call(None, {"query": "cart"}), ">> ? cart"),
    (call("", {}), ">> ?"),
    (call("grep", {"query": "", "path": "src/app.py"}), ">> grep src/app.py"),
    (call("profile", {"names": ["A", "B"]}), ">> profile ['A', 'B']"),
    (call("profile", {"name_or_id": None, "query": 0, "path": False, "from_name_or_id": [], "names": []}),
     ">> profile"),
    (call("get_callers", {"from_name_or_id": "x", "path": "p.py"}), ">> get_callers p.py"),
    (call("read_source", {"other": "x"}), ">> read_source"),
    (call("read_source", ["a", "b"]), ">> read_source"),
    (call("read_source", 42), ">> read_source"),
    (call("read_source", "{broken"), ">> read_source"),
    (call("read_source"), ">> read_source"),
    ({"name": "read_source", "arguments": {"path": "a.py"}}, ">> read_source"),
    (call("trace_path", {"path": "a\u00e9.py"}), ">> trace_path a\u00e9.py"),
    (NS(name="list_files", arguments='{"path": "src"}'), ">> list_files src"),
])
def test_transcript_tool_line(session, tc, line):
    assert session._transcript_tool_line(tc) == line


def test_the_plan_nudge_never_fires(session):
    assert colloquy.PLAN_NUDGE_ENABLED is False and colloquy.LIVE_TRANSCRIPT is True
    assert colloquy.PLAN_NUDGE_TOOLS == {"create_file", "edit_lines"}
    assert colloquy.PLAN_NUDGE.startswith("(system) Heads up before you continue:") and "\n" not in colloquy.PLAN_NUDGE
    assert session._plan_nudge_message([{"name": "edit_lines", "arguments": "{}"}]) is None
    assert session._plan_nudged is False


def test_the_plan_nudge_when_switched_on(session, monkeypatch):
    monkeypatch.setattr(colloquy, "PLAN_NUDGE_ENABLED", True)
    assert session._plan_nudge_message([{"name": "read_source"}]) is None
    assert session._plan_nudge_message([{"name": "read_source"}, NS(name="create_file")]) == \
        {"role": "user", "content": colloquy.PLAN_NUDGE}
    assert session._plan_nudged is True
    assert session._plan_nudge_message([{"name": "edit_lines"}]) is None
    session._plan_nudged = False
    session.plan = [{"step": "x", "status": "pending"}]
    assert session._plan_nudge_message([{"name": "edit_lines"}]) is None


def test_the_tool_side_callers_post_through_the_session(session):
    said = colloquy.run_index_tool(session.index, "in_flight_message", {"message": "  on it: `price_of`  "},
                                   session=session)
    assert said == {"note": "shown to the user"}
    colloquy._narrate_write_diff(session, "app.py", "a = 1\n", "a = 2\n")
    first, second = session.live_narration
    assert first == {"seq": 1, "html": session.index.linkify(colloquy.md_to_html("on it: `price_of`"))}
    assert second["seq"] == 2 and "language-diff" in second["html"] and "a = 2" in second["html"]
