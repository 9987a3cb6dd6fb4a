import json
from types import SimpleNamespace as NS

import pytest

import colloquy
from compaction_kit import bare_session

HEADER = (" -- the current task and everything since the last compaction (earlier ones are folded into the "
          "summary):\n")


def render(msgs):
    return bare_session([])._render_for_summary(msgs)


def test_constants():
    assert (colloquy.SUMMARY_RESULT_CHARS, colloquy.SUMMARY_INPUT_MAX_CHARS, colloquy.USER_LOG_MAX_CHARS) == \
        (3000, 400000, 20000)


def test_entries_of_both_forms():
    openai = [
        {"role": "system", "content": "the prompt"},
        {"role": "user", "content": "why \u00e9"},
        {"role": "assistant", "content": "  let me look \n", "reasoning_content": "hidden",
         "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "grep", "arguments": "{\"pattern\":1}"}}]},
        {"role": "tool", "tool_call_id": "c1", "content": "3 hits"},
        {"role": "assistant", "content": None, "tool_calls": [{"id": "c2", "function": {}}, {"id": "c3"}]},
        {"role": "tool", "tool_call_id": "c2", "content": None},
        {"role": "tool", "tool_call_id": "zz", "content": ["a", {"k": "\u00e9"}]},
        {"role": "assistant", "content": "   "},
    ]
    assert render(openai).split("\n\n") == [
        "USER: why \u00e9", "ORVANE: let me look", "TOOL CALL grep({\"pattern\":1})", "TOOL RESULT grep: 3 hits",
        "TOOL CALL None()", "TOOL CALL None()", "TOOL RESULT None: null", "TOOL RESULT : [\"a\", {\"k\": \"\\u00e9\"}]"]
    anthropic = [
        {"role": "assistant", "content": [
            NS(type="thinking", thinking="secret", signature="s"),
            NS(type="text", text=" I will read \n", citations=None),
            NS(type="text", text="  "),
            NS(type="tool_use", id="t1", name="read_source", input={"path": "caf\u00e9.py"}),
            {"type": "tool_use", "id": "t2", "input": {}}]},
        {"role": "user", "content": [
            {"type": "tool_result", "tool_use_id": "t1", "content": "[context-evicted] read_source(caf\u00e9.py) ..."},
            {"type": "tool_result", "tool_use_id": "t2", "content": "ok"},
            {"type": "text", "text": "also this"}, {"type": "text"}, {"type": "image", "source": {}}, "stray"]},
    ]
    assert render(anthropic).split("\n\n") == [
        "ORVANE: I will read", "TOOL CALL read_source({\"path\": \"caf\\u00e9.py\"})", "TOOL CALL None({})",
        "TOOL RESULT read_source: [context-evicted] read_source(caf\u00e9.py) ...", "TOOL RESULT None: ok",
        "USER: also this", "USER: "]


def test_notes_of_earlier_compactions_are_previous_summaries():
    msgs = [{"role": "user", "content": "[CONVERSATION SUMMARY -- x]\n\nbody"},
            {"role": "user", "content": "[CONTEXT DROPPED -- y]"},
            {"role": "user", "content": " [CONVERSATION SUMMARY -- z]"}]
    assert render(msgs) == ("PREVIOUS SUMMARY (covers even earlier work):\n[CONVERSATION SUMMARY -- x]\n\nbody\n\n"
                            "PREVIOUS SUMMARY (covers even earlier work):\n[CONTEXT DROPPED -- y]\n\n"
                            "USER:  [CONVERSATION SUMMARY -- z]")
    assert render([]) == "" and render([{"role": "system", "content": "s"}]) == ""


@pytest.mark.parametrize("n, tail", [(3000, None), (3001, " ...[1 more chars]"), (3500, " ...[500 more chars]")])
def test_results_are_clipped(n, tail):
    body = "\U0001F600" + "r" * (n - 1)
    got = render([{"role": "tool", "tool_call_id": "x", "content": body}])
    assert got == "TOOL RESULT : " + (body if tail is None else body[:3000] + tail)


