import json
import os
import re
import stat
from types import SimpleNamespace as NS

import pytest

import anthropic
import colloquy
import openai
from compaction_kit import bare_session
from fake_provider import KEY, Turn


def request_text(transcript, users):
    return colloquy.COMPACTION_PROMPT + users + "\n\nTHE EARLIER CONVERSATION:\n\n" + transcript


def test_the_compaction_prompt():
    p = colloquy.COMPACTION_PROMPT
    lines = p.split("\n")
    assert p.endswith("\n") and len(lines) == 29 and lines[-1] == "" and max(map(len, lines)) < 90
    assert lines[0] == "You are compacting the working memory of Orvane, a coding agent, partway through a"
    sections = [line for line in lines if re.match(r"\d+\. ", line)]
    assert sections == [
        "1. Primary request and intent", "2. Key technical concepts",
        "3. Files and code touched -- file:line and symbol ids (path::qualified#Kind), NO code",
        "4. Edits applied, with status (applied / rolled back / failed the syntax gate) -- what",
        "5. Errors and how they were fixed",
        "6. Verified vs assumed -- what a tool result or run confirmed vs what was inferred",
        "7. Dead ends -- approaches already tried that failed, so they aren't retried",
        "8. Plan checklist -- the latest update_plan state, if there is one", "9. Pending tasks",
        "10. Current work and the next step"]
    assert "   bodies: Orvane re-fetches exact source through its index" in lines
    assert "   is on disk NOW" in lines
    flat = p.replace("\n", " ")
    quoted = ["Below is the EARLIER part of its conversation", "(results are clipped)",
              "are not shown -- Orvane keeps those word for word", "with no other memory of this part",
              "Use these sections, in this order:", "be specific (names, ids, lines, values, commands)",
              "mark that fact STALE", "If a PREVIOUS SUMMARY appears, fold it in -- it covers even earlier work",
              "Lines marked USER may include system-generated notes.",
              "are appended after your summary verbatim, so do not copy them out",
              "earlier user messages appear only inside PREVIOUS SUMMARY, so carry their", "into section 1",
              "Keep the whole summary under about 1,500 words",
              "compress finished work to one line each; keep detail only for what is still in progress or pending"]
    at = [flat.index(q) for q in quoted]
    assert at == sorted(at) and flat.index("Rules:") < flat.index("be specific")
    assert lines[5] == "" and lines[18] == "" and lines[19].startswith("Rules:")


def anthropic_session(fake, **fields):
    return bare_session([], client=anthropic.Anthropic(), model_id="claude-big", **fields)


def test_the_anthropic_request(anthropic_env):
    fake = anthropic_env
    fake.queue(Turn(thinking="mull", text="  The summary.\n"))
    s = anthropic_session(fake)
    assert s._summarize("USER: q", "\n\nUSER MESSAGES") == "The summary."
    body = fake.requests[-1]["body"]
    assert body == {"model": "claude-big", "max_tokens": 12000, "thinking": {"type": "adaptive"},
                    "output_config": {"effort": colloquy.ANTHROPIC_EFFORT},
                    "messages": [{"role": "user", "content": request_text("USER: q", "\n\nUSER MESSAGES")}]}
    assert fake.requests[-1]["path"].endswith("/v1/messages")
    assert len(s.tallied) == 1 and s.tallied[0].input_tokens == 10


def test_thinking_only_gives_the_empty_text(anthropic_env):
    anthropic_env.queue(Turn(thinking="only thoughts"))
    s = anthropic_session(anthropic_env)
    assert s._summarize("t", "") == "" and len(s.tallied) == 1


def test_a_provider_error_propagates(anthropic_env):
    anthropic_env.queue(Turn(status=529, error="overloaded"))
    with pytest.raises(anthropic.APIStatusError):
        anthropic_session(anthropic_env)._summarize("t", "")


