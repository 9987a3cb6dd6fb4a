import json

import pytest

import colloquy
from fresh_interpreter import fresh_colloquy

gate = colloquy._apply_tool_philosophy_gate
STRIPS = colloquy._TOOL_PHILOSOPHY_STRIPS
GATED_LISTS = ("CHAT_TOOLS", "MEMORY_TOOLS", "EXEC_TOOLS")
UNGATED_LISTS = ("EDIT_TOOLS", "ESCALATE_TOOLS")

RECALL_AUTHORED = ("Read the full text of one memory by name (the index in your prompt lists what exists -- reach "
                   "here for the detail behind an index line when it's relevant to the task).")
RECALL_GATED = "Read the full text of one memory by name (the index in your prompt lists what exists -- )."


def fresh(env_value, code):
    """Runs code after importing colloquy in a fresh interpreter; None unsets the switch."""
    return fresh_colloquy({"ORVANE_TOOL_PHILOSOPHY": env_value}, code)


LISTS_CODE = ("print(json.dumps({n: getattr(colloquy, n) for n in "
              "('CHAT_TOOLS', 'MEMORY_TOOLS', 'EDIT_TOOLS', 'EXEC_TOOLS', 'SHELL_ONLY_TOOLS', 'ESCALATE_TOOLS')}))")


@pytest.fixture(scope="module")
def authored():
    """The lists as authored: built with the gate on."""
    return fresh("1", LISTS_CODE)


def test_strip_table_shape():
    assert type(STRIPS) is dict and len(STRIPS) == 17
    assert sum(len(v) for v in STRIPS.values()) == 23
    assert all(type(v) is list and v for v in STRIPS.values())
    assert list(STRIPS)[:3] == ["read_reference", "orvane_grep", "search_symbols"]
    assert list(STRIPS)[-3:] == ["markup_list_files", "execute_generated_testcase", "recall"]
    assert STRIPS["get_definition"] == ['settle "who feels this change" before you edit. ']
    assert STRIPS["read_source"] == [" -- usually after a skim showed where to look"]
    assert STRIPS["trace_path"] == ["Reach for this when you know both ends and need what connects them. ",
                                    " instead of skimming every hop"]
    assert len(STRIPS["skim_source"]) == 4 and len(STRIPS["profile"]) == 2 and len(STRIPS["call_tree"]) == 2
    assert STRIPS["recall"] == ["reach here for the detail behind an index line when it's relevant to the task"]


def test_default_gate_changes_only_recall(authored):
    assert colloquy.TOOL_PHILOSOPHY_ENABLED is False
    recall = colloquy.MEMORY_TOOLS[1]
    assert recall["description"] == RECALL_GATED
    assert authored["MEMORY_TOOLS"][1]["description"] == RECALL_AUTHORED
    for name in authored:
        now = getattr(colloquy, name)
        for mine, theirs in zip(now, authored[name]):
            if mine is recall:
                assert {**theirs, "description": RECALL_GATED} == mine
            else:
                assert mine == theirs, mine["name"]


@pytest.mark.parametrize("value, enabled", [
    ("1", True), ("False", True), ("", True),
    (None, False), ("0", False), ("\toff\n", False),
])
def test_recall_follows_the_switch(value, enabled):
    got = fresh(value, "print(json.dumps([colloquy.TOOL_PHILOSOPHY_ENABLED, colloquy.MEMORY_TOOLS[1]['description'],"
                       " colloquy.EDIT_TOOLS, colloquy.ESCALATE_TOOLS]))")
    assert got[0] is enabled
    assert got[1] == (RECALL_AUTHORED if enabled else RECALL_GATED)
    assert got[2] == colloquy.EDIT_TOOLS and got[3] == colloquy.ESCALATE_TOOLS


def test_edit_and_escalate_tools_are_never_gated(authored):
    for name in UNGATED_LISTS:
        assert getattr(colloquy, name) == authored[name]
        assert not any(t["name"] in STRIPS for t in getattr(colloquy, name))


def test_gate_returns_the_same_list_and_edits_its_dicts_in_place():
    tool = {"name": "recall", "description": "x " + STRIPS["recall"][0] + " y", "input_schema": {}}
    tools = [tool]
    assert gate(tools) is tools
    assert tools[0] is tool and tool == {"name": "recall", "description": "x y", "input_schema": {}}
    assert list(tool) == ["name", "description", "input_schema"]


PROFILE_1, PROFILE_2 = STRIPS["profile"]
SKIM = STRIPS["skim_source"]


@pytest.mark.parametrize("name, description, want", [
    # a fragment twice loses both occurrences
    ("profile", "A. " + PROFILE_1 + "B. " + PROFILE_1 + "C.", "A. B. C."),
    # between two sentences: exactly one space is left
    ("profile", "First sentence. " + PROFILE_2 + "Second sentence.", "First sentence. Second sentence."),
    ("recall", "(exists -- " + STRIPS["recall"][0] + ").", "(exists -- )."),
    # a leading-space fragment at the end of a sentence
    ("read_source", "Read the span" + STRIPS["read_source"][0] + ".", "Read the span ."),
    # fragments go in table order, each everywhere
    ("skim_source", SKIM[2] + "mid " + SKIM[0] + SKIM[2] + "end", "mid end"),
    # whitespace runs of any kind collapse for a listed tool, fragment or not
    ("get_hierarchy", "  a \t\tb\n\nc\u3000\u3000d\x0be\x0cf\r\ng  ", "a b c d e f g"),
    ("get_hierarchy", "", ""),
    # matched as plain, case-sensitive text
    ("recall", STRIPS["recall"][0].upper(), STRIPS["recall"][0].upper()),
    ("orvane_grep", "a.b " + STRIPS["orvane_grep"][0].replace(".", "?"), "a.b " +
     STRIPS["orvane_grep"][0].replace(".", "?").strip()),
])
def test_hand_made_descriptions(name, description, want):
    tools = [{"name": name, "description": description}]
    gate(tools)
    assert tools[0]["description"] == want


def test_unlisted_tools_are_never_touched():
    tools = [{"name": "edit_lines", "description": "  a  \n b " + PROFILE_1},
             {"name": "not a tool"},
             {"name": 7, "description": "x  y"}]
    before = json.loads(json.dumps(tools))
    gate(tools)
    assert tools == before


@pytest.mark.parametrize("tool, missing", [
    ({"description": "x"}, "name"),
    ({"name": "recall"}, "description"),
])
def test_missing_keys_raise_key_error(tool, missing):
    with pytest.raises(KeyError) as e:
        gate([tool])
    assert e.value.args == (missing,)


def test_gate_on_leaves_hand_made_lists_alone():
    code = ("tools = [{'name': 'profile', 'description': 'a  " + PROFILE_1 + "b'}]\n"
            "print(json.dumps([colloquy._apply_tool_philosophy_gate(tools) is tools, tools]))")
    same, tools = fresh("on", code)
    assert same is True and tools == [{"name": "profile", "description": "a  " + PROFILE_1 + "b"}]