def test_a_result_list_is_clipped_as_json_text():
    content = [{"type": "text", "text": "q" * 4000}]
    got = render([{"role": "user", "content": [{"type": "tool_result", "tool_use_id": "x", "content": content}]}])
    assert got.startswith("TOOL RESULT : [{\"type\": \"text\", \"text\": \"qq") and got.endswith(
        " ...[%d more chars]" % (len(json.dumps(content)) - 3000))


@pytest.mark.parametrize("length, cut", [(400000, False), (400001, True)])
def test_the_transcript_is_cut_in_the_middle(length, cut):
    text = "".join(chr(0x4e00 + i % 500) for i in range(length - len("USER: ")))
    whole = "USER: " + text
    got = render([{"role": "user", "content": text}])
    if not cut:
        assert got == whole
        return
    first = 400000 // 3
    marker = "\n\n...[middle of the transcript omitted -- too long for one summary request]...\n\n"
    assert len(marker) == 80 and len(got) == 400080
    assert got == whole[:first] + marker + whole[-(400000 - first):]


def test_a_null_call_list_gives_no_calls():
    msgs = [{"role": "assistant", "content": "looking", "tool_calls": None},
            {"role": "assistant", "content": None, "tool_calls": []},
            {"role": "user", "content": None}]
    assert render(msgs) == "ORVANE: looking"


def test_a_record_that_is_not_a_map_fails():
    with pytest.raises(TypeError):
        render(["text"])


def block(log, run_start, log_mark):
    return bare_session([], user_log=log, _run_start=run_start, _log_mark=log_mark)._user_messages_block()


def test_the_user_block_slices():
    log = ["one", "two", "three", "four", "five"]
    assert block(log, 3, 4) == "\n\nUSER MESSAGES, verbatim" + HEADER + "4. four\n5. five"
    assert block(log, 3, 1) == "\n\nUSER MESSAGES, verbatim" + HEADER + "2. two\n3. three\n4. four\n5. five"
    assert block(log, 5, 5) == "" and block([], 0, 0) == ""


def test_one_long_message_is_clipped():
    text = "\u00e9" * 50000
    assert block([text], 0, 0) == "\n\nUSER MESSAGES, verbatim" + HEADER + "1. " + text[:8000] + " ...[42000 more chars]"


def clipped(ch):
    return ch * 8000 + " ...[1000 more chars]"


@pytest.mark.parametrize("sizes, omitted, lines", [
    ([9000, 9000, 9000], 1, ["2. " + clipped("b"), "3. " + clipped("c")]),
    ([10, 9000, 9000, 5000], 2, ["3. " + clipped("c"), "4. " + "d" * 5000]),
])
def test_the_newest_messages_fill_the_budget(sizes, omitted, lines):
    log = [ch * n for ch, n in zip("abcd", sizes)]
    assert block(log, 0, 0) == ("\n\nUSER MESSAGES, verbatim (%d earliest omitted for length)" % omitted + HEADER +
                                "\n".join(lines))


def test_lone_surrogates_pass_through_every_entry():
    name = "caf\udce9.py"
    msgs = [{"role": "user", "content": "why " + name},
            {"role": "assistant", "content": [NS(type="text", text="reading " + name),
                                              NS(type="tool_use", id="t1", name="read_source", input={"p": name})]},
            {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "files: " + name},
                                         {"type": "text", "text": "and " + name}]},
            {"role": "assistant", "content": "so " + name,
             "tool_calls": [{"id": "c1", "function": {"name": "grep", "arguments": '{"p": "' + name + '"}'}}]},
            {"role": "tool", "tool_call_id": "c1", "content": "hit in " + name}]
    assert render(msgs).split("\n\n") == [
        "USER: why " + name, "ORVANE: reading " + name, 'TOOL CALL read_source({"p": "caf\\udce9.py"})',
        "TOOL RESULT read_source: files: " + name, "USER: and " + name, "ORVANE: so " + name,
        'TOOL CALL grep({"p": "' + name + '"})', "TOOL RESULT grep: hit in " + name]
    log = bare_session([], user_log=["q " + name], _run_start=0, _log_mark=0)
    assert name in log._user_messages_block()
