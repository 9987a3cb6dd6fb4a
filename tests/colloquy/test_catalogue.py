import json
import os
import subprocess
import sys

import pytest

import colloquy
import memory

LISTS = ("CHAT_TOOLS", "MEMORY_TOOLS", "EDIT_TOOLS", "EXEC_TOOLS", "SHELL_ONLY_TOOLS", "ESCALATE_TOOLS")

# Per list, in order: tool, its parameters in order, and its `required` list
# (None: the key is absent).
CATALOGUE = {
    "CHAT_TOOLS": [
        ("read_reference", ["topic"], ["topic"]),
        ("list_files", ["path"], None),
        ("list_dependencies", ["name_or_id"], None),
        ("list_unlisted_files", [], None),
        ("list_unresolved_calls", ["name_or_id"], None),
        ("orvane_grep", ["pattern", "path", "context", "multiline"], ["pattern"]),
        ("search_symbols", ["query"], ["query"]),
        ("get_definition", ["name_or_id"], ["name_or_id"]),
        ("profile", ["name_or_id"], ["name_or_id"]),
        ("get_hierarchy", ["name_or_id"], ["name_or_id"]),
        ("list_external_calls", ["name_or_id"], None),
        ("get_callers", ["name_or_id"], ["name_or_id"]),
        ("call_tree", ["name_or_id", "direction", "include_candidates"], ["name_or_id", "direction"]),
        ("skim_source", ["name_or_id", "offset"], ["name_or_id"]),
        ("read_source", ["name_or_id", "start_line", "end_line"], ["name_or_id"]),
        ("trace_path", ["from_name_or_id", "to_name_or_id"], ["from_name_or_id", "to_name_or_id"]),
        ("backflow", ["name_or_id"], ["name_or_id"]),
        ("forwardflow", ["name_or_id"], ["name_or_id"]),
        ("set_selection", ["names"], ["names"]),
        ("markup_list_files", [], None),
        ("markup_find_anchor", ["query"], ["query"]),
        ("markup_get_definition", ["name_or_id"], ["name_or_id"]),
        ("in_flight_message", ["message"], ["message"]),
    ],
    "MEMORY_TOOLS": [
        ("remember", ["name", "description", "body", "type"], ["name", "description", "body"]),
        ("recall", ["name"], ["name"]),
        ("forget", ["name"], ["name"]),
    ],
    "EDIT_TOOLS": [
        ("edit_lines", ["path", "start_line", "end_line", "anchor", "content", "mode"], ["path", "content"]),
        ("create_file", ["path", "content"], ["path", "content"]),
        ("delete_file", ["path"], ["path"]),
        ("rollback_edit", ["steps"], None),
        ("update_plan", ["steps"], ["steps"]),
    ],
    "EXEC_TOOLS": [
        ("execute_from", ["path"], None),
        ("check_last_execution", ["about"], None),
        ("shell", ["command", "timeout"], ["command"]),
        ("execute_generated_testcase", ["code", "timeout"], ["code"]),
    ],
    "SHELL_ONLY_TOOLS": [
        ("shell", ["command", "timeout"], ["command"]),
    ],
    "ESCALATE_TOOLS": [
        ("upgrade_to_pro", ["reason"], ["reason"]),
    ],
}

TYPES = {
    ("orvane_grep", "context"): "integer",
    ("orvane_grep", "multiline"): "boolean",
    ("call_tree", "include_candidates"): "boolean",
    ("skim_source", "offset"): "integer",
    ("read_source", "start_line"): "integer",
    ("read_source", "end_line"): "integer",
    ("set_selection", "names"): "array",
    ("edit_lines", "start_line"): "integer",
    ("edit_lines", "end_line"): "integer",
    ("rollback_edit", "steps"): "integer",
    ("update_plan", "steps"): "array",
    ("check_last_execution", "about"): "array",
    ("shell", "timeout"): "integer",
    ("execute_generated_testcase", "timeout"): "integer",
    ("search_symbols", "query"): ["string", "array"],
}

ENUMS = {
    ("read_reference", "topic"): ["artifact", "uids", "languages", "markup"],
    ("call_tree", "direction"): ["forward", "reverse"],
    ("edit_lines", "mode"): ["replace", "insert_before", "insert_after"],
    ("remember", "type"): list(memory.TYPES),
}

NO_DESCRIPTION = {
    ("get_definition", "name_or_id"), ("profile", "name_or_id"), ("get_hierarchy", "name_or_id"),
    ("get_callers", "name_or_id"), ("call_tree", "name_or_id"), ("skim_source", "name_or_id"),
    ("read_source", "name_or_id"), ("trace_path", "from_name_or_id"), ("trace_path", "to_name_or_id"),
    ("backflow", "name_or_id"), ("forwardflow", "name_or_id"), ("create_file", "content"),
    ("recall", "name"), ("forget", "name"),
}

