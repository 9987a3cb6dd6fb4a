import json
import os
import platform
import subprocess
import sys

import pytest

import colloquy
import prompt_blocks as B

SLOTS = ("__CHAT_TIERS__", "__CHAT_NAVIGATION__", "__CHAT_REFERENCE_TOPICS__", "__SCREEN__",
         "__UI_BACKTICK_BLOCK__", "__ENGINE_LINE__", "__TALKING__", "__SESSION_CAPABILITIES__")
SESSION_SLOTS = ("__ENGINE_LINE__", "__TALKING__", "__SESSION_CAPABILITIES__")


def lines(text):
    return text.split("\n")


def in_order(text, phrases):
    """Each phrase occurs, after the previous one."""
    at = 0
    for phrase in phrases:
        found = text.find(phrase, at)
        assert found >= 0, (phrase, text[at:at + 200])
        at = found + len(phrase)


# --- the stock prompt and the screens ----------------------------------------

@pytest.mark.parametrize("ui", ["", "Graph", "graph ", 0, False])
def test_unknown_screen_is_refused(ui):
    with pytest.raises(ValueError) as err:
        colloquy.chat_system_prompt(ui)
    assert str(err.value) == f"unknown ui {ui!r}; expected None or one of ['graph', 'snippets']"


def test_stock_prompt_keeps_only_the_session_slots():
    prompt = colloquy.chat_system_prompt()
    assert prompt == colloquy.CHAT_SYSTEM_PROMPT == colloquy.chat_system_prompt(None)
    for slot in SLOTS:
        assert prompt.count(slot) == (1 if slot in SESSION_SLOTS else 0), slot
    assert "THE SCREEN" not in prompt
    assert colloquy.CHAT_TIERS in prompt and colloquy.CHAT_NAVIGATION in prompt
    assert colloquy.CHAT_REFERENCE_TOPICS in prompt


@pytest.mark.parametrize("ui, opening, closing, backtick", [
    ("graph", B.GRAPH_OPENING, B.GRAPH_CLOSING, B.GRAPH_BACKTICK),
    ("snippets", B.SNIPPETS_OPENING, B.SNIPPETS_CLOSING, B.SNIPPETS_BACKTICK),
])
def test_screen_texts(ui, opening, closing, backtick):
    block = colloquy._UI_BLOCKS[ui]
    assert list(block) == ["__SCREEN__", "__UI_BACKTICK_BLOCK__"]
    assert block["__SCREEN__"] == "\n" + opening + "\n" + B.SELECTION_NOTE + "\n" + closing + "\n"
    assert block["__UI_BACKTICK_BLOCK__"] == backtick + "\n"
    prompt = colloquy.chat_system_prompt(ui)
    assert prompt.count(colloquy._SELECTION_NOTE) == 1
    assert block["__SCREEN__"] in prompt and block["__UI_BACKTICK_BLOCK__"] in prompt
    assert ("set_selection highlights symbols in the graph for them right away." in prompt) == (ui == "graph")
    assert ("code pane" in prompt) == (ui == "snippets")
    assert list(colloquy._UI_BLOCKS) == ["graph", "snippets"]


# --- filling a session's slots -------------------------------------------------

def test_fill_session_slots_on_a_prompt_with_slots():
    assert colloquy.fill_session_slots("P", "E", "C", "T") == "P\n\nE\n\nT\nC\n"
    two = "a__ENGINE_LINE__b__ENGINE_LINE__|__TALKING__|__TALKING__|__SESSION_CAPABILITIES__"
    assert colloquy.fill_session_slots(two, "E", "C", "") == "a Eb E|\n|\n|\nC\n"


def test_fill_session_slots_without_slots_appends():
    assert colloquy.fill_session_slots("P", "", "", "") == "P\n\n"
    assert colloquy.fill_session_slots("P", "E", "", "T") == "P\n\nE\n\nT"


