import difflib
import json
import os
import random
import subprocess
import sys
import types

import pytest

import colloquy

TAIL = " -- the tool call failed; check the input shape and retry"


class Recorder:
    """An index stand-in that records each method call and answers with it."""

    def __init__(self, source_root="/proj"):
        self.calls = []
        self.source_root = source_root

    def __getattr__(self, method):
        def call(*args):
            self.calls.append((method, args))
            return {"method": method, "args": list(args)}
        return call


def run(name, tool_input=None, session=None, index=None):
    return colloquy.run_index_tool(index or Recorder(), name, {} if tool_input is None else tool_input, session)


@pytest.mark.parametrize("name, message", [
    ("read_sorce", "unknown tool read_sorce -- did you mean read_source?"),
    ("frobnicate", "unknown tool frobnicate"),
    ("outlin", "unknown tool outlin -- did you mean outline?"),
    ("call_tre", "unknown tool call_tre"),
    ("Read_Source", "unknown tool Read_Source -- did you mean read_source?"),
    (" read_source", "unknown tool  read_source -- did you mean read_source?"),
    ("", "unknown tool "),
    ("rememberr", "unknown tool rememberr"),
    ("outline", "unknown tool outline -- did you mean outline?"),
])
def test_unknown_names_with_aliases_on(name, message):
    assert colloquy.TOOL_ALIASES_ON
    assert run(name) == {"error": message}


def test_unknown_names_with_aliases_off():
    code = ("import colloquy, json\n"
            "class I: source_root = None\n"
            "print(json.dumps([colloquy.run_index_tool(I(), n, {}) for n in ['call_tre', 'outlin']]))")
    env = dict(os.environ, ORVANE_TOOL_ALIASES="0")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    assert json.loads(out.stdout) == [{"error": "unknown tool call_tre -- did you mean call_tree?"},
                                      {"error": "unknown tool outlin"}]


def candidates():
    names = [colloquy._TOOL_ALIAS_BACK.get(t["name"], t["name"])
             for t in colloquy.CHAT_TOOLS + colloquy.EDIT_TOOLS + colloquy.EXEC_TOOLS]
    return [colloquy.TOOL_ALIASES.get(n, n) for n in names]


def test_closest_name_agrees_with_the_standard_rule():
    names = candidates()
    assert len(names) == 32
    rng = random.Random(7)
    alphabet = "abcdefghilmnoprstu_"
    words = []
    for name in names:
        for _ in range(12):
            w = list(name)
            for _ in range(rng.randint(1, 4)):
                op = rng.randrange(3)
                at = rng.randrange(len(w) + 1)
                if op == 0:
                    w.insert(at, rng.choice(alphabet))
                elif w:
                    del w[min(at, len(w) - 1)]
            words.append("".join(w))
    accepted = set(names) | {"remember", "recall", "forget", "upgrade_to_pro", "external_calls",
                             "list_codeindex_unlisted"}
    for word in words:
        if word in accepted:
            continue
        scored = sorted(((difflib.SequenceMatcher(None, n, word).ratio(), n) for n in names), reverse=True)
        scored = [s for s in scored if s[0] >= 0.6]
        expected = f"unknown tool {word}" + (f" -- did you mean {scored[0][1]}?" if scored else "")
        assert colloquy._run_index_tool(Recorder(), word, {}) == {"error": expected}
    # equal ratios go to the greater name
    for word in ("e_file", "te_file"):
        assert run(word) == {"error": f"unknown tool {word} -- did you mean delete_file?"}


def test_escalation_needs_a_session():
    assert run("upgrade_to_pro", {"reason": "x"}) == {"error": "no session -- escalation unavailable here"}


@pytest.mark.parametrize("name, tool_input, message", [
    ("edit_lines", {"path": "a.py"}, "editing isn't enabled -- relaunch with --edit"),
    ("create_file", {}, "editing isn't enabled -- relaunch with --edit"),
    ("rollback_edit", {}, "editing isn't enabled -- relaunch with --edit"),
    ("delete_file", {}, "editing isn't enabled -- relaunch with --edit"),
    ("shell", {"command": "ls"}, "command execution isn't enabled in this session"),
    ("execute_from", {"path": "a.py"}, "execution isn't enabled in this session"),
    ("execute_generated_testcase", {"code": "x"}, "execution isn't enabled in this session"),
])
@pytest.mark.parametrize("session", [None, types.SimpleNamespace(edit_config=None, exec_config={}, on_fly_shell=False)])
def test_gates(name, tool_input, message, session):
    assert run(name, tool_input, session) == {"error": message}


