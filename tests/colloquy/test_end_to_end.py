"""The whole agent as a host runs it: two fresh session processes over a git copy of the example
project, a real map, index, editor, caches, memory and provider clients, and only the model
faked (tests/agent_scenario.py holds the scripted conversation). The scenario runs once per
protocol; the tests below read its record."""
import os
import subprocess
import sys

import pytest

import agent_scenario as sc
import colloquy
from fake_provider import KEY, FakeProvider

PROTOCOLS = ["anthropic", "openai"]


@pytest.fixture(scope="module", params=PROTOCOLS)
def run(request, tmp_path_factory):
    protocol = request.param
    base = str(tmp_path_factory.mktemp("e2e-" + protocol))
    fake, trap = FakeProvider().start(), sc.Trap()
    try:
        root = sc.prepare_project(os.path.join(base, "proj"))
        env = sc.child_env(base, protocol, fake.url, KEY, os.path.dirname(colloquy.__file__), trap.url,
                           verify=protocol == "openai")
        talk = sc.Conversation(fake, protocol, root)
        talk.first_process()
        first = sc.run_process("first", root, protocol, env)
        requests_first = len(fake.requests)
        left_first = len(fake.script)
        git = sc.git_state(root)
        talk.second_process()
        second = sc.run_process("second", root, protocol, env)
        second["git"] = sc.git_state(root)
        yield {"protocol": protocol, "base": base, "root": root, "talk": talk, "seen": talk.seen,
               "first": first, "second": second, "git": git, "fake": fake, "trap": trap,
               "requests_first": requests_first, "left_first": left_first}
    finally:
        fake.stop()
        trap.stop()


def example_text():
    with open(os.path.join(sc.EXAMPLE, sc.EDITED), encoding="utf-8") as f:
        return f.read()


def tool(turn, name, nth=0):
    return [t for t in turn["tools"] if t["name"] == name][nth]


def test_turn_one_finds_reads_reverts_and_fixes(run):
    seen, turn = run["seen"], run["first"]["turns"][0]
    assert seen["fix_question"] == sc.QUESTION_FIX
    assert seen["grep_hit"] == [sc.EDITED, 13, "app/main.py::build_cart#Function"]
    # The read the model got is the source layout: its JSON header, the marker, the file's lines.
    header, lines = sc.source_layout(seen["read_source"])
    assert header["path"] == sc.EDITED and header["start_line"] == 9
    assert lines == example_text().split("\n")[8:14]
    # The broken block: a revert receipt, and the file as it was.
    revert = tool(turn, "edit_lines", 0)["result"]
    assert revert["auto_reverted"] is True and revert["file"] == "main.py"
    assert revert["what_happened"] == ("that edit made the file stop parsing, so it was reverted automatically -- "
                                       "the file and the map are back to their pre-edit state. Broken syntax never "
                                       "sticks.")
    assert "auto_reverted: true" in seen["revert"] and "what_happened: " in seen["revert"]
    assert seen["file_after_revert"] == seen["file_before"] == example_text()
    # The fix, aimed from the read: line shift, touched symbol, its caller, the ledger step.
    fix = tool(turn, "edit_lines", 1)
    assert fix["input"]["start_line"] == 13
    receipt = fix["result"]
    assert receipt["lines_shifted"] == "+1 (every line below 13)"
    assert receipt["touched_symbol"] == "main.py::build_cart#Function"
    assert receipt["callers_of_touched"] == ["main.py::main#Function"]
    assert receipt["ledger"] == "step #2 in rollback_ledger.json"
    assert receipt["syntax"] == "ok"
    assert "ledger: step #2 in rollback_ledger.json" in seen["fix"]
    steps = turn["ledger"]["steps"]
    assert [(s["n"], s.get("auto_reverted", False), s.get("rolled_back", False)) for s in steps] == \
        [(1, True, False), (2, False, False)]
    assert steps[1]["touched"] == "app/main.py::build_cart#Function"
    assert turn["prints"] == "12.0"
    assert "price = len(n) * 2.0" in turn["file"]


def test_turn_one_commit_check_narration_and_answer(run):
    turn = run["first"]["turns"][0]
    # One clean commit-time check over the edited file, so no fix-forward round followed.
    assert run["first"]["checks"] == [{"touched": [os.path.join(run["root"], sc.EDITED)], "errors": []}]
    assert [t["name"] for t in turn["tools"]] == ["orvane_grep", "read_source", "edit_lines", "edit_lines"]
    html = [b["html"] for b in turn["narration"]]
    assert len(html) == 2
    assert html[0] == "<p>" + sc.NARRATION_FIX + "</p>"
    assert "--- a/main.py" in html[1] and "+            price = len(n) * 2.0" in html[1]
    assert turn["answer"] == sc.ANSWER_FIX


