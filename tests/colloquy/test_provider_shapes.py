import copy
from fractions import Fraction

import pytest

import colloquy

to_openai = colloquy._anthropic_tools_to_openai
key_arg = colloquy._key_arg


def schema(name):
    return {"name": name, "description": f"the {name} tool",
            "input_schema": {"type": "object", "properties": {"x": {"type": "string"}}, "required": ["x"]}}


def test_empty_list_gives_an_empty_list():
    assert to_openai([]) == []


def test_two_schemas_are_wrapped_in_order_around_their_own_input_schema(same):
    tools = [schema("a"), schema("b")]
    before = copy.deepcopy(tools)
    got = to_openai(tools)
    assert type(got) is list and len(got) == 2
    for wrapper, tool in zip(got, tools):
        same(wrapper, {"type": "function", "function": {"name": tool["name"], "description": tool["description"],
                                                        "parameters": tool["input_schema"]}})
        assert wrapper["function"]["parameters"] is tool["input_schema"]
    assert tools == before and list(tools[0]) == ["name", "description", "input_schema"]


def test_the_whole_catalogue_converts():
    got = to_openai(colloquy.CHAT_TOOLS)
    assert [w["function"]["name"] for w in got] == [t["name"] for t in colloquy.CHAT_TOOLS]
    assert all(w["function"] is not t for w, t in zip(got, colloquy.CHAT_TOOLS))


@pytest.mark.parametrize("missing", ["name", "description", "input_schema"])
def test_a_schema_missing_a_key_raises_key_error(missing):
    tool = schema("a")
    del tool[missing]
    with pytest.raises(KeyError) as e:
        to_openai([schema("ok"), tool])
    assert e.value.args == (missing,)


def test_key_arg_fields():
    assert colloquy._KEY_ARG_FIELDS == ["name_or_id", "from_name_or_id", "path", "query", "pattern", "command",
                                        "topic", "names"]
    assert type(colloquy._KEY_ARG_FIELDS) is list


@pytest.mark.parametrize("tool_input, want", [
    (None, ""),
    ("a string", ""),
    (["name_or_id"], ""),
    ({}, ""),
    ({"name_or_id": "", "path": "src/app.py"}, "src/app.py"),
    ({"query": "q" * 80}, "q" * 50),
    ({"query": ["a", "b"]}, "['a', 'b']"),
    ({"name": "a memory", "body": "x"}, ""),
    ({k: v for k, v in zip(colloquy._KEY_ARG_FIELDS, [None, False, 0, "", [], {}, 0.0, ()])}, ""),
    ({"from_name_or_id": "handle", "to_name_or_id": "save"}, "handle"),
    ({"command": "make test", "timeout": 5}, "make test"),
    ({"names": ["x"], "topic": "uids", "path": "p", "name_or_id": "winner"}, "winner"),
    ({"context": 3, "pattern": "def \\w+"}, "def \\w+"),
    ({"path": 42}, "42"),
    ({"query": "\u00e9" * 60}, "\u00e9" * 50),
])
def test_key_arg(tool_input, want):
    assert key_arg(tool_input) == want


# The winning value in the host's str() form, cut at 50 characters.
@pytest.mark.parametrize("value", [
    ["it's"],
    ['say "hi"'],
    ["both ' and \""],
    ["back\\slash", "tab\there", "new\nline", "bell\x07", "del\x7f"],
    ["caf\u00e9", "\u2192", "\u200b", "\U0001f600", "\x85"],
    ["a" * 30, "b" * 30],
    [1, "a", None, True, 2.5],
    {"a": 1, "b": ["c"]},
    ("t",),
    ("t", "u"),
    1.5,
    1e22,
    True,
    -7,
    10 ** 30,
    Fraction(1, 3),
])
def test_key_arg_other_values_in_host_str_form(value):
    assert key_arg({"query": value}) == str(value)[:50]


def test_key_arg_reads_the_host_truth_of_values_it_cannot_carry():
    class Blank:
        def __bool__(self):
            return False

    class Named:
        def __str__(self):
            return "named thing"

    assert key_arg({"name_or_id": Blank(), "path": Named()}) == "named thing"
