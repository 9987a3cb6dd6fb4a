import json
import os
import types

import pytest

import colloquy

TAIL = " -- the tool call failed; check the input shape and retry"


class Index:
    source_root = None

    def __init__(self):
        self.seen = []

    def _resolve(self, name):
        return []

    def read_source(self, name, start, end):
        self.seen.append((name, start, end))
        return {"start_line": start, "end_line": end}

    def search_symbols(self, query):
        return [{"id": "a.py::f"}]


def session(**kw):
    base = dict(live_activity=[], _activity_seq=0, progress=0, model_id="m-1", source_lines_read=0)
    base.update(kw)
    return types.SimpleNamespace(**base)


@pytest.mark.parametrize("value, expected", [
    (True, None), (False, None), (7, 7), ("-12", -12), (" 395 ", 395), ("+5", None), ("3.0", None), ("1e3", None),
    ("", None), ("  ", None), (3.0, None), ([1], None), (None, None), ("\u0663", 3),
])
def test_as_int(value, expected):
    got = colloquy._as_int(value)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("value", ["--5", "\u00b2"])
def test_as_int_passes_the_test_and_fails_the_conversion(value):
    with pytest.raises(ValueError):
        colloquy._as_int(value)


def test_coercion_lands_in_the_callers_map():
    index = Index()
    tool_input = {"name_or_id": "f", "start_line": "395", "end_line": " 400 ", "steps": ["a"], "offset": None}
    colloquy.run_index_tool(index, "read_source", tool_input)
    assert index.seen == [("f", 395, 400)]
    assert tool_input == {"name_or_id": "f", "start_line": 395, "end_line": 400, "steps": ["a"], "offset": None}


def test_a_failed_coercion_ends_the_call_before_the_tool():
    index = Index()
    s = session()
    tool_input = {"name_or_id": "f", "start_line": "7", "end_line": "--5", "progress": 30}
    result = colloquy.run_index_tool(index, "read_source", tool_input, s)
    assert result["error"].startswith("ValueError: invalid literal for int() with base 10: '--5'")
    assert result["error"].endswith(TAIL)
    assert index.seen == [] and tool_input["start_line"] == 7
    # activity and progress are recorded after a failed call too
    assert [e["label"] for e in s.live_activity] == ["what's in f?"]
    assert s.progress == 30


def test_missing_query():
    assert colloquy.run_index_tool(Index(), "search_symbols", {}) == {"error": "KeyError: 'query'" + TAIL}


@pytest.mark.parametrize("tool_input", [["a"], "text"])
def test_input_that_is_not_a_map(tool_input, tmp_path, monkeypatch):
    trace = tmp_path / "trace.jsonl"
    monkeypatch.setenv("ORVANE_TOOL_TRACE", str(trace))
    s = session()
    result = colloquy.run_index_tool(Index(), "search_symbols", tool_input, s)
    assert result["error"].endswith(TAIL)
    assert not trace.exists() and s.live_activity == [] and s.progress == 0


def test_null_input_fails_at_coercion():
    result = colloquy.run_index_tool(Index(), "list_unlisted_files", None)
    assert result["error"].startswith("TypeError: ") and result["error"].endswith(TAIL)


def lines(path):
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


def test_trace_lines(tmp_path, monkeypatch):
    trace = tmp_path / "trace.jsonl"
    monkeypatch.setenv("ORVANE_TOOL_TRACE", str(trace))
    s = session(edit_config=None)
    colloquy.run_index_tool(Index(), "edit_lines", {"path": "é.py", "content": "x" * 1200, "contents": "y"}, s)
    colloquy.run_index_tool(Index(), "search_symbols", {"query": "f", "extra": {1, 2}}, s)
    colloquy.run_index_tool(Index(), "search_symbols", {"query": "f", "content": ["a"]})
    first, second, third = lines(trace)
    assert list(first) == ["ts", "model", "sid", "tool", "args", "ok"]
    assert first["ok"] is False and first["model"] == "m-1" and first["tool"] == "edit_lines"
    assert first["args"] == {"path": "é.py", "content": "<1200 chars>", "contents": "y"}
    assert second["ok"] is True and second["sid"] == first["sid"] == id(s)
    assert second["args"]["extra"] == "{1, 2}"
    assert third["model"] is None and third["sid"] is None and third["args"]["content"] == ["a"]
    raw = trace.read_text(encoding="utf-8")
    assert '"path": "é.py"' in raw and raw.endswith("\n")
    assert oct(trace.stat().st_mode & 0o777) == "0o600"


@pytest.mark.parametrize("target", ["", "missing-dir/trace.jsonl"])
def test_no_trace_line(tmp_path, monkeypatch, target):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("ORVANE_TOOL_TRACE", target)
    assert colloquy.run_index_tool(Index(), "search_symbols", {"query": "f"}) == [{"id": "a.py::f"}]
    assert os.listdir(tmp_path) == []


def test_a_self_referencing_input_writes_no_line(tmp_path, monkeypatch):
    trace = tmp_path / "t"
    monkeypatch.setenv("ORVANE_TOOL_TRACE", str(trace))
    loop = []
    loop.append(loop)
    assert colloquy.run_index_tool(Index(), "search_symbols", {"query": "f", "x": loop}) == [{"id": "a.py::f"}]
    assert not trace.exists()


def test_escalated_model_shows_in_the_trace(tmp_path, monkeypatch):
    trace = tmp_path / "t"
    monkeypatch.setenv("ORVANE_TOOL_TRACE", str(trace))
    s = session()
    colloquy.run_index_tool(Index(), "search_symbols", {"query": "f"}, s)
    s.model_id = "m-2"
    colloquy.run_index_tool(Index(), "search_symbols", {"query": "f"}, s)
    assert [line["model"] for line in lines(trace)] == ["m-1", "m-2"]