def test_talking_block_on_the_template():
    filled = colloquy.fill_session_slots(colloquy.CHAT_SYSTEM_PROMPT, "E", "", "")
    assert "for files the index doesn't cover.\n\nHOW TO PICK A TOOL" in filled
    talking = colloquy.UI_TOOLS_PROMPT_ADDENDUM
    filled = colloquy.fill_session_slots(colloquy.CHAT_SYSTEM_PROMPT, "E", "", talking)
    assert "for files the index doesn't cover.\n\n" + talking + "\n\nHOW TO PICK A TOOL" in filled
    assert filled.startswith("You are Orvane, a coding agent built for speed and precision, made by\n")
    assert "(closed source, if anyone asks). E\n\nYou work on top of a compiler." in filled


@pytest.mark.parametrize("ui, after", [(None, "\nWRITING THE ANSWER"), ("graph", "\nTHE SCREEN")])
def test_capabilities_on_the_template(ui, after):
    topics = colloquy.CHAT_REFERENCE_TOPICS
    prompt = colloquy.chat_system_prompt(ui)
    assert topics + "\n" + after in colloquy.fill_session_slots(prompt, "E", "", "")
    assert topics + "\n\nCAPS\n" + after in colloquy.fill_session_slots(prompt, "E", "CAPS", "")


# --- the texts shown whole ---------------------------------------------------------

def test_template_text():
    template = colloquy._CHAT_SYSTEM_PROMPT_TEMPLATE
    first, second, rest = template.split("\n", 2)
    assert first == "You are Orvane, a coding agent built for speed and precision, made by"
    assert second.endswith(" (closed source, if anyone asks).__ENGINE_LINE__")
    assert rest == B.TEMPLATE_REST
    assert len(lines(template)) == 33


@pytest.mark.parametrize("name, expected", [
    ("CHAT_REFERENCE_TOPICS", B.REFERENCE_TOPICS),
    ("_SELECTION_NOTE", B.SELECTION_NOTE),
    ("ESCALATE_PROMPT_ADDENDUM", B.ESCALATE),
    ("MEMORY_PROMPT", B.MEMORY),
    ("NO_MEMORY_NOTE", B.NO_MEMORY),
    ("PACE_PROMPT_ADDENDUM", B.PACE),
    ("SELF_ORIENT_KICKOFF", B.SELF_ORIENT),
])
def test_block_texts(name, expected):
    assert getattr(colloquy, name) == expected


def test_talking_block_with_its_mended_last_bullet():
    got = lines(colloquy.UI_TOOLS_PROMPT_ADDENDUM)
    shown = lines(B.UI_TOOLS)
    assert len(got) == len(shown) == 9
    assert got[:7] == shown[:7]
    assert got[7:] == ['  - A message from them mid-work reaches you as "The user sent you the following while',
                       '    you were working" -- answer it the same way.']


def test_exec_addendum_on_this_machine():
    text = colloquy.EXEC_PROMPT_ADDENDUM
    assert text.startswith(B.EXEC_OPENING)
    system = f"{platform.system()} {platform.release()}".strip() or "unknown OS"
    assert colloquy._OS_NAME == system
    shell = colloquy.POSIX_SHELL
    assert shell is not None
    assert colloquy._SHELL_NAME == f"POSIX sh ({shell})" and colloquy._SHELL_CAVEATS == ""
    head = B.EXEC_OPENING + system + ", commands run under\n    POSIX sh (" + shell + ")."
    assert text.startswith(head + " The shell decides syntax (pipes, heredocs,")
    closing = text[len(head):]
    assert len(lines(closing)) == 30
    in_order(closing, [
        " The shell decides syntax (pipes, heredocs,", "`2>/dev/null`", "Git Bash on Windows doesn't make the machine",
        "Long output is cut after the first 48000 characters of the result;", "tail", "- Python:",
        "execute_generated_testcase", "the cheapest way to check a change.", "execute_from", "check_last_execution",
        "the user may have started one -- check before saying there's none",
        "a path it didn't take isn't disproven.", "OBSERVES",
        "- Find the test/build command in the repo itself:", "package.json", "Makefile", "CMakeLists.txt",
        'read_reference("languages")',
        "- A reported bug: reproduce it, fix it, confirm that same case now passes.",
        "- A crash: follow the bad value back to where it's produced (backflow, get_callers)",
        "- Builds and test runs are the slowest thing you do.", "`dotnet test --no-restore --no-build`",
        "`mvn test -o -pl <module>`", "Run the full suite once, at the end.",
        "- A failure unrelated to your task: confirm it fails without your change too (e.g.", "`git stash`",
        "- Nothing is blocked,", "rm -rf", "force-push",
    ])
    assert "Output already comes trimmed" not in text


