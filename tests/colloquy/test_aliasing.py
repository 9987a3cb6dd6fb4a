import copy
import re

import pytest

import colloquy
from fresh_interpreter import fresh_colloquy

ALIASES = {
    "call_tree": "call_hierarchy",
    "get_hierarchy": "type_hierarchy",
    "skim_source": "outline",
    "backflow": "trace_value_origin",
    "forwardflow": "trace_value_uses",
    "trace_path": "find_call_path",
    "profile": "symbol_overview",
}


def fresh(value, code):
    """Runs code after importing colloquy with ORVANE_TOOL_ALIASES set (None unsets)."""
    return fresh_colloquy({"ORVANE_TOOL_ALIASES": value}, code)


@pytest.fixture(autouse=True)
def aliasing_on():
    if not colloquy.TOOL_ALIASES_ON:
        pytest.skip("the suite runs with ORVANE_TOOL_ALIASES=0")


def test_tables_and_pattern(same):
    same(colloquy.TOOL_ALIASES, ALIASES)
    same(colloquy._TOOL_ALIAS_BACK, {v: k for k, v in ALIASES.items()})
    pattern = colloquy._TOOL_ALIAS_RE
    assert isinstance(pattern, re.Pattern)
    assert pattern.pattern == r"\b(call_tree|get_hierarchy|skim_source|backflow|forwardflow|trace_path|profile)\b"
    assert pattern.flags == re.compile("").flags


@pytest.mark.parametrize("text, want", [
    ("use call_tree, then skim_source.", "use call_hierarchy, then outline."),
    ("skim_source/read_source", "outline/read_source"),
    ("call_tree(x)", "call_hierarchy(x)"),
    ("skim_sources, my_profile, profile_cache", "skim_sources, my_profile, profile_cache"),
    ("Profile", "Profile"),
    ("the profile of a symbol", "the symbol_overview of a symbol"),
    ("", ""),
    # word characters of any script and digits glue; other characters do not
    ("\u00e9profile profile\u00e9 profile2 \u0434profile", "\u00e9profile profile\u00e9 profile2 \u0434profile"),
    ("profile\u2014backflow\u00b7forwardflow", "symbol_overview\u2014trace_value_origin\u00b7trace_value_uses"),
    ("get_hierarchy+trace_path\nprofile", "type_hierarchy+find_call_path\nsymbol_overview"),
    ("profileprofile profile_profile", "profileprofile profile_profile"),
    ("outline stays outline", "outline stays outline"),
])
def test_alias_text(text, want):
    assert colloquy._alias_text(text) == want


def test_alias_text_returns_null_and_empty_unchanged():
    assert colloquy._alias_text(None) is None
    empty = ""
    assert colloquy._alias_text(empty) is empty
    with pytest.raises(TypeError):
        colloquy._alias_text(3)


@pytest.mark.parametrize("name, want", [
    ("outline", "skim_source"),
    ("symbol_overview", "profile"),
    ("skim_source", "skim_source"),
    ("no_such_tool", "no_such_tool"),
    ("Outline", "Outline"),
])
def test_canon_tool(name, want):
    assert colloquy._canon_tool(name) == want


@pytest.mark.parametrize("value", [None, 3, ["outline"], {"name": "outline"}])
def test_canon_tool_passes_other_values_through(value):
    assert colloquy._canon_tool(value) is value


def test_alias_schema_of_profile_leaves_the_catalogue_alone():
    profile = next(t for t in colloquy.CHAT_TOOLS if t["name"] == "profile")
    before = copy.deepcopy(profile)
    got = colloquy._alias_schema(profile)
    assert got["name"] == "symbol_overview"
    assert got["description"] == colloquy._alias_text(profile["description"])
    assert "skim_source" not in got["description"] and "outline" in got["description"]
    assert list(got) == list(profile) and list(got["input_schema"]) == list(profile["input_schema"])
    assert got["input_schema"] is not profile["input_schema"]
    assert profile == before and profile["name"] == "profile"


def test_alias_schema_of_every_tool_renames_exactly_the_seven():
    for tool in colloquy.CHAT_TOOLS:
        got = colloquy._alias_schema(tool)
        assert got["name"] == ALIASES.get(tool["name"], tool["name"])
        assert list(got["input_schema"]["properties"]) == list(tool["input_schema"]["properties"])


@pytest.mark.parametrize("obj, want", [
    ({"name": "profile tool", "description": "profile tool"},
     {"name": "profile tool", "description": "symbol_overview tool"}),
    ({"name": "outline"}, {"name": "outline"}),
    ({"name": {"name": "call_tree", "x": "call_tree"}}, {"name": {"name": "call_hierarchy", "x": "call_hierarchy"}}),
    ({"name": 5, "n": None, "b": True, "f": 1.5}, {"name": 5, "n": None, "b": True, "f": 1.5}),
    ({"profile": "profile", "z": ["backflow", 1, False, None]},
     {"profile": "symbol_overview", "z": ["trace_value_origin", 1, False, None]}),
    (["call_tree", {"name": "trace_path"}], ["call_hierarchy", {"name": "find_call_path"}]),
    ("trace_path", "find_call_path"),
    (42, 42),
    (None, None),
])
def test_alias_schema_pieces(obj, want, same):
    before = copy.deepcopy(obj)
    got = colloquy._alias_schema(obj)
    same(got, want)
    assert obj == before


def test_alias_schema_keeps_key_order():
    obj = {"z": "profile", "name": "call_tree", "a": {"y": 1, "b": 2}}
    got = colloquy._alias_schema(obj)
    assert list(got) == ["z", "name", "a"] and list(got["a"]) == ["y", "b"]


OFF_CODE = ("s = 'use call_tree, then skim_source.'\n"
            "print(json.dumps([c.TOOL_ALIASES_ON, c._alias_text(s) is s, c._canon_tool('outline'),"
            " c._canon_tool('skim_source'), c._alias_schema({'name': 'profile', 'description': 'profile x'})]))")


@pytest.mark.parametrize("value, on", [
    ("0", False), ("\t0 ", False), ("false", True), ("", True), (None, True),
])
def test_switch_in_a_fresh_interpreter(value, on):
    flag, unchanged, canon_outline, canon_skim, schema = fresh(value, OFF_CODE)
    assert flag is on
    assert unchanged is not on
    assert canon_outline == ("skim_source" if on else "outline")
    assert canon_skim == "skim_source"
    # the tool's own name follows the table whatever the switch; texts do not
    assert schema == {"name": "symbol_overview", "description": "symbol_overview x" if on else "profile x"}