def test_memory_gate_comes_before_any_key():
    assert run("recall", {}, index=Recorder(source_root=None)) == {
        "error": "no project root -- memory needs a repo on disk"}
    assert run("recall", {}) == {"error": "KeyError: 'name'" + TAIL}


def test_escalation_reason():
    got = []
    session = types.SimpleNamespace(escalate=lambda reason: got.append(reason) or {"ok": True})
    for value in ("  deep bug  ", None, "", 42):
        assert run("upgrade_to_pro", {"reason": value}, session) == {"ok": True}
    run("upgrade_to_pro", {}, session)
    assert got == ["deep bug", "", "", "42", ""]


@pytest.mark.parametrize("name, tool_input, method, args", [
    ("search_symbols", {"query": ["a", "b"]}, "search_symbols", [["a", "b"]]),
    ("skim_source", {"name_or_id": "f"}, "skim_source", ["f", 0]),
    ("skim_source", {"name_or_id": "f", "offset": None}, "skim_source", ["f", 0]),
    ("skim_source", {"name_or_id": "f", "offset": "40"}, "skim_source", ["f", 40]),
    ("read_source", {"name_or_id": "f"}, "read_source", ["f", None, None]),
    ("read_source", {"name_or_id": "f", "start_line": "395", "end_line": " 400 "}, "read_source", ["f", 395, 400]),
    ("get_definition", {"name_or_id": "f"}, "get_definition", ["f"]),
    ("profile", {"name_or_id": "f"}, "profile", ["f"]),
    ("get_hierarchy", {"name_or_id": "f"}, "get_hierarchy", ["f"]),
    ("list_external_calls", {}, "list_external_calls", [None]),
    ("external_calls", {"name_or_id": "f"}, "list_external_calls", ["f"]),
    ("get_callers", {"name_or_id": "f"}, "get_callers", ["f"]),
    ("call_tree", {"name_or_id": "f"}, "call_tree", ["f", "forward", False]),
    ("call_tree", {"name_or_id": "f", "direction": "reverse", "include_candidates": True}, "call_tree",
     ["f", "reverse", True]),
    ("trace_path", {"from_name_or_id": "a", "to_name_or_id": "b"}, "trace_path", ["a", "b"]),
    ("forwardflow", {"name_or_id": "f"}, "forwardflow", ["f"]),
    ("list_files", {}, "list_files", [""]),
    ("list_dependencies", {}, "list_dependencies", [None]),
    ("list_dependencies", {"name_or_id": None}, "list_dependencies", [None]),
    ("list_unlisted_files", {"x": 1}, "list_unlisted_files", []),
    ("list_unresolved_calls", {}, "list_unresolved_calls", [None]),
    ("list_unresolved_calls", {"name_or_id": "", "path": "a.py"}, "list_unresolved_calls", ["a.py"]),
    ("list_codeindex_unlisted", {"path": "a.py"}, "list_unresolved_calls", ["a.py"]),
    ("orvane_grep", {"pattern": "x"}, "grep", ["x", None, 0, False]),
    ("orvane_grep", {"pattern": "x", "path": "s/", "context": 40, "multiline": True}, "grep", ["x", "s/", 40, True]),
    ("markup_list_files", {}, "markup_list_files", []),
    ("markup_find_anchor", {"query": "#a"}, "markup_find_anchor", ["#a"]),
    ("markup_get_definition", {"name_or_id": "#a"}, "markup_get_definition", ["#a"]),
])
def test_query_rows_forward_their_arguments(name, tool_input, method, args):
    index = Recorder()
    assert run(name, tool_input, index=index) == {"method": method, "args": args}
    assert len(index.calls) == 1


@pytest.mark.parametrize("name, key", [
    ("search_symbols", "query"), ("get_definition", "name_or_id"), ("trace_path", "from_name_or_id"),
    ("orvane_grep", "pattern"), ("markup_find_anchor", "query"), ("markup_get_definition", "name_or_id"),
])
def test_missing_required_keys(name, key):
    index = Recorder()
    assert run(name, {}, index=index) == {"error": f"KeyError: '{key}'" + TAIL}
    assert index.calls == []


def test_trace_path_needs_both_ends():
    assert run("trace_path", {"from_name_or_id": "a"}) == {"error": "KeyError: 'to_name_or_id'" + TAIL}