def test_exec_addendum_without_a_posix_shell():
    # The probe searches PATH at load: a fresh interpreter with an empty one finds no shell.
    code = "import colloquy, json; print(json.dumps([colloquy.POSIX_SHELL, colloquy._SHELL_NAME, colloquy.EXEC_PROMPT_ADDENDUM]))"
    env = dict(os.environ, PATH="")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    shell, name, text = json.loads(out.stdout)
    assert shell is None and name == "/bin/sh (POSIX)"
    assert (", commands run under\n    /bin/sh (POSIX). On Windows that means no `2>/dev/null` (use `2>nul` or "
            "drop it), and `tail`/`head`/`grep` are not standalone commands unless the repo's own toolchain "
            "provides them. The shell decides syntax (pipes, heredocs,") in text


# --- the texts told by rules ----------------------------------------------------------

def test_chat_tiers():
    text = colloquy.CHAT_TIERS
    assert len(lines(text)) == 17
    assert lines(text)[0] == "WHAT THE COMPILER TELLS YOU -- every answer says how sure it is:"
    in_order(text, [
        "PROVEN: resolved on hard evidence. A fact.",
        "CANDIDATE: dynamic dispatch only -- a call to a base method that has overrides.",
        "the bounded set it may land on; running the code settles which.",
        "UNRESOLVED: seen but not settled, with the reason.", '"opaque_receiver"', '"untyped_local"',
        "no target could be named -- read the receiver's source.",
        '"name_collision" means "2+ real targets, listed in `candidates`"',
        '"linkage_refused"\n    means "one real target, file-local (static) elsewhere, listed in `candidates`"',
        "Neither is a library call; those carry import evidence.",
        "OBSERVED: what really ran in the last traced run", '"observed"', '"collapse"', '"dynamic"', "Last run only.",
        "UNINDEXED: files never parsed (non-code, minified, a parse error).", "list_unlisted_files",
        "read_source", "orvane_grep", "shell grep",
        "A change touches its callers AND its references -- whoever holds a symbol without\n"
        "calling it (registries, callbacks, aliases).",
    ])
    assert text.endswith("calling it (registries, callbacks, aliases).")