STRING_ITEMS = {("search_symbols", "query"), ("set_selection", "names"), ("check_last_execution", "about")}

UPDATE_PLAN_ITEMS = {
    "type": "object",
    "properties": {
        "step": {"type": "string", "description": "one concrete action, imperative ('read Handler.process', "
                                                  "'edit the retry loop', 'run it')"},
        "status": {"type": "string", "enum": ["pending", "in_progress", "done"]},
    },
    "required": ["step", "status"],
}


def all_tools():
    return [(name, tool) for name in LISTS for tool in getattr(colloquy, name)]


def all_properties():
    for _, tool in all_tools():
        for pname, prop in tool["input_schema"]["properties"].items():
            yield tool["name"], pname, prop


@pytest.mark.parametrize("list_name", LISTS)
def test_names_parameters_and_required_in_order(list_name):
    tools = getattr(colloquy, list_name)
    assert type(tools) is list and all(type(t) is dict for t in tools)
    got = [(t["name"], list(t["input_schema"]["properties"]), t["input_schema"].get("required"))
           for t in tools]
    assert got == CATALOGUE[list_name]


def test_key_orders_and_no_defaults():
    def no_default(v):
        if isinstance(v, dict):
            assert "default" not in v
            for x in v.values():
                no_default(x)
        elif isinstance(v, list):
            for x in v:
                no_default(x)

    for _, tool in all_tools():
        assert list(tool) == ["name", "description", "input_schema"]
        schema = tool["input_schema"]
        assert list(schema) == (["type", "properties", "required"] if "required" in schema else ["type", "properties"])
        assert schema["type"] == "object" and type(schema["properties"]) is dict
        no_default(schema)
    for _, _, prop in all_properties():
        order = ["type", "items", "enum", "description"]
        assert list(prop) == [k for k in order if k in prop]


def test_types_enums_items_and_descriptions_where_given():
    for tool, pname, prop in all_properties():
        assert prop["type"] == TYPES.get((tool, pname), "string"), (tool, pname)
        assert prop.get("enum") == ENUMS.get((tool, pname)), (tool, pname)
        assert ("description" not in prop) == ((tool, pname) in NO_DESCRIPTION), (tool, pname)
        if (tool, pname) in STRING_ITEMS:
            assert prop["items"] == {"type": "string"}
        elif (tool, pname) != ("update_plan", "steps"):
            assert "items" not in prop, (tool, pname)


def test_two_type_query_and_the_update_plan_item_schema(same):
    query = colloquy.CHAT_TOOLS[6]["input_schema"]["properties"]["query"]
    same(query, {"type": ["string", "array"], "items": {"type": "string"},
                 "description": "A name (or partial name) to search for, or a list of names to resolve in one call"})
    steps = colloquy.EDIT_TOOLS[4]["input_schema"]["properties"]["steps"]
    assert list(steps) == ["type", "items", "description"]
    same(steps["items"], UPDATE_PLAN_ITEMS)


def test_every_text_is_one_ascii_line_without_double_spaces():
    texts = [tool["description"] for _, tool in all_tools()]
    texts += [prop["description"] for _, _, prop in all_properties() if "description" in prop]
    texts.append(UPDATE_PLAN_ITEMS["properties"]["step"]["description"])
    for text in texts:
        assert text and text.isascii() and len(text.splitlines()) == 1, text
        assert "  " not in text and text == text.strip(), text


def test_quoted_double_quotes_and_backslashes_are_literal():
    by = {t["name"]: t for _, t in all_tools()}
    assert 'Topics: "artifact" (how the map fits together' in by["read_reference"]["description"]
    assert "(`\\.pipe\\(`)" in by["orvane_grep"]["description"]
    assert "`\\.pipe\\(` not `.pipe(`." in by["orvane_grep"]["input_schema"]["properties"]["pattern"]["description"]
    assert by["execute_from"]["input_schema"]["properties"]["path"]["description"] == \
        'project-relative .py file to run, e.g. "star_strike.py"'
    assert "\\" not in json.dumps(by["in_flight_message"]["description"]).replace('\\"', "")


