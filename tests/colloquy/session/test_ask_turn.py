import os

import pytest

import colloquy
from fake_provider import Turn
from turn_kit import make_session, root, turn_env  # noqa: F401

NOTICE_TAIL = (" from the graph -- a fresh execution is recorded (lastExecutionParsedIR.json). If they ask about "
               "runtime/observed/traced values or what actually ran, call check_last_execution to read it; don't "
               "say you have no runs.]\n\n")
LIVE_LISTS = ("pending_selection", "plan", "live_activity", "live_narration")
PROVIDERS = ["anthropic", "openai"]


@pytest.fixture
def provider_env(fake, monkeypatch):
    monkeypatch.setenv("ANTHROPIC_BASE_URL", fake.url)
    return fake


def cache_path(root):
    return colloquy._orientation_cache_path(root)


def seen_at_request(s, names, answer="done"):
    """A scripted answer that notes the named session fields when the request arrives."""
    seen = []

    def turn(body):
        seen.append({n: getattr(s, n) for n in names})
        return Turn(text=answer)
    return seen, turn


def text_of(message):
    """A user message's text, whether the loop left it a text or made it blocks."""
    content = message["content"]
    return content if isinstance(content, str) else "".join(b["text"] for b in content if b["type"] == "text")


def user_texts(messages):
    return [text_of(m) for m in messages if m["role"] == "user"]


# --- the turn's own steps, the loop stubbed ----------------------------------


def test_resume_context_and_run_notice_prefix_the_question(root):
    s = make_session(root)
    got = []
    s._ask_anthropic = lambda: got.append((s.answering, s.messages[-1])) or "answer"
    s.user_log.append("earlier")
    s._resume_context = "CTX\n"
    s._pending_run_notice = "app.py"
    assert s.ask("Q") == "answer"
    want = "CTX\n[RUNTIME: the user just ran 'app.py'" + NOTICE_TAIL + "Q"
    assert got == [(True, {"role": "user", "content": want})]
    assert s.user_log == ["earlier", "Q"] and s._run_start == 1
    assert s._resume_context is None and s._pending_run_notice is None
    assert s.answering is False


@pytest.mark.parametrize("value, shown", [(["a.py", 2], "['a.py', 2]"), (7, "7")])
def test_a_notice_of_another_kind_shows_its_printed_form(root, value, shown):
    s = make_session(root)
    s._ask_anthropic = lambda: "a"
    s._pending_run_notice = value
    s.ask("Q")
    assert s.messages[-1]["content"] == "[RUNTIME: the user just ran " + shown + NOTICE_TAIL + "Q"


def test_a_cache_hit_touches_nothing_of_the_history(root):
    s = make_session(root, edit=True)
    s._ask_anthropic = lambda: pytest.fail("no request on a hit")
    colloquy._save_orientation_cache(root, s.model_id, colloquy._project_signature(root), "cached", ["x"])
    s.messages.append({"role": "user", "content": "earlier"})
    s.user_log.append("earlier")
    for name in LIVE_LISTS:
        setattr(s, name, ["old"])
    s.progress, s.transcript = 5, "old"
    s._pending_run_notice = "app.py"
    assert s.ask(colloquy.CHAT_KICKOFF, "") == "cached"
    assert s.messages == [{"role": "user", "content": "earlier"}] and s.user_log == ["earlier"]
    assert s.answering is False and s._pending_run_notice == "app.py"
    assert all(getattr(s, n) == [] for n in LIVE_LISTS) and (s.progress, s.transcript) == (0, "")


def test_a_failing_sweep_records_nothing(root, monkeypatch):
    s = make_session(root, edit=True)

    def broken(*args):
        raise RuntimeError("analysis failed")
    monkeypatch.setattr(colloquy, "_reindex_after_write", broken)
    with pytest.raises(RuntimeError, match="analysis failed"):
        s.ask("Q")
    assert s.messages == [] and s.user_log == []


def test_old_containers_keep_their_contents(root):
    s = make_session(root)
    s._ask_anthropic = lambda: "a"
    old = {n: getattr(s, n) for n in LIVE_LISTS}
    for v in old.values():
        v.append("kept")
    s.edited_originals = old_map = {"f": "x"}
    s.ask("Q")
    assert all(old[n] == ["kept"] and getattr(s, n) == [] for n in LIVE_LISTS)
    assert old_map == {"f": "x"} and s.edited_originals == {}


# --- against the fake provider ------------------------------------------------


@pytest.mark.parametrize("provider", PROVIDERS)
def test_an_ordinary_turn_answers(root, provider_env, provider):
    provider_env.queue(Turn(text="done"))
    s = make_session(root, provider, provider_env)
    assert s.ask("hi") == "done"
    assert user_texts(s.messages) == ["hi"] and s.user_log == ["hi"]
    assert s.answering is False


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_history_past_a_mebibyte_keeps_working(root, provider_env, provider):
    def answer(body):  # a turn request carries the tools; a summary request does not
        return Turn(text="answered" if body.get("tools") else "the summary")
    provider_env.queue(*[answer] * 4)
    s = make_session(root, provider, provider_env)
    assert s.ask("a pasted log: " + "x" * (1200 << 10)) == "answered"
    assert int(provider_env.requests[0]["headers"]["Content-Length"]) > 1200 << 10
    assert s.ask("and now?") == "answered"
    assert user_texts(provider_env.requests[-1]["body"]["messages"])[-1] == "and now?"