def test_memory_rows(monkeypatch):
    seen = []
    store = types.SimpleNamespace(
        remember=lambda *a: seen.append(("remember",) + a) or {"saved": a[1]},
        recall=lambda *a: seen.append(("recall",) + a) or {"body": "b"},
        forget=lambda *a: seen.append(("forget",) + a) or {"forgot": a[1]})
    monkeypatch.setattr(colloquy, "memory", store)
    index = Recorder(source_root="/p")
    assert run("remember", {"name": "n"}, index=index) == {"saved": "n"}
    run("remember", {"name": "n", "description": "d", "body": "b", "type": "oddity"}, index=index)
    run("recall", {"name": "n"}, index=index)
    run("forget", {"name": "m"}, index=index)
    assert seen == [("remember", "/p", "n", "", "", "finding"), ("remember", "/p", "n", "d", "b", "oddity"),
                    ("recall", "/p", "n"), ("forget", "/p", "m")]


class Source(Recorder):
    def read_source(self, name, start, end):
        if name == "missing":
            return {"error": "no symbol matching 'missing'"}
        return {"start_line": start, "end_line": end, "source": ""}


@pytest.mark.parametrize("tool_input, added", [
    ({"name_or_id": "f", "start_line": 10, "end_line": 21}, 12),
    ({"name_or_id": "f", "start_line": 21, "end_line": 10}, 0),
    ({"name_or_id": "missing"}, 0),
])
def test_source_lines_read(tool_input, added):
    session = types.SimpleNamespace(source_lines_read=5)
    run("read_source", tool_input, session, index=Source())
    assert session.source_lines_read == 5 + added


def test_lines_read_needs_the_member():
    result = run("read_source", {"name_or_id": "f", "start_line": 1, "end_line": 2}, types.SimpleNamespace(),
                 index=Source())
    assert result["error"].startswith("AttributeError: ") and result["error"].endswith(TAIL)


@pytest.fixture(scope="module")
def real_index(tmp_path_factory):
    import terrain2
    root = tmp_path_factory.mktemp("proj")
    (root / "app.py").write_text("import os\n\n\ndef main():\n    return helper(1)\n\n\ndef helper(x):\n    return os.getcwd()\n")
    (root / "page.html").write_text('<div id="box"></div>\n')
    return colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))


@pytest.mark.parametrize("name, tool_input, method, args", [
    ("search_symbols", {"query": "helper"}, "search_symbols", ("helper",)),
    ("get_definition", {"name_or_id": "helper"}, "get_definition", ("helper",)),
    ("get_callers", {"name_or_id": "helper"}, "get_callers", ("helper",)),
    ("get_hierarchy", {"name_or_id": "main"}, "get_hierarchy", ("main",)),
    ("call_tree", {"name_or_id": "main"}, "call_tree", ("main",)),
    ("read_source", {"name_or_id": "helper"}, "read_source", ("helper",)),
    ("list_external_calls", {}, "list_external_calls", ()),
    ("external_calls", {"name_or_id": "helper"}, "list_external_calls", ("helper",)),
    ("list_files", {}, "list_files", ()),
    ("list_dependencies", {}, "list_dependencies", ()),
    ("list_unlisted_files", {}, "list_unlisted_files", ()),
    ("list_unresolved_calls", {}, "list_unresolved_calls", (None,)),
    ("list_codeindex_unlisted", {"path": "app.py"}, "list_unresolved_calls", ("app.py",)),
    ("orvane_grep", {"pattern": "getcwd"}, "grep", ("getcwd",)),
    ("markup_list_files", {}, "markup_list_files", ()),
    ("markup_find_anchor", {"query": "box"}, "markup_find_anchor", ("box",)),
    ("markup_get_definition", {"name_or_id": "#box"}, "markup_get_definition", ("#box",)),
])
def test_rows_on_a_real_index(real_index, name, tool_input, method, args):
    assert colloquy.run_index_tool(real_index, name, dict(tool_input)) == getattr(real_index, method)(*args)


class Missing(Recorder):
    def get_definition(self, name):
        return {"error": "no symbol matching %r" % str(name), "kept": name}


@pytest.mark.parametrize("name, shown", [
    (5, "no symbol matching 5"),
    (True, "no symbol matching True"),
    (2.5, "no symbol matching 2.5"),
    ("7", "no symbol matching '7'"),
])
def test_a_name_sent_as_a_number_shows_as_that_number(name, shown):
    got = run("get_definition", {"name_or_id": name}, index=Missing())
    assert got == {"error": shown, "kept": name} and got["kept"] is name
