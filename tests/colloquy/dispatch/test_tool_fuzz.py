"""Every tool of the catalogue called the way a hostile or confused model calls it: wrong types, huge
and negative numbers, empty and hostile paths. Each call must come back as the tool's result (a
value, an error result for what it cannot do), never as an exception or a crash, and leave the
process sound (the sanitizer build runs this too). The seed is fixed and the count bounded."""
import os
import random

import pytest

import colloquy
import terrain2

SEED = 6901
# Random inputs per tool, after four that are no map or an empty one.
CALLS_PER_TOOL = 12
# The tools that start a child (an interpreter, a shell) get fewer: each costs a process.
CHILD_TOOLS = {"execute_from", "execute_generated_testcase", "shell"}
CALLS_PER_CHILD_TOOL = 6

NUMBERS = [0, -1, 1, -(2 ** 63), 2 ** 63, 2 ** 64 + 1, 10 ** 40, -(10 ** 40), 1e308, -1e308, 1.5, -0.5,
           float("inf"), float("-inf"), float("nan"), True, False, "9" * 60, "-5", " 12 ", "1_000"]
PATHS = ["", " ", "/", ".", "..", "../..", "../../etc/passwd", "/etc/passwd", "/proc/self/environ", "a\0b",
         "loop/x", "loop", "dir", "dir/", "a.py/below", "out", "out/x.py", ".git", ".git/config", "~",
         "\udcff.py", "a" * 5000, "dir/" * 300 + "x.py", "new/deep/f.py", "a.py", "dir/b.js", "\\a.py",
         "./a.py", "//a.py", "a.py\n", "*", "-rf"]
TEXTS = ["", " ", "x", "\0", "\udcff", "a" * 100000, "(a+)+$", "[", "(?P<x>", "\\", "{", "%s%n", "..",
         "main", "helper", "a.py::main", "a.py::helper#Function", "::", "#", "\n" * 50, "\u202e", "🜁"]
OTHERS = [None, [], {}, [None], [1, "a"], {"a": 1}, [[[[]]]], ["x"] * 200]
# Commands and code that do nothing harmful whatever their arguments.
COMMANDS = ["", "true", "echo hi", "exit 3", "cat a.py", "sleep 0.01", "printf '\\377'", None, 7, ["ls"]]
CODES = ["", "print(1)", "raise SystemExit(3)", "raise ValueError('x' * 100000)", "import sys; sys.exit()",
         "while False: pass", None, 3, ["print(1)"]]


def values_for(rng, key, schema_type):
    pool = NUMBERS + OTHERS + TEXTS[:6]
    if key == "command":
        pool = COMMANDS + OTHERS[:3]
    elif key == "code":
        pool = CODES + OTHERS[:3]
    elif key in ("path",) or key.endswith("path"):
        pool = PATHS + OTHERS[:4] + NUMBERS[:4]
    elif schema_type == "string" or "string" in (schema_type or ()):
        pool = TEXTS + PATHS[:8] + OTHERS[:4] + NUMBERS[:6]
    elif schema_type == "array":
        pool = OTHERS + [[t] for t in TEXTS[:8]] + [[n] for n in NUMBERS[:8]] + TEXTS[:3]
    return rng.choice(pool)


def tool_inputs(rng, tool, count):
    props = (tool.get("input_schema") or {}).get("properties") or {}
    out = [{}, None, [], "not a map"]
    extra = ["start_line", "end_line", "steps", "offset", "index", "timeout", "path", "name"]
    while len(out) < 4 + count:
        tool_input = {}
        for key, spec in props.items():
            if rng.random() < 0.85:
                tool_input[key] = values_for(rng, key, spec.get("type"))
        if rng.random() < 0.3:
            key = rng.choice(extra)
            tool_input[key] = values_for(rng, key, None)
        out.append(tool_input)
    return out