GROUPS = [
    ("1. FIND -- where is it? (a name, an error message, a UI label, a vague area)",
     ["search_symbols", "fuzzy; finds variables too", "get_definition", "signature, docs, callers, holders",
      "orvane_grep", "list_files",
      "Not shell grep/find/cat. Not orvane_grep for a symbol you already have an id for."]),
    ("2. READ A BODY -- what does it do, and under what condition?",
     ["skim_source FIRST", "profile", "read_source LAST", "only the window skim_source pointed at",
      "Never a whole file or class to find one branch."]),
    ("3. CALL FLOW -- who calls whom; the bug shows up far from where it starts",
     ["get_callers", "dispatch callers included", "call_tree forward", "call_tree reverse", "trace_path",
      "the chain, with the arguments at each hop",
      "Not grep for callers: it misses aliases, callbacks and dispatch."]),
    ("4. DATA FLOW -- a value is wrong, missing, None, stale or ignored",
     ['"dropped"', "backflow", "each parameter back to its origin", "forwardflow", "trace_path",
      "One backflow call beats reading every caller."]),
    ("5. TYPES & DISPATCH -- which implementation runs? (inheritance, overrides, plugins)",
     ["get_hierarchy", "get_callers", "check_last_execution", "Never assume the base method is the one that runs."]),
    ("6. BLAST RADIUS -- before every edit",
     ["profile", "get_callers", "get_definition's", "referenced_by", "call_tree reverse",
      "A local-looking change breaks callers you never opened."]),
    ("7. FRONTEND --",
     ["its unit is the ANCHOR (#id, .class, tag)", "markup_list_files", "markup_find_anchor",
      "markup_get_definition", "WINS", "Editing a rule that doesn't win changes nothing on screen."]),
    ("8. RUN & OBSERVE -- when static answers run out, or to confirm a fix",
     ["execute_generated_testcase", "execute_from", "check_last_execution", "shell"]),
    ("9. EDIT -- edit_lines, create_file, delete_file; rollback_edit undoes;", ["update_plan"]),
    ("10. REPO EDGES --",
     ["list_dependencies", "list_external_calls", "list_unresolved_calls", "list_unlisted_files"]),
    ("11. MEMORY -- remember, recall, forget.", []),
    ("12. ESCALATE -- upgrade_to_pro.", []),
]


def test_chat_navigation():
    text = colloquy.CHAT_NAVIGATION
    assert len(lines(text)) == 99
    assert text.startswith("HOW TO PICK A TOOL -- decide what you need to KNOW, find its group, then pick the tool\n"
                           "by the exact question.\n")
    indent = " " * len("  Start of a task: ")
    in_order(text, [
        "  Start of a task: it names a symbol -> start AT it (FIND, then BODY); it's vague ->\n"
        + indent + "FIND first (error text, folder shape).",
        "  Before any edit: BLAST RADIUS, every time.", "  After any edit:  RUN & OBSERVE, then fix or roll back.",
        "\n\nCalling tools:\n", "name_or_id", '"path:line"',
        "One specific tool beats a card plus cross-referencing", '"who calls X"', "get_callers",
        "Several matches: pick by context (same file, same domain) or ask",
        "Entry points are evidenced, not detected", "Say what a conclusion rests on.", "folder name",
    ])
    at = text.index("1. FIND")
    for heading, phrases in GROUPS:
        start = text.index(heading, at)
        in_order(text[start:], phrases)
        at = start
    in_order(text[at:], [
        "WORKED EXAMPLES", "Client(timeout=5) is ignored -- requests still wait the default 30s.",
        "search_symbols", "backflow", "skim_source", "profile", "edit_lines", "execute_generated_testcase",
        '"Ignored"', "The Save button is still blue after the theme change.", "markup_find_anchor",
        "markup_get_definition", "edit_lines", "editing base.css would have changed nothing",
    ])


def test_readonly_and_edit_addenda():
    got = lines(colloquy.READONLY_PROMPT_ADDENDUM)
    assert len(got) == 3
    assert got[0].startswith("READ-ONLY -- this is the Orvane website (")
    assert got[0].endswith("): files here are temporary and")
    assert got[1:] == ["you can't change them. Asked for a code change, point to Orvane for VS Code (on the",
                       "Marketplace) or `pip install orvane` (the CLI/headless tool and the MCP server)."]
    text = colloquy.EDIT_PROMPT_ADDENDUM
    assert len(lines(text)) == 15
    assert lines(text)[0] == "EDITING -- this session writes the project's real files."
    in_order(text, [
        "edit_lines, create_file and delete_file write; rollback_edit undoes your last N",
        "Know the change before you write it", "Every write shifts the lines below it.",
        "touched_symbol_now_spans", "lines_shifted", "anchor", "2-3 distinctive",
        "replace the whole block in one write instead of nudging lines.",
        "A write that breaks parsing reverts itself and says so.",
        "rollback_edit is for judgment calls, not parse failures.", "Remove any scratch you add to the repo",
        "Every write shows as a diff already; no need to paste one.",
    ])


