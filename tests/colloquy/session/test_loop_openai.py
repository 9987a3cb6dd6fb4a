import threading
import types

import pytest

import colloquy
import openai
import terrain2
from fake_provider import KEY

CONTINUE = ("(your response hit the output limit -- continue: keep the preamble short, and if you were writing a "
            "large file, split it into smaller edit_lines/create_file calls across turns instead of one big one)")
FIXED_ARGS = ["model", "messages", "tools", "tool_choice", "stream", "stream_options"]
GOOD = "def helper():\n    return 1\n"
BROKEN = "def helper():\n    return missing_name\n"


@pytest.fixture
def project(tmp_path, monkeypatch):
    for name in ("ORVANE_SCOPE_CARDS", "ORVANE_DEEPSEEK_EFFORT", "ORVANE_DISABLE_TOOLS", "ORVANE_ESCALATE_MODEL"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("NONANTHROPIC_API_KEY", KEY)
    monkeypatch.setenv("ORVANE_TOKEN", KEY)
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    root = tmp_path / "proj"
    (root / "src").mkdir(parents=True)
    (root / "src" / "app.py").write_text(GOOD)
    return root


def session(project, fake=None, alias="groq", edit=False):
    data = terrain2.analyze_directory(str(project))
    s = colloquy.ChatSession(data, alias, edit_config={"root": str(project)} if edit else None)
    if fake is not None:
        s.client = openai.OpenAI(base_url=fake.url + "/v1", api_key=KEY)
    # The per-turn fields as a turn's start leaves them.
    s.edited_originals = {}
    s._commit_rechecks = 0
    s._commit_cards_shown = False
    s._touched_scopes = []
    return s


def ask(s, question="q"):
    s.messages.append({"role": "user", "content": question})
    return s._ask_openai()


def call(id_, name, arguments):
    return {"id": id_, "name": name, "arguments": arguments}


def bodies(fake):
    return [r["body"] for r in fake.requests]


def ran_tools(monkeypatch):
    ran = []

    def run(index, name, tool_input, session=None):
        ran.append((name, tool_input))
        return {"ran": name, "input": tool_input}
    monkeypatch.setattr(colloquy, "run_index_tool", run)
    return ran


# --- through our client and the fake provider --------------------------------


def test_argument_fragments_join_into_one_echoed_call(project, fake):
    fake.queue({"tool_calls": [call("c1", "list_files", '{"path":""}')], "split_args": 4}, {"text": "done"})
    s = session(project, fake)
    assert ask(s) == "done"
    second = bodies(fake)[1]["messages"]
    assistant, reply = second[-2:]
    assert assistant == {"role": "assistant", "content": "",
                         "tool_calls": [{"id": "c1", "type": "function",
                                         "function": {"name": "list_files", "arguments": '{"path":""}'}}]}
    assert reply == {"role": "tool", "tool_call_id": "c1",
                     "content": colloquy._safe_json("list_files", s.index.list_files(""))}
    assert s.messages[1:] == second[1:] + [{"role": "assistant", "content": "done"}]


def test_a_length_finish_runs_no_call_and_sends_the_continue_text(project, fake, monkeypatch):
    ran = ran_tools(monkeypatch)
    fake.queue({"text": "part", "stop": "length",
                "tool_calls": [call("c1", "list_files", {}), call("c2", "list_files", {"path": "src"})]},
               {"text": "rest"})
    s = session(project, fake)
    assert ask(s) == "rest" and ran == []
    assert bodies(fake)[1]["messages"][-2:] == [{"role": "assistant", "content": "part"},
                                                {"role": "user", "content": CONTINUE}]


@pytest.mark.parametrize("text, thinking, answer", [("", "  r  ", "r"), ("  spaced  ", "why", "  spaced  "),
                                                    ("", "", "")])
def test_the_answer_falls_back_to_the_trimmed_reasoning(project, fake, text, thinking, answer):
    fake.queue({"text": text, "thinking": thinking})
    s = session(project, fake)
    assert ask(s) == answer
    assert s.messages[-1] == {"role": "assistant", "content": text}


@pytest.mark.parametrize("alias, effort, extras", [
    ("gpt", "high", {"reasoning_effort": "none"}),
    ("gpt52", None, {}),
    ("groq", "high", {}),
    ("deepseek", "  high ", {"reasoning_effort": "high"}),
    ("deepseek", " \t ", {}),
    ("orvane", "max", {"reasoning_effort": "max"}),
    ("deepseek-or", "high", {}),
])
def test_request_arguments_by_row(project, fake, monkeypatch, alias, effort, extras):
    if effort is not None:
        monkeypatch.setenv("ORVANE_DEEPSEEK_EFFORT", effort)
    fake.queue({"text": "ok"})
    s = session(project, fake, alias)
    ask(s)
    body = bodies(fake)[0]
    assert list(body) == FIXED_ARGS + list(extras)
    assert body["model"] == s.model_id and body["tools"] == s.tools_openai and body["tool_choice"] == "auto"
    assert body["stream"] is True and body["stream_options"] == {"include_usage": True}
    assert {k: body[k] for k in extras} == extras


def test_no_row_as_built_sends_a_max_token_field(project, fake, monkeypatch):
    monkeypatch.setenv("ORVANE_DEEPSEEK_EFFORT", "high")
    data = terrain2.analyze_directory(str(project))
    sent = {}
    for alias in colloquy.OPENAI_MODELS:
        s = colloquy.ChatSession(data, alias)
        s.client = openai.OpenAI(base_url=fake.url + "/v1", api_key=KEY)
        fake.queue({"text": "ok"})
        ask(s)
        sent[alias] = [k for k in bodies(fake)[-1] if k not in FIXED_ARGS]
    assert sent == {alias: ["reasoning_effort"] if alias in ("gpt", "deepseek", "deepseek-pro", "orvane") else []
                    for alias in colloquy.OPENAI_MODELS}


@pytest.mark.parametrize("alias, field", [("gpt", "max_completion_tokens"), ("groq", "max_tokens")])
def test_a_set_output_cap_goes_under_the_rows_field(project, fake, alias, field):
    fake.queue({"text": "ok"}, {"text": "ok"})
    s = session(project, fake, alias)
    s.max_output_tokens = 777
    ask(s)
    s.max_output_tokens = 0
    s.model_id = "gpt-5.6-other"  # read anew for each request
    ask(s)
    first, second = bodies(fake)
    assert first[field] == 777 and field not in second
    assert second["model"] == "gpt-5.6-other"
    assert ("reasoning_effort" in second) == (alias == "gpt")


def test_calls_and_replies_follow_the_index_order(project, fake, monkeypatch):
    ran = ran_tools(monkeypatch)
    orders = []

    def backwards(index, root, calls):
        orders.append(list(calls))
        return [1, 0], {}
    monkeypatch.setattr(colloquy, "_bottom_up_edit_order", backwards)
    fake.queue({"tool_calls": [call("c0", "list_files", {"path": "a"}), call("c1", "grep", [1, 2])],
                "out_of_order": True}, {"text": "done"})
    s = session(project, fake, edit=True)
    ask(s)
    assert orders == [[("list_files", {"path": "a"}), ("grep", [1, 2])]]
    assert ran == [("grep", [1, 2]), ("list_files", {"path": "a"})]
    history = bodies(fake)[1]["messages"]
    assert [c["id"] for c in history[-3]["tool_calls"]] == ["c0", "c1"]
    assert [m["tool_call_id"] for m in history[-2:]] == ["c0", "c1"]
    assert history[-1]["content"] == colloquy._safe_json("grep", {"ran": "grep", "input": [1, 2]})


def test_ordering_errors_answer_their_calls(project, fake, monkeypatch):
    ran = ran_tools(monkeypatch)
    monkeypatch.setattr(colloquy, "_bottom_up_edit_order", lambda index, root, calls: ([0, 1], {0: {"error": "no"}}))
    fake.queue({"tool_calls": [call("c0", "edit_lines", {}), call("c1", "list_files", {})]}, {"text": "done"})
    ask(session(project, fake, edit=True))
    assert ran == [("list_files", {})]
    assert bodies(fake)[1]["messages"][-2]["content"] == colloquy._safe_json("edit_lines", {"error": "no"})


@pytest.mark.parametrize("arguments, given", [("", {}), ("[1, 2]", [1, 2]), ('"x"', "x"),
                                              ("3", 3), ("null", None), ('{"a": [1]}', {"a": [1]}),
                                              ('{"a": "\\ud83d\\ude00 ok"}', {"a": "\U0001F600 ok"}),
                                              ('{"n": -9223372036854775808, "m": 18446744073709551615, "f": 1e300}',
                                               {"n": -2**63, "m": 2**64 - 1, "f": 1e300})])
def test_argument_texts_as_tool_inputs(project, fake, monkeypatch, arguments, given):
    ran = ran_tools(monkeypatch)
    fake.queue({"tool_calls": [call("c1", "list_files", arguments)]}, {"text": "done"})
    ask(session(project, fake))
    assert ran == [("list_files", given)]
    assert bodies(fake)[1]["messages"][-2]["tool_calls"][0]["function"]["arguments"] == arguments


@pytest.mark.parametrize("arguments, problem", [
    ('{"start_line": NaN}', "NaN is not a JSON number"),
    ('{"start_line": -Infinity}', "Infinity is not a JSON number"),
    ('{"path": "a\\ud800b"}', "a lone surrogate escape (\\ud800) in a string"),
    ('{"path": "\\udc00"}', "a lone surrogate escape (\\udc00) in a string"),
    ('{"start_line": 100000000000000000000}', "the integer 100000000000000000000 is past 64 bits"),
    ('{"start_line": -9223372036854775809}', "the integer -9223372036854775809 is past 64 bits"),
    ("{not json", "not valid JSON (parse error at line 1, column 3: syntax error while parsing object key - "
                  "invalid literal; last read: '{no'; expected string literal)"),
    ('{"f": 1e400}', "not valid JSON (number overflow parsing '1e400')"),
])
def test_arguments_that_do_not_decode_answer_the_call_with_an_error(project, fake, monkeypatch, arguments, problem):
    ran = ran_tools(monkeypatch)
    fake.queue({"tool_calls": [call("c1", "read_source", arguments), call("c2", "list_files", {"path": ""})]},
               {"text": "done"})
    assert ask(session(project, fake)) == "done"
    assert ran == [("list_files", {"path": ""})]  # the undecodable call never ran
    history = bodies(fake)[1]["messages"]
    assert history[-3]["tool_calls"][0]["function"]["arguments"] == arguments  # kept as received
    error = ("this call's arguments do not decode: " + problem +
             " -- nothing ran; send the call again with its arguments as one JSON object")
    assert history[-2] == {"role": "tool", "tool_call_id": "c1",
                           "content": colloquy._safe_json("read_source", {"error": error})}


def test_a_read_only_edit_is_refused_without_an_ordering_step(project, fake, monkeypatch):
    def never(*args):
        raise AssertionError("ordering ran")
    monkeypatch.setattr(colloquy, "_bottom_up_edit_order", never)
    fake.queue({"tool_calls": [call("c1", "edit_lines", {"path": "src/app.py"})]}, {"text": "done"})
    s = session(project, fake)
    assert ask(s) == "done"
    refusal = colloquy.run_index_tool(s.index, "edit_lines", {"path": "src/app.py"}, session=s)
    assert "error" in refusal
    assert s.messages[-2] == {"role": "tool", "tool_call_id": "c1", "content": colloquy._safe_json("edit_lines", refusal)}


def test_usage_is_tallied_once_per_request(project, fake):
    fake.queue({"tool_calls": [call("c1", "list_files", {})], "usage": {"prompt_tokens": 7, "completion_tokens": 3}},
               {"text": "done", "usage": {"prompt_tokens": 20, "completion_tokens": 4}})
    s = session(project, fake)
    ask(s)
    assert s.usage["input_tokens"] == 27 and s.usage["output_tokens"] == 7 and s.turn_output_tokens == 7
    assert s.turn_live_estimate == 0


def test_a_host_reads_the_reasoning_mid_stream(project, fake):
    fake.queue({"thinking": "deep thought", "text": "ok", "hold": 2})
    s = session(project, fake)
    out = {}
    worker = threading.Thread(target=lambda: out.setdefault("answer", ask(s)))
    worker.start()
    try:
        assert fake.holding.wait(10)
        seen = threading.Event()
        for _ in range(1000):
            if s.latest_reasoning == "deep thought":
                seen.set()
                break
            seen.wait(0.01)
        assert seen.is_set() and s.turn_live_estimate == 2
    finally:
        fake.release()
        worker.join(10)
    assert out["answer"] == "ok" and s.latest_reasoning == "" and s.turn_live_estimate == 0


@pytest.mark.parametrize("alias, echoes", [("deepseek", True), ("deepseek-pro", True), ("orvane", True),
                                           ("gpt", False), ("deepseek-or", False)])
def test_reasoning_echo(project, fake, alias, echoes):
    fake.queue({"thinking": "t1", "tool_calls": [call("c1", "list_files", {})]}, {"thinking": "t2 ", "text": "a"},
               {"tool_calls": [call("c2", "list_files", {})]}, {"text": "b"})
    s = session(project, fake, alias)
    ask(s)
    ask(s)
    assistants = [m for m in s.messages if m["role"] == "assistant"]
    assert [m.get("reasoning_content") for m in assistants] == (["t1", "t2 ", None, None] if echoes else [None] * 4)
    assert list(assistants[0]) == ["role", "content"] + (["reasoning_content"] if echoes else []) + ["tool_calls"]


def test_the_transcript_of_two_tool_rounds_and_an_answer(project, fake):
    fake.queue({"thinking": " first ", "tool_calls": [call("c1", "skim_source", {"name_or_id": "Client.request"}),
                                                       call("c2", "update_plan", {"steps": []})]},
               {"thinking": "second", "tool_calls": [call("c3", "list_files", {"path": "src"}),
                                                     call("c4", "grep", "{bad")]},
               {"thinking": "third\n", "text": "answer"})
    s = session(project, fake)
    assert ask(s) == "answer"
    assert s.transcript == ("first\n>> skim_source Client.request\n\n"
                            "second\n>> list_files src\n>> grep\n\n"
                            "third\n")


def test_an_interjection_after_a_tool_round_is_its_own_message(project, fake):
    s = session(project, fake)

    def first(body):
        s.add_interjection("  look at src  ")
        return {"tool_calls": [call("c1", "list_files", {})]}
    fake.queue(first, {"text": "done"})
    ask(s)
    tail = bodies(fake)[1]["messages"][-3:]
    assert [m["role"] for m in tail] == ["assistant", "tool", "user"]
    assert tail[-1]["content"].endswith('\n- "look at src"')
    assert s.user_log[-1] == "look at src"


def test_a_recheck_of_empty_text_runs_another_round(project, fake):
    fake.queue({"text": "one"}, {"text": "two"})
    s = session(project, fake)
    answers = iter(["", None])
    s._commit_time_recheck = lambda: next(answers)
    assert ask(s) == "two"
    assert bodies(fake)[1]["messages"][-2:] == [{"role": "assistant", "content": "one"},
                                                {"role": "user", "content": ""}]


def test_a_failing_request_leaves_the_history(project, fake):
    fake.queue({"tool_calls": [call("c1", "list_files", {})]}, {"status": 500, "error": "boom"})
    s = session(project, fake)
    with pytest.raises(openai.APIStatusError):
        ask(s)
    assert [m["role"] for m in s.messages] == ["system", "user", "assistant", "tool"]
    fake.queue({"text": "fine"})
    s.messages.append({"role": "user", "content": "next"})
    assert s._ask_openai() == "fine" and fake.rejected == []
    assert [m["role"] for m in bodies(fake)[-1]["messages"]] == ["system", "user", "assistant", "tool", "user"]


def test_a_broken_stream_keeps_the_live_values(project, fake):
    fake.queue({"thinking": "half of it", "text": "answer text", "cut": True})
    s = session(project, fake)
    with pytest.raises(openai.APIError):
        ask(s)
    assert [m["role"] for m in s.messages] == ["system", "user"]
    assert s.latest_reasoning == "half of it" and s.turn_live_estimate == 3  # and "answe"
    assert s.usage["input_tokens"] == 0


def test_the_plan_nudge_follows_the_replies(project, fake, monkeypatch):
    monkeypatch.setattr(colloquy, "PLAN_NUDGE_ENABLED", True)
    ran_tools(monkeypatch)
    fake.queue({"tool_calls": [call("c1", "edit_lines", {"path": "src/app.py"})]}, {"text": "done"})
    s = session(project, fake, edit=True)
    ask(s)
    assert s.messages[-2] == {"role": "user", "content": colloquy.PLAN_NUDGE}
    assert s.messages[-3]["role"] == "tool" and s._plan_nudged is True


# --- a stand-in client: the stream chunk by chunk ------------------------------


def chunk(content=None, reasoning=None, tool_calls=None, finish=None, usage=None, choices=True):
    delta = types.SimpleNamespace(content=content, tool_calls=tool_calls)
    if reasoning is not None:
        delta.reasoning_content = reasoning
    ch = [types.SimpleNamespace(index=0, delta=delta, finish_reason=finish)] if choices else []
    return types.SimpleNamespace(choices=ch, usage=usage)


def fragment(index, id_=None, name=None, arguments=None, function=True):
    fn = types.SimpleNamespace(name=name, arguments=arguments) if function else None
    return types.SimpleNamespace(index=index, id=id_, function=fn)


class Client:
    """Streams scripted chunk lists; a chunk may be a callable run when the loop asks for it."""

    def __init__(self, *streams):
        self.streams = list(streams)
        self.requests = []
        self.chat = types.SimpleNamespace(completions=types.SimpleNamespace(create=self.create))

    def create(self, **kwargs):
        self.requests.append(kwargs)
        return self.stream(self.streams.pop(0))

    def stream(self, chunks):
        for c in chunks:
            yield c() if callable(c) else c


def test_live_estimate_counts_visible_and_reasoning_text(project, monkeypatch):
    s = session(project)
    seen = []

    def then(c):
        return lambda: (seen.append(s.turn_live_estimate), c)[1]
    s.client = Client([chunk(content="123456789"), then(chunk(content="0")),
                       then(chunk(tool_calls=[fragment(0, "c1", "list_files", '{"path": "' + "x" * 38 + '"}')])),
                       then(chunk(reasoning="abcde")), then(chunk(finish="tool_calls")),
                       then(chunk(choices=False, usage={"prompt_tokens": 1, "completion_tokens": 2})),
                       lambda: seen.append(s.turn_live_estimate) or chunk(choices=False)],
                      [chunk(content="done")])
    ran = ran_tools(monkeypatch)
    ask(s)
    assert seen == [1, 2, 2, 3, 3, 3]
    assert s.turn_live_estimate == 0 and s.usage["output_tokens"] == 2 and ran == [("list_files", {"path": "x" * 38})]


def test_fragment_merging(project, monkeypatch):
    ran = ran_tools(monkeypatch)
    s = session(project)
    s.client = Client([
        chunk(tool_calls=[fragment(1, "b", "first", '{"q"'), fragment(None, "u", "grep", "{}")]),
        chunk(tool_calls=[fragment(1, "", "", ': 1}'), fragment(0, None, "list_files", None)]),
        chunk(tool_calls=[fragment(1, None, "second", None), fragment(3, "d", None, None, function=False)]),
        chunk(tool_calls=[fragment(0, "a", None, "")]),
        chunk(tool_calls=[fragment(2, "", "nameless-id", "{}")], finish="tool_calls"),
    ], [chunk(content="done")])
    ask(s)
    sent = s.messages[-5]["tool_calls"]
    assert [(c["id"], c["function"]["name"], c["function"]["arguments"]) for c in sent] == \
        [("a", "list_files", ""), ("b", "second", '{"q": 1}'), ("u", "grep", "{}")]
    assert ran == [("list_files", {}), ("second", {"q": 1}), ("grep", {})]
    assert [m["tool_call_id"] for m in s.messages[-4:-1]] == ["a", "b", "u"]


def test_only_unusable_calls_make_an_answer(project, monkeypatch):
    ran = ran_tools(monkeypatch)
    s = session(project)
    s.client = Client([chunk(content="plain"), chunk(tool_calls=[fragment(0, None, "list_files", "{}")]),
                       chunk(usage={"prompt_tokens": 3}, finish="stop")])
    assert ask(s) == "plain" and ran == []
    assert s.messages[-1] == {"role": "assistant", "content": "plain"} and s.usage["input_tokens"] == 3


def test_a_stream_of_usage_only_answers_empty(project):
    s = session(project)
    s.client = Client([chunk(choices=False, usage={"prompt_tokens": 5, "completion_tokens": 1}),
                       chunk(choices=False, usage={"prompt_tokens": 9, "completion_tokens": 2})])
    assert ask(s) == ""
    assert s.usage["input_tokens"] == 9 and s.usage["output_tokens"] == 2
    assert s.messages[-1] == {"role": "assistant", "content": ""}


# --- the commit-time recheck through the loop, on a real project --------------


def test_a_broken_edit_gets_fix_forward_rounds_up_to_the_cap(project, fake):
    app = project / "src" / "app.py"
    fake.queue(*[{"text": "done %d" % n} for n in range(4)])
    s = session(project, fake, edit=True)
    s.edited_originals = {str(app): GOOD}
    app.write_text(BROKEN)
    assert ask(s) == "done 3"
    rechecks = [m["content"] for m in s.messages if m["role"] == "user"][1:]
    assert len(rechecks) == 3 and len(fake.requests) == 4
    assert all("  - app.py: python error: undefined name 'missing_name' (line 2)" in r for r in rechecks)
    assert s.turn_committed_write is False


def test_a_fixed_edit_commits_after_cards_rode_on_the_fix(project, fake, monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    app = project / "src" / "app.py"

    def fixes(body):
        app.write_text(GOOD)
        return {"text": "fixed"}
    fake.queue({"text": "first"}, fixes)
    s = session(project, fake, edit=True)
    s.edited_originals = {str(app): GOOD}
    app.write_text(BROKEN)
    s._touched_scopes = ["src/app.py::helper"]
    s.index = types.SimpleNamespace(profile=lambda scope: {"callers": []})
    assert ask(s) == "fixed"
    [fix] = [m["content"] for m in s.messages if m["role"] == "user"][1:]
    assert fix.startswith("Hold on") and fix.endswith('{"scope": "src/app.py::helper", "profile": {"callers": []}}')
    assert s.turn_committed_write is True and len(fake.requests) == 2


def test_a_clean_edit_gets_the_cards_once(project, fake, monkeypatch):
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    app = project / "src" / "app.py"
    fake.queue({"text": "first"}, {"text": "complete"})
    s = session(project, fake, edit=True)
    s.edited_originals = {str(app): "def helper():\n    return 0\n"}
    s._touched_scopes = ["s1", "s2", "s3", "s4"]
    s.index = types.SimpleNamespace(profile=lambda scope: {"callers": [scope]})
    assert ask(s) == "complete"
    [cards] = [m["content"] for m in s.messages if m["role"] == "user"][1:]
    assert cards.startswith(colloquy._alias_text("Your edits compile."))
    assert [line[:16] for line in cards.split("\n")[1:4]] == ['{"scope": "s1", ', '{"scope": "s2", ', '{"scope": "s3", ']
    assert "s4" not in cards and s.turn_committed_write is True


def test_a_turn_that_wrote_nothing_runs_no_check(project, fake, monkeypatch):
    def never(touched):
        raise AssertionError("the check ran")
    monkeypatch.setattr(colloquy.editor, "commit_time_check", never)
    monkeypatch.setenv("ORVANE_SCOPE_CARDS", "1")
    fake.queue({"text": "done"})
    s = session(project, fake, edit=True)
    s._touched_scopes = ["src/app.py::helper"]
    s.turn_committed_write = True  # a deletion committed it
    assert ask(s) == "done" and s._commit_cards_shown is False