def catalogue():
    tools = {}
    for group in ("CHAT_TOOLS", "EDIT_TOOLS", "EXEC_TOOLS", "MEMORY_TOOLS", "ESCALATE_TOOLS", "SHELL_ONLY_TOOLS"):
        for tool in getattr(colloquy, group):
            tools.setdefault(colloquy._TOOL_ALIAS_BACK.get(tool["name"], tool["name"]), tool)
    return tools


TOOLS = catalogue()


@pytest.fixture
def session(tmp_path, monkeypatch):
    """An edit session that may execute code, with memory, over a small project holding a link
    loop, a link out of the root and a folder."""
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k-fuzz")
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    monkeypatch.delenv("ORVANE_TOOL_TRACE", raising=False)
    root = tmp_path / "proj"
    (root / "dir").mkdir(parents=True)
    (root / "a.py").write_text("def helper(x):\n    return x + 1\n\n\ndef main():\n    return helper(2)\n\n\n"
                               "if __name__ == '__main__':\n    print(main())\n")
    (root / "dir" / "b.js").write_text("function f() { return g(); }\nfunction g() { return 1; }\n")
    (root / "loop").symlink_to("loop")
    (root / "out").symlink_to(tmp_path)
    root = str(root.resolve())
    s = colloquy.ChatSession(terrain2.analyze_directory(root), "sonnet", edit_config={"root": root},
                             exec_config={"root": root}, memory_enabled=True)
    s._record_narration = lambda *a: None
    return s


# Inputs a tool accepts, for the calls that vary one argument at a time.
SANE = {"name_or_id": "main", "from_name_or_id": "main", "to_name_or_id": "helper", "path": "a.py",
        "pattern": "return", "query": "main", "content": "    return 2\n", "command": "true", "code": "print(1)",
        "topic": "tools", "direction": "down", "names": ["main"], "message": "hi", "name": "note",
        "description": "d", "body": "b", "type": "gotcha", "reason": "r", "anchor": "return",
        "steps": 1, "start_line": 2, "end_line": 2}
NUMERIC = sorted((name, key) for name, tool in TOOLS.items()
                 for key, spec in ((tool.get("input_schema") or {}).get("properties") or {}).items()
                 if spec.get("type") == "integer")


def call(session, name, tool_input):
    shown = repr(tool_input)[:300]
    got = colloquy.run_index_tool(session.index, name, tool_input, session)
    assert isinstance(got, (dict, list, str)), shown
    if isinstance(got, dict) and "error" in got:
        assert isinstance(got["error"], str), shown
    # a result the model gets must serialize
    assert isinstance(colloquy._safe_json(name, got), str), shown
    return got


def test_the_fuzz_covers_every_tool():
    assert len(TOOLS) >= 36 and {"shell", "edit_lines", "execute_generated_testcase", "remember"} <= set(TOOLS)
    assert {("shell", "timeout"), ("execute_generated_testcase", "timeout"), ("read_source", "start_line"),
            ("edit_lines", "end_line"), ("rollback_edit", "steps")} <= set(NUMERIC)


@pytest.mark.parametrize("name", sorted(TOOLS))
def test_hostile_arguments_give_results(session, name):
    rng = random.Random("%d:%s" % (SEED, name))
    count = CALLS_PER_CHILD_TOOL if name in CHILD_TOOLS else CALLS_PER_TOOL
    for tool_input in tool_inputs(rng, TOOLS[name], count):
        call(session, name, tool_input)
    # the session is still usable afterwards
    assert isinstance(colloquy.run_index_tool(session.index, "list_files", {}, session), (dict, list))
    assert os.path.isdir(session.edit_config["root"])


@pytest.mark.parametrize("name, key", NUMERIC)
def test_every_numeric_argument_gives_a_result(session, name, key):
    props = TOOLS[name]["input_schema"]["properties"]
    for number in NUMBERS:
        tool_input = {k: SANE[k] for k in props if k in SANE}
        tool_input[key] = number
        call(session, name, tool_input)
