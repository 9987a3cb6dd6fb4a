import copy
import json
from types import SimpleNamespace as NS

import pytest

import colloquy
import compaction_kit as K
from compaction_kit import anthropic_round, bare_session, openai_round, pad_to, size, total

HIGH = 4 * colloquy.COMPACT_HIGH_TOKENS
TAIL = 4 * colloquy.COMPACT_TAIL_MAX_TOKENS
LOW = 4 * colloquy.COMPACT_LOW_TOKENS
SUMMARY_HEAD = ("[CONVERSATION SUMMARY -- the earlier part of this session was compacted to save context. Re-fetch any "
                "code you need through the index; anything marked STALE must be re-read before you rely on it.]\n\n")


def test_constants():
    assert (colloquy.COMPACT_HIGH_TOKENS, colloquy.COMPACT_TAIL_ROUNDS, colloquy.COMPACT_TAIL_MAX_TOKENS,
            colloquy.COMPACT_LOW_TOKENS) == (128000, 3, 40000, 64000)
    assert colloquy._STUB_MARK == "[context-evicted]" and colloquy.LIVE_TRANSCRIPT is True


def small_history(extra=0):
    """The first question, then two small rounds with provider block objects and non-BMP text."""
    h = [{"role": "user", "content": "fix it \U0001F41B "}] + anthropic_round(1, "r\u00e9sult") + anthropic_round(2, "x")
    return pad_to(h, HIGH + 3 + extra)


@pytest.mark.parametrize("extra, compacts", [(0, False), (1, True)])
def test_the_high_water_mark_counts_the_plain_json_text(extra, compacts):
    h = small_history(extra)
    before = list(h)
    rec = K.Recorder()
    s = bare_session(h, recorder=rec)
    s._compact_history()
    if not compacts:
        assert h == before and all(a is b for a, b in zip(h, before)) and rec.calls == [] and s.transcript == ""
        return
    assert h[0] == {"role": "user", "content": SUMMARY_HEAD + "the summary" + s._user_messages_block()}
    assert h[1:] == before[1:] and all(a is b for a, b in zip(h[1:], before[1:]))
    assert [c[0] for c in rec.calls] == ["summarize", "archive"]
    assert rec.calls[1][1] == before[:1]
    assert s.transcript == "_(compacting earlier context...)_\n"


def test_a_message_changed_in_place_is_measured_again():
    h = small_history(-200)
    s = bare_session(h, recorder=K.Recorder())
    s._compact_history()
    assert len(h) == 5
    # The loops change messages in place: a string content becomes a marked block, a block gains keys.
    h[2]["content"][0]["cache_control"] = {"type": "ephemeral"}
    h[4]["content"].append({"type": "text", "text": "and"})
    pad_to(h, HIGH + 3, at=0)
    s._compact_history()
    assert len(h) == 5
    h[0]["content"] += "b"
    s._compact_history()
    assert h[0]["content"].startswith("[CONVERSATION SUMMARY")


def test_no_assistant_message_leaves_the_history_alone():
    h = pad_to([{"role": "user", "content": ""}], 3 * HIGH)
    rec = K.Recorder()
    s = bare_session(h, recorder=rec)
    s._compact_history()
    assert len(h) == 1 and rec.calls == []


def three_round_tail(tail_chars):
    """A big first question and an old round, then three rounds holding tail_chars in all."""
    h = [{"role": "user", "content": ""}] + anthropic_round(1, "old") + anthropic_round(2) + anthropic_round(3) + \
        anthropic_round(4)
    h[4]["content"][0]["content"] = "a" * (tail_chars - total(h[3:]))
    assert total(h[3:]) == tail_chars
    return pad_to(h, HIGH + 1000)


@pytest.mark.parametrize("extra, first_kept", [(0, 3), (1, 5)])
def test_the_tail_keeps_three_rounds_within_its_budget(extra, first_kept):
    h = three_round_tail(TAIL + 3 + extra)
    kept = h[first_kept:]
    s = bare_session(h, recorder=K.Recorder())
    s._compact_history()
    assert h[1:] == kept and h[0]["content"].startswith("[CONVERSATION SUMMARY")


def test_a_latest_round_past_the_tail_budget_is_kept_alone_and_intact():
    h = [{"role": "user", "content": "q"}] + anthropic_round(1, "a" * 1000) + anthropic_round(2, "b" * 1000) + \
        anthropic_round(3, "")
    pad_to(h, HIGH + 5000, at=6, block=0)
    latest = copy.deepcopy(h[5:])
    s = bare_session(h, recorder=K.Recorder())
    cutoffs = []
    s._stub_old_results = lambda cutoff: (cutoffs.append(cutoff), colloquy.ChatSession._stub_old_results(s, cutoff))
    s._compact_history()
    assert len(h) == 3 and h[0]["content"].startswith("[CONVERSATION SUMMARY")
    assert cutoffs == [1] and h[1:] == latest  # the after-check ran and left the latest round intact