def test_turn_two_rolls_back_file_map_and_ledger(run):
    turn = run["first"]["turns"][1]
    assert run["seen"]["undo_question"] == sc.QUESTION_UNDO
    assert [t["name"] for t in turn["tools"]] == ["rollback_edit"]
    assert tool(turn, "rollback_edit")["result"]["restored"] == ["main.py"]
    assert "restored[1]: main.py" in run["seen"]["rollback"]
    with open(os.path.join(run["root"], sc.EDITED), "rb") as f:
        assert f.read() == example_text().encode()
    assert turn["prints"] == "9.0"
    assert [s.get("rolled_back", False) for s in turn["ledger"]["steps"]] == [False, True]
    assert turn["answer"] == sc.ANSWER_UNDO
    diff, commits, status = run["git"]
    assert diff == "" and commits == 1 and status == ""
    # Turn three's listing is the restored index: the original line count and spans.
    listing = tool(run["first"]["turns"][2], "list_files")["result"]
    main = [f for f in listing["files"] if f["path"] == sc.EDITED][0]
    assert main["line_count"] == example_text().count("\n") + 1
    assert [s["line_span"] for s in main["symbols"]] == ["9-14", "17-19"]


def test_turn_three_welcome_is_cached_encrypted(run):
    first, seen = run["first"], run["seen"]
    turn = first["turns"][2]
    assert seen["kickoff_question"] == colloquy.CHAT_KICKOFF
    assert [t["name"] for t in turn["tools"]] == ["list_files", "in_flight_message"]
    assert turn["answer"] == sc.WELCOME
    assert [b["html"] for b in turn["narration"]] == ["<p>" + sc.IN_FLIGHT + "</p>"]
    cache = first["orientation"]
    assert cache["head"] == b"ORS1".hex() and cache["record"]["answer"] == sc.WELCOME
    assert not cache["plain_json"]


def test_usage_and_history_checks_over_the_first_process(run):
    fake = run["fake"]
    assert run["first"]["usage"] == run["talk"].expected_usage()
    assert run["requests_first"] == 9 and run["left_first"] == 0
    assert fake.rejected == []
    assert len(fake.requests) == 10 and fake.script == []


def test_second_process_resumes_from_the_checkpoint(run):
    second, seen = run["second"], run["seen"]
    # The kickoff is served from the orientation cache: the only request is the follow-up's.
    assert second["welcome"] == sc.WELCOME
    assert len(run["fake"].requests) - run["requests_first"] == 1
    # The checkpoint of the first turn served every file but the one edited and restored since.
    assert second["analyzed"] == [sc.EDITED]
    message = seen["recall_question"]
    assert message.startswith("[RESUMED SESSION -- ")
    exchanges = message.split("The last exchanges:\n\n", 1)[1]
    for q, a in ((sc.QUESTION_FIX, sc.ANSWER_FIX), (sc.QUESTION_UNDO, sc.ANSWER_UNDO),
                 (colloquy.CHAT_KICKOFF, sc.WELCOME)):
        assert "User: " + q + "\nOrvane: " + a in exchanges
    assert message.endswith("the user's new message follows.]\n\n" + sc.QUESTION_RECALL)
    assert second["answer"] == sc.ANSWER_RECALL
    assert second["git"][2] == ""
    assert [e["q"] for e in second["recent"]] == [sc.QUESTION_FIX, sc.QUESTION_UNDO, colloquy.CHAT_KICKOFF,
                                                  sc.QUESTION_RECALL]


def test_nothing_leaves_the_loopback_or_the_temporary_state(run):
    assert run["trap"].hits == []
    for report in (run["first"], run["second"]):
        assert "[orvane-incremental]" not in report["stderr"]
    state = run["first"]["state_dir"]
    assert state.startswith(os.path.join(run["base"], "state") + os.sep)
    assert os.path.isdir(state)


@pytest.mark.parametrize("args", [["bogus"], ["openai", "extra"]])
def test_the_demo_answers_an_unknown_protocol_with_its_usage(args):
    demo = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "scripts", "agent_demo.py")
    env = dict(os.environ, ORVANE_PYTHON_DIR=os.path.dirname(colloquy.__file__))
    out = subprocess.run([sys.executable, demo] + args, capture_output=True, text=True, env=env, timeout=60)
    assert (out.returncode, out.stdout, out.stderr) == (2, "", "usage: agent_demo.py [anthropic|openai]\n")