@pytest.mark.parametrize("provider", PROVIDERS)
def test_an_edit_sessions_first_turn_reindexes_and_a_quiet_one_does_not(root, provider_env, provider):
    s = make_session(root, provider, provider_env, edit=True)
    first = s.index
    seen, turn = seen_at_request(s, ["turn_committed_write"])
    provider_env.queue(turn, turn)
    s.ask("one")
    assert s.index is not first
    second = s.index
    s.ask("two")
    assert s.index is second
    assert seen == [{"turn_committed_write": True}, {"turn_committed_write": False}]


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_read_only_session_asks_the_model_and_caches_nothing(root, provider_env, provider):
    provider_env.queue(Turn(text="orientation"))
    s = make_session(root, provider, provider_env)
    assert s.ask(colloquy.CHAT_KICKOFF) == "orientation"
    assert s.turn_committed_write is False
    assert not os.path.exists(cache_path(root))


@pytest.mark.parametrize("provider", PROVIDERS)
@pytest.mark.parametrize("question, context", [
    (lambda k: k, "the open file"),
    (lambda k: k[:-1], None),
])
def test_context_or_a_changed_question_is_ordinary(root, provider_env, provider, question, context):
    s = make_session(root, provider, provider_env, edit=True)
    colloquy._save_orientation_cache(root, s.model_id, colloquy._project_signature(root), "cached", [])
    provider_env.queue(Turn(text="done"))
    assert s.ask(question(colloquy.CHAT_KICKOFF), context) == "done"
    assert colloquy._load_orientation_cache(root, s.model_id, colloquy._project_signature(root)) == "cached"


@pytest.mark.parametrize("provider", PROVIDERS)
def test_the_model_answer_is_cached_then_served(root, provider_env, provider):
    provider_env.queue(Turn(text="fresh"))
    s = make_session(root, provider, provider_env, edit=True)
    assert s.ask(colloquy.CHAT_KICKOFF) == "fresh"
    assert s.ask(colloquy.CHAT_KICKOFF) == "fresh"
    assert len(provider_env.requests) == 1 and len(s.user_log) == 1


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_project_that_cannot_be_walked_caches_nothing(root, provider_env, provider, monkeypatch):
    monkeypatch.setattr(colloquy, "_project_signature", lambda r: None)
    monkeypatch.setattr(colloquy, "_load_orientation_cache", lambda *a: pytest.fail("no load"))
    monkeypatch.setattr(colloquy, "_save_orientation_cache", lambda *a: pytest.fail("no save"))
    provider_env.queue(Turn(text="done"))
    s = make_session(root, provider, provider_env, edit=True)
    assert s.ask(colloquy.CHAT_KICKOFF) == "done"


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_provider_failure_restores_and_the_next_question_follows(root, provider_env, provider):
    s = make_session(root, provider, provider_env)
    base = s.model_id
    s.escalated, s._base_model_id, s.model_id = True, base, "a-bigger-model"
    provider_env.queue(Turn(status=500, error="boom"))
    with pytest.raises(Exception):
        s.ask("first")
    assert s.answering is False and s.model_id == base and s.escalated is False
    assert s.messages[-1]["role"] == "user" and text_of(s.messages[-1]) == "first" and s.user_log == ["first"]
    provider_env.queue(Turn(text="done"))
    assert s.ask("second") == "done"  # the fake takes the two questions in a row: the first one's turn failed
    assert user_texts(provider_env.requests[-1]["body"]["messages"]) == ["first", "second"]
    assert provider_env.rejected == []


@pytest.mark.parametrize("provider", PROVIDERS)
def test_two_turns_restart_the_counters(root, provider_env, provider):
    s = make_session(root, provider, provider_env)
    names = ["_narration_seq", "_activity_seq", "progress", "live_narration", "turn_output_tokens"]
    seen, turn = seen_at_request(s, names)
    provider_env.queue(turn, turn)
    s.ask("one")
    s._narration_seq, s._activity_seq, s.progress, s.turn_output_tokens = 4, 3, 9, 100
    s.live_narration.append({"text": "first turn"})
    first_bubbles = s.live_narration
    s.ask("two")
    assert seen[1] == {"_narration_seq": 0, "_activity_seq": 0, "progress": 0, "live_narration": [],
                       "turn_output_tokens": 0}
    assert s.live_narration is not first_bubbles and {"text": "first turn"} not in s.live_narration


@pytest.mark.parametrize("provider", PROVIDERS)
@pytest.mark.parametrize("broken", ["_save_orientation_cache", "_load_orientation_cache",
                                    "_maybe_save_incremental_cache"])
def test_a_failing_cache_call_never_ends_the_turn(root, provider_env, provider, monkeypatch, broken):
    def fail(*args):
        raise TypeError("not serializable")
    monkeypatch.setattr(colloquy, broken, fail)
    provider_env.queue(Turn(text="done"))
    s = make_session(root, provider, provider_env, edit=True)
    assert s.ask(colloquy.CHAT_KICKOFF) == "done"


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_malformed_cache_key_still_answers(root, provider_env, provider, monkeypatch):
    monkeypatch.setenv("ORVANE_CACHE_KEY", "zz")
    provider_env.queue(Turn(text="done"), Turn(text="again"))
    s = make_session(root, provider, provider_env, edit=True)
    assert s.ask("hi") == "done"
    assert s.ask(colloquy.CHAT_KICKOFF) == "again"