def test_the_after_check_stubs_older_results_of_the_tail():
    h = [{"role": "user", "content": "q"}] + anthropic_round(1, "a" * 100) + anthropic_round(2, "b" * 100) + \
        anthropic_round(3, "c" * 100) + anthropic_round(4, "d" * 100)
    pad_to(h, HIGH + 10, at=0)
    s = bare_session(h, recorder=K.Recorder(summary="s" * (HIGH + 10)))
    s._compact_history()
    results = [m["content"][0]["content"] for m in h[2::2]]
    stub = "[context-evicted] read_source(app.py) result dropped to save context -- re-call if you still need it"
    assert results == [stub, stub, "d" * 100]


@pytest.mark.parametrize("note", ["[CONVERSATION SUMMARY -- earlier", "[CONTEXT DROPPED -- earlier"])
def test_an_old_part_that_is_only_an_earlier_note_stubs_without_a_request(note):
    h = [{"role": "user", "content": note}] + anthropic_round(1, "a" * 1000) + anthropic_round(2, "b" * 1000) + \
        anthropic_round(3, "c")
    pad_to(h, HIGH + 4, at=0)
    rec = K.Recorder(summary=AssertionError("no request"))
    s = bare_session(h, recorder=rec)
    s._compact_history()
    assert rec.calls == [] and s.transcript == "" and len(h) == 7 and h[0]["content"].startswith(note)
    assert [m["content"][0]["content"] for m in h[2::2]] == [stub("read_source(app.py)")] * 2 + ["c"]


def openai_history(extra=1):
    h = [{"role": "system", "content": "the prompt"}, {"role": "user", "content": "q"}] + openai_round(1, "r") + \
        [{"role": "user", "content": "next"}] + openai_round(2, "s")
    return pad_to(h, HIGH + 3 + extra, at=1)


@pytest.mark.parametrize("fold", [False, True])
@pytest.mark.parametrize("failing", [False, True])
def test_both_forms_fold_and_mark(fold, failing):
    for provider, h, head in (("openai", openai_history(), 1), ("anthropic", small_history(1), 0)):
        removed = h[head:head + 1]
        earlier = [{"role": "user", "content": "kept before"}]
        rec = K.Recorder(summary=RuntimeError("down") if failing else "sum")
        s = bare_session(h, provider=provider, recorder=rec, keep_folded=fold, folded_messages=list(earlier),
                         user_log=["a", "b", "c"], _run_start=2, _log_mark=1)
        s._compact_history()
        if head:
            assert h[0] == {"role": "system", "content": "the prompt"}
        assert h[head]["role"] == "user" and h[head + 1]["role"] == "assistant"
        assert h[head]["content"].startswith("[CONTEXT DROPPED" if failing else "[CONVERSATION SUMMARY")
        assert s._log_mark == 3
        if fold:
            assert s.folded_messages[:1] == earlier and len(s.folded_messages) == 1 + len(removed)
            assert all(a is b for a, b in zip(s.folded_messages[1:], removed))
        else:
            assert s.folded_messages == earlier


def test_a_failed_summary_drops_with_one_stderr_line(capsys):
    h = small_history(1)
    rec = K.Recorder(summary=ValueError("x" * 300), archive="/state/session/compacted/20250131T235959Z.json")
    s = bare_session(h, recorder=rec, user_log=["please fix"])
    s._compact_history()
    error = ("ValueError: " + "x" * 300)[:200]
    users = ("\n\nUSER MESSAGES, verbatim -- the current task and everything since the last compaction (earlier ones "
             "are folded into the summary):\n1. please fix")
    assert h[0]["content"] == (
        "[CONTEXT DROPPED -- the earlier part of this session could not be summarized (" + error + "), so it was "
        "dropped to keep going. The full text is archived at /state/session/compacted/20250131T235959Z.json. "
        "Re-fetch whatever you need.]" + users)
    assert h[1]["role"] == "assistant"
    err = capsys.readouterr().err
    assert err == "orvane: context compaction failed (" + error + "); dropped 1 earlier message(s) and continuing\n"
    assert s.transcript == ("_(compacting earlier context...)_\n"
                            "_(compaction failed -- dropped earlier context, continuing)_\n")
    assert rec.calls[-1][0] == "archive" and rec.calls[-1][2] == ""