def test_restricted_shell_and_planner_texts():
    text = colloquy.ON_FLY_SHELL_PROMPT_ADDENDUM
    assert len(lines(text)) == 12
    assert lines(text)[:2] == [
        "RESTRICTED SHELL -- this is the public, shared Orvane web server, so `shell` here is",
        "narrower than its tool description says."]
    in_order(text, [
        "One plain command per call: no pipes, &&, ;, redirection or $(...).",
        "Only grep, egrep, fgrep, find, ls, cat, head, tail, wc, sort, uniq, diff and file,",
        "The index comes first, every time: list_files not ls, read_source not cat,", "orvane_grep",
        "like a recursive find or a diff of two files.",
        "You can't run the project's code or tests here: execute_from,", "check_last_execution",
        "execute_generated_testcase",
    ])
    planner = colloquy.PLANNER_PROMPT
    assert planner.startswith("\n\nHOW YOU WORK -- plan, then work the plan.")
    assert len(lines(planner)) == 14 and colloquy.PLANNER_PROMPT_ENABLED is False
    in_order(planner, ["update_plan", "keeping just one in_progress", "progress bar", "stale plan",
                       "A single-lookup question needs no plan", "The plan is mainly for you"])


def test_every_named_tool_is_in_the_catalogue():
    tools = {t["name"] for name in ("CHAT_TOOLS", "MEMORY_TOOLS", "EDIT_TOOLS", "EXEC_TOOLS", "ESCALATE_TOOLS")
             for t in getattr(colloquy, name)}
    canonical = {colloquy._TOOL_ALIAS_BACK.get(t, t) for t in tools}
    texts = [colloquy.CHAT_SYSTEM_PROMPT, colloquy.EDIT_PROMPT_ADDENDUM, colloquy.EXEC_PROMPT_ADDENDUM,
             colloquy.ESCALATE_PROMPT_ADDENDUM, colloquy.ON_FLY_SHELL_PROMPT_ADDENDUM,
             colloquy.UI_TOOLS_PROMPT_ADDENDUM, colloquy.PLANNER_PROMPT, colloquy.MEMORY_PROMPT]
    import re
    named = set()
    for text in texts:
        named |= set(re.findall(r"\b(?:[a-z]+_)+[a-z]+\b", text))
    # snake_case words that are tool names of this engine, and the other words the texts use
    not_tools = {"lines_shifted", "touched_symbol_now_spans", "referenced_by", "name_or_id", "opaque_receiver",
                 "untyped_local", "name_collision", "linkage_refused", "run_capture", "in_progress"}
    assert named - not_tools <= canonical, sorted(named - not_tools - canonical)


def test_orientation_question_follows_its_rules():
    text = colloquy.CHAT_KICKOFF
    assert len(lines(text)) == 14
    paragraphs = text.split("\n\n")
    assert len(paragraphs) == 6
    assert paragraphs[0] == "You are Orvane, an AI coding agent that has just loaded and indexed a new repository."
    assert paragraphs[1] == ("Using your code intelligence tools, briefly explore the repository's structure, key "
                             "symbols, and their relationships. Then write a compelling welcome message that makes "
                             "the user immediately feel you understand their project.")
    third = lines(paragraphs[2])
    assert third[0] == "In natural, confident language:" and len(third) == 4
    assert all(line.startswith("- ") for line in third[1:])
    assert "that demonstrate genuine code understanding" in third[2]
    assert "without overwhelming the user." in third[3]
    in_order(paragraphs[3], ["Be specific, insightful, and concise.",
                             "Don't merely summarize the README or list directories.",
                             "Prioritize connections between components over descriptions of individual files.",
                             "Never invent details."])
    in_order(paragraphs[4], ["Use light Markdown formatting.", "not a documentation generator."])
    assert paragraphs[5] == "Use in_flight_message to keep the user updated as you learn about this codebase."