@pytest.mark.parametrize("native, limit", [(True, "max_completion_tokens"), (False, "max_tokens")])
def test_the_openai_request(fake, native, limit):
    fake.queue(Turn(text=" Sum \n"))
    s = bare_session([], provider="openai", client=openai.OpenAI(base_url=fake.url + "/v1", api_key=KEY),
                     model_id="gpt-x", _openai_native=native)
    assert s._summarize("T", "") == "Sum"
    body = fake.requests[-1]["body"]
    assert body == {"model": "gpt-x", "messages": [{"role": "user", "content": request_text("T", "")}],
                    limit: 12000}
    assert len(s.tallied) == 1


class StubCompletions:
    def __init__(self, response):
        self.response = response

    def create(self, **kw):
        return self.response


@pytest.mark.parametrize("message, usage, want", [
    (NS(role="assistant", content=None, reasoning_content="  reasoned  "), None, "reasoned"),
    (NS(role="assistant", content=" \n"), NS(prompt_tokens=1), ""),
    (NS(role="assistant", content="text", reasoning_content="r"), None, "text"),
])
def test_openai_content_then_reasoning(message, usage, want):
    response = NS(choices=[NS(message=message)], usage=usage)
    client = NS(chat=NS(completions=StubCompletions(response)))
    s = bare_session([], provider="openai", client=client, model_id="m", _openai_native=False)
    assert s._summarize("t", "") == want
    assert s.tallied == ([] if usage is None else [usage])


# --- the archive ---

@pytest.fixture
def resume_session(tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    return bare_session([], resume_dir=tmp_path / "state" / "proj" / "session", index=NS(source_root=str(root)))


def test_no_archive_without_resume(tmp_path):
    s = bare_session([], index=NS(source_root=str(tmp_path)))
    assert s._session_dir() is None and s._archive_compacted([{"role": "user", "content": "q"}], "S") is None
    assert os.listdir(tmp_path) == []


def test_the_archive_and_the_summary_file(resume_session):
    s = resume_session
    old = [{"role": "user", "content": "caf\u00e9 \U0001F600"},
           {"role": "assistant", "content": [NS(type="text", text="\u00fcber")]}]
    path = s._archive_compacted(old, "the summary \u00e9")
    d = str(s.resume_dir)
    assert os.path.dirname(path) == os.path.join(d, "compacted")
    assert re.fullmatch(r"\d{8}T\d{6}Z\.json", os.path.basename(path))
    raw = open(path, "rb").read()
    assert raw == json.dumps(old, default=str).encode() and raw.isascii() and not raw.endswith(b"\n")
    assert open(os.path.join(d, "summary.md"), encoding="utf-8").read() == "the summary \u00e9"
    for name in (path, os.path.join(d, "summary.md")):
        assert stat.S_IMODE(os.stat(name).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(os.path.join(d, "compacted")).st_mode) == 0o700
    # An empty summary still archives and keeps the earlier summary file.
    os.remove(path)
    again = s._archive_compacted(old, "")
    assert os.path.exists(again)
    assert open(os.path.join(d, "summary.md"), encoding="utf-8").read() == "the summary \u00e9"


def test_a_file_system_error_gives_none(resume_session):
    s = resume_session
    d = s._session_dir()
    assert d == s.resume_dir and os.path.isdir(d)
    (d / "compacted").write_text("a file in the way")
    assert s._archive_compacted([], "S") is None
    assert not (d / "summary.md").exists()


def test_a_lone_surrogate_goes_out_in_the_request_and_the_archive(anthropic_env, resume_session):
    fake = anthropic_env
    fake.queue(Turn(text="kept"))
    s = anthropic_session(fake)
    assert s._summarize("TOOL RESULT list_files: caf\udce9.py", "\n\nUSER q \udcff") == "kept"
    assert fake.requests[-1]["body"]["messages"][0]["content"] == request_text(
        "TOOL RESULT list_files: caf\udce9.py", "\n\nUSER q \udcff")
    old = [{"role": "user", "content": "caf\udce9.py"}]
    path = resume_session._archive_compacted(old, "the summary \udcff")
    assert open(path, "rb").read() == json.dumps(old).encode()