# Model-facing texts brought in line with what the tools return: (tool, new, old).
MENDED = [
    ("skim_source",
     "A trailing [rslvd] marks a call landing in THIS codebase; skim that id to descend one level. [extrn] means "
     "external, [unrslvd: reason] not settled, [cand: ...] speculative targets.",
     "A leading \u2192 marks a call landing in THIS codebase; skim that id to descend one level, no \u2192 means "
     "external."),
    ("list_external_calls", "the calls a skim tags [extrn] or [unrslvd].", "the calls a skim shows WITHOUT a \u2192 ."),
    ("list_external_calls",
     "name_collision / linkage_refused (real in-repo targets in `candidates`: 2+ with no evidence to choose, or the "
     "one file-local target another file cannot bind to; NOT library calls)",
     "name_collision / linkage_refused (2+ real in-repo targets in `candidates`, no evidence to choose; NOT library "
     "calls)"),
    ("list_unresolved_calls",
     "which DID name real in-repo targets in `candidates` (2+ with no evidence to choose, or the one file-local "
     "target another file cannot bind to)",
     "which DID name 2+ real in-repo targets in `candidates` with no evidence to choose"),
    ("orvane_grep",
     "at most 1000 hits listed, the true total counted (a search cut off after 30s says how far it got).",
     "uncapped, true total always reported."),
]


@pytest.mark.parametrize("tool, new, old", MENDED)
def test_mended_pieces(tool, new, old):
    description = {t["name"]: t for t in colloquy.CHAT_TOOLS}[tool]["description"]
    assert description.count(new) == 1
    assert old not in description


def test_text_left_as_given_and_neighbours_of_mends_intact():
    by = {t["name"]: t["description"] for t in colloquy.CHAT_TOOLS}
    assert "Aggregated from references; no vendored code is parsed." in by["list_dependencies"]
    assert "speculative targets. A class returns \"members\" instead" in by["skim_source"]
    assert by["list_external_calls"].startswith(
        "A FILE's, a SCOPE's, or (name_or_id omitted) THE WHOLE REPO's EXTERNAL (stdlib/third-party) call SITES, "
        "each with raw arguments and line -- the calls a skim tags [extrn] or [unrslvd]. profile flattens these")
    assert "Returns {path, line, in, text}; at most 1000 hits listed" in by["orvane_grep"]


def test_shell_only_holds_the_exec_shell_record_itself():
    assert len(colloquy.SHELL_ONLY_TOOLS) == 1
    assert colloquy.SHELL_ONLY_TOOLS[0] is colloquy.EXEC_TOOLS[2]
    assert colloquy.SHELL_ONLY_TOOLS is not colloquy.EXEC_TOOLS


def test_lists_share_no_records():
    seen = {}
    for list_name, tool in all_tools():
        if list_name != "SHELL_ONLY_TOOLS":
            assert id(tool) not in seen
            seen[id(tool)] = tool
    names = [t["name"] for name in LISTS if name != "SHELL_ONLY_TOOLS" for t in getattr(colloquy, name)]
    assert len(names) == len(set(names)) == 36


def test_remember_enum_is_a_list_copy_of_memory_types():
    enum = colloquy.MEMORY_TOOLS[0]["input_schema"]["properties"]["type"]["enum"]
    assert type(enum) is list and enum == list(memory.TYPES) and enum is not memory.TYPES


def run_with_memory(types_src):
    """The remember schema and recall's description in a fresh interpreter whose
    `memory` offers the given TYPES source (None: no TYPES at all)."""
    setup = "import sys, types\nm = types.ModuleType('memory')\n"
    if types_src is not None:
        setup += f"m.TYPES = {types_src}\n"
    code = setup + ("sys.modules['memory'] = m\nimport json, colloquy\n"
                    "t = colloquy.MEMORY_TOOLS\n"
                    "print(json.dumps([t[0]['input_schema']['properties']['type'], t[1]['description']]))")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ))


@pytest.mark.parametrize("types_src, enum", [
    ("('idea', 'bug')", ["idea", "bug"]),
    ("['x']", ["x"]),
    ("iter(['a', 'b', 'c'])", ["a", "b", "c"]),
    ("()", []),
])
def test_remember_enum_follows_memory_types_while_the_text_stays(types_src, enum):
    out = run_with_memory(types_src)
    assert out.returncode == 0, out.stderr
    prop, recall = json.loads(out.stdout)
    assert prop == {"type": "string", "enum": enum,
                    "description": "convention | gotcha | decision | finding | preference"}
    assert list(prop) == ["type", "enum", "description"]
    assert recall == colloquy.MEMORY_TOOLS[1]["description"]


def test_memory_without_types_fails_the_import():
    out = run_with_memory(None)
    assert out.returncode != 0
    assert "AttributeError" in out.stderr and "TYPES" in out.stderr