def test_an_empty_summary_is_a_drop():
    h = small_history(1)
    s = bare_session(h, recorder=K.Recorder(summary=""))
    s._compact_history()
    assert h[0]["content"].startswith("[CONTEXT DROPPED -- the earlier part of this session could not be "
                                      "summarized (empty summary), so it was dropped to keep going. Re-fetch")


def test_the_summary_note_names_the_archive():
    h = small_history(1)
    s = bare_session(h, recorder=K.Recorder(summary="S", archive="/d/compacted/x.json"))
    s._compact_history()
    assert h[0]["content"] == ("[CONVERSATION SUMMARY -- the earlier part of this session was compacted to save "
                               "context. The full text is archived at /d/compacted/x.json. Re-fetch any code you need "
                               "through the index; anything marked STALE must be re-read before you rely on it.]"
                               "\n\nS")


def test_an_interrupt_during_the_summary_leaves_the_history():
    h = small_history(1)
    before = list(h)
    s = bare_session(h, recorder=K.Recorder(summary=KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        s._compact_history()
    assert h == before and s.transcript == "_(compacting earlier context...)_\n"


# --- old-result stubbing ---

def stub(head):
    return "[context-evicted] " + head + " result dropped to save context -- re-call if you still need it"


def big(n):
    return "z" * n


def test_stubbing_stops_at_the_target():
    h = [{"role": "user", "content": "q"}] + anthropic_round(1, big(1000)) + anthropic_round(2, big(1000)) + \
        anthropic_round(3, "")
    pad_to(h, LOW + 1, at=6, block=0)
    h[6]["content"][0]["content"] = h[6]["content"][0]["content"][:-1]  # the latest result
    pad_to(h, LOW + 1, at=0)
    s = bare_session(h)
    s._stub_old_results(5)
    assert h[2]["content"][0]["content"] == stub("read_source(app.py)")
    assert h[4]["content"][0]["content"] == big(1000)
    assert total(h) <= LOW


def test_at_the_target_nothing_changes():
    h = [{"role": "user", "content": "q"}] + anthropic_round(1, big(1000)) + anthropic_round(2, "")
    pad_to(h, LOW, at=0)
    before = copy.deepcopy(h)
    bare_session(h)._stub_old_results(3)
    assert h == before


def test_three_results_in_one_step_and_pairing_kept():
    calls = [NS(type="tool_use", id="t%d" % i, name=name, input=inp) for i, (name, inp) in enumerate([
        ("read_source", {"path": "app.py"}), ("outline", {}), ("grep", {"pattern": "p" * 80})])]
    h = [{"role": "user", "content": "q"},
         {"role": "assistant", "content": [NS(type="thinking", thinking="hm", signature="s")] + calls},
         {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t0", "content": big(LOW)},
                                      {"type": "tool_result", "tool_use_id": "t1", "content": "short"},
                                      {"type": "tool_result", "tool_use_id": "nobody", "content": "x"},
                                      {"type": "tool_result", "tool_use_id": "t2", "content": "y",
                                       "cache_control": {"type": "ephemeral"}},
                                      {"type": "text", "text": "and also"}]},
         {"role": "assistant", "content": "done"}]
    bare_session(h)._stub_old_results(3)
    blocks = h[2]["content"]
    assert [b.get("content") for b in blocks[:4]] == [stub("read_source(app.py)"), stub("outline"), stub("tool"),
                                                      stub("grep(" + "p" * 50 + ")")]
    assert [b.get("tool_use_id") for b in blocks[:4]] == ["t0", "t1", "nobody", "t2"]
    assert blocks[3]["cache_control"] == {"type": "ephemeral"} and blocks[4] == {"type": "text", "text": "and also"}
    again = copy.deepcopy(h[2])
    bare_session(h)._stub_old_results(3)
    assert h[2] == again


def test_openai_results_names_and_arguments():
    h = [{"role": "system", "content": "p"}, {"role": "user", "content": "q"},
         {"role": "assistant", "content": "", "tool_calls": [
             {"id": "a", "type": "function", "function": {"name": "find_symbol", "arguments": "{\"name_or_id\": \"f\"}"}},
             {"id": "b", "type": "function", "function": {"name": "grep", "arguments": "{not json"}},
             {"id": "c", "type": "function", "function": {"arguments": ""}},
             {"id": "d", "type": "function", "function": {"name": "", "arguments": "{}"}}]}] + \
        [{"role": "tool", "tool_call_id": i, "content": big(LOW)} for i in "abcd"] + \
        [{"role": "assistant", "content": "ok"}]
    bare_session(h, provider="openai")._stub_old_results(7)
    assert [m["content"] for m in h[3:7]] == [stub("find_symbol(f)"), stub("grep"), stub("?"), stub("tool")]
    assert [m["tool_call_id"] for m in h[3:7]] == list("abcd") and h[0] == {"role": "system", "content": "p"}


def test_an_aliased_call_is_stubbed_under_its_alias():
    alias = "outline"  # the model's name of skim_source while aliasing is on
    h = [{"role": "user", "content": "q"},
         {"role": "assistant", "content": [{"type": "tool_use", "id": "t", "name": alias, "input": {"path": "a.py"}}]},
         {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t", "content": big(LOW)}]},
         {"role": "assistant", "content": "done"}]
    bare_session(h)._stub_old_results(3)
    assert h[2]["content"][0]["content"] == stub(alias + "(a.py)")


@pytest.mark.parametrize("cutoff", [0, -2])
def test_a_cutoff_of_zero_or_less_changes_nothing(cutoff):
    h = [{"role": "tool", "tool_call_id": "x", "content": big(LOW + 10)}, {"role": "assistant", "content": ""}]
    bare_session(h)._stub_old_results(cutoff)
    assert h[0]["content"] == big(LOW + 10)


def test_a_later_call_of_one_id_wins_and_the_latest_round_stays():
    h = [{"role": "assistant", "content": [NS(type="tool_use", id="t", name="outline", input={})]},
         {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t", "content": big(LOW)}]},
         {"role": "assistant", "content": [NS(type="tool_use", id="t", name="read_source", input={"path": "b.py"})]},
         {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t", "content": big(LOW)}]}]
    bare_session(h)._stub_old_results(2)
    assert h[1]["content"][0]["content"] == stub("read_source(b.py)") and h[3]["content"][0]["content"] == big(LOW)


# --- a conversation at the fake provider ---

def test_a_conversation_that_crosses_the_mark_twice(anthropic_env, tmp_path, monkeypatch):
    from fake_provider import Turn
    from loop_project import new_session, write_project
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    (tmp_path / "proj").mkdir()
    s = new_session(write_project(tmp_path / "proj"))
    fake = anthropic_env

    def call(n):
        return Turn(text="step %d" % n, tool_calls=[{"id": "t%d" % n, "name": "search_symbols",
                                                       "arguments": {"query": "price_of"}}])

    def interject_then_call(body):
        s.add_interjection("also \u00e9" + "w" * HIGH)
        return call(2)

    fake.queue(call(1), Turn(text="first summary"), interject_then_call, call(3), Turn(text="second summary"),
               Turn(text="done"))
    question = "where is the price? " + "q" * HIGH
    s.user_log.append(question)
    s.messages.append({"role": "user", "content": question})
    assert s._ask_anthropic() == "done"
    streamed = [r["body"] for r in fake.requests if r["body"].get("stream")]
    summaries = [r["body"] for r in fake.requests if not r["body"].get("stream")]
    assert len(streamed) == 4 and len(summaries) == 2 and len(fake.requests) == 6
    assert all("tools" not in b and "system" not in b for b in summaries)
    assert "PREVIOUS SUMMARY (covers even earlier work):\n[CONVERSATION SUMMARY" in \
        summaries[1]["messages"][0]["content"]
    assert s.messages[0]["content"].startswith("[CONVERSATION SUMMARY") and "second summary" in s.messages[0]["content"]
    assert [m["role"] for m in s.messages] == ["user", "assistant", "user", "assistant"]
    assert s.transcript.count("_(compacting earlier context...)_") == 2
    assert s._log_mark == len(s.user_log) == 2
    assert s.usage["input_tokens"] == 60


@pytest.mark.parametrize("provider", ["anthropic", "openai"])
def test_a_lone_surrogate_in_the_old_part_is_summarized_not_dropped(provider):
    listing = "files[1]{path}:\n  caf\udce9.py"  # a non-UTF-8 file name as list_files hands it on
    if provider == "openai":
        h = [{"role": "system", "content": "the prompt"}, {"role": "user", "content": "q \udcff"}] + \
            openai_round(1, listing) + [{"role": "user", "content": "next"}] + openai_round(2, "s")
        h = pad_to(h, HIGH + 4, at=1)
    else:
        h = [{"role": "user", "content": "q \udcff"}] + anthropic_round(1, listing) + anthropic_round(2, "x")
        h = pad_to(h, HIGH + 4)
    rec = K.Recorder(summary="sum")
    s = bare_session(h, provider=provider, recorder=rec, user_log=["q \udcff", "next"], _run_start=1)
    s._compact_history()
    [(_, transcript, users)] = [c for c in rec.calls if c[0] == "summarize"]
    assert "q \udcff" in transcript and "\udcff" in users
    head = 1 if provider == "openai" else 0
    assert h[head]["content"].startswith("[CONVERSATION SUMMARY")
