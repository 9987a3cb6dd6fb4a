import copy
import types

import pytest

import colloquy


def tables():
    return [
        {"name": "a", "input_schema": {"type": "object", "properties": {"x": {"type": "string"}}, "required": ["x"]}},
        {"name": "b", "input_schema": {"properties": {"progress": {"type": "integer"}}}},
        {"name": "c"},
        {"name": "d", "input_schema": {"properties": {"y": {}}, "required": ["progress"]}},
    ]


def test_with_progress_field_shapes():
    tools = tables()
    before = copy.deepcopy(tools)
    out = colloquy._with_progress_field(tools)
    assert tools == before and len(out) == 4
    assert out[1] is tools[1]
    a, c, d = out[0], out[2], out[3]
    assert a is not tools[0] and list(a) == ["name", "input_schema"]
    assert list(a["input_schema"]) == ["type", "properties", "required"]
    assert list(a["input_schema"]["properties"]) == ["x", "progress"]
    assert a["input_schema"]["properties"]["x"] is tools[0]["input_schema"]["properties"]["x"]
    assert a["input_schema"]["required"] == ["x", "progress"]
    assert c["input_schema"] == {"properties": {"progress": colloquy.PROGRESS_FIELD}, "required": ["progress"]}
    assert d["input_schema"]["required"] == ["progress"]
    for tool in (a, c, d):
        assert tool["input_schema"]["properties"]["progress"] is colloquy.PROGRESS_FIELD


def test_two_sessions_from_one_table_leave_it_unchanged():
    tools = tables()
    before = copy.deepcopy(tools)
    first, second = colloquy._with_progress_field(tools), colloquy._with_progress_field(tools)
    assert tools == before
    for out in (first, second):
        assert all(t["input_schema"]["required"].count("progress") == 1 for t in out if "required" in t["input_schema"])


def test_progress_field_text():
    field = colloquy.PROGRESS_FIELD
    assert list(field) == ["type", "description"] and field["type"] == "integer"
    assert field["description"].startswith("REQUIRED on every call: how far through the user's request you are, 0-100.")
    assert field["description"].endswith("reads it as a hang.")


def feed(values, start=None):
    s = types.SimpleNamespace() if start is None else types.SimpleNamespace(progress=start)
    seen = []
    for v in values:
        colloquy._note_progress(s, {"progress": v} if v != "absent" else {})
        seen.append(getattr(s, "progress", None))
    return seen


def test_progress_only_rises():
    assert feed([10, 5, 40.7, 100], start=0) == [10, 10, 40, 100]
    assert feed([0, 100]) == [0, 100]


@pytest.mark.parametrize("value", [True, -1, 101, "50", None, "absent", float("nan"), float("inf"), 100.5])
def test_ignored_values(value):
    assert feed([value], start=7) == [7]


def test_no_session_or_no_map():
    colloquy._note_progress(None, {"progress": 5})
    s = types.SimpleNamespace(progress=3)
    colloquy._note_progress(s, ["progress", 50])
    assert s.progress == 3
