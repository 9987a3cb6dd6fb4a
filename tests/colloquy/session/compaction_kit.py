"""Histories of exact sizes and bare sessions for the compaction tests."""
import json
from types import SimpleNamespace as NS

import colloquy


def size(msg):
    """A message's length in the plain JSON text form."""
    return len(json.dumps(msg, default=str))


def total(messages):
    return sum(size(m) for m in messages)


def pad_to(messages, chars, at=0, block=None):
    """Grows the string content of messages[at] (or of its block) so that the history holds exactly
    `chars` characters."""
    missing = chars - total(messages)
    assert missing >= 0, missing
    target = messages[at] if block is None else messages[at]["content"][block]
    assert isinstance(target["content"], str)
    target["content"] += "a" * missing
    assert total(messages) == chars
    return messages


def anthropic_round(n, result="", text="looking \U0001F600 \u00e9"):
    """A response with provider block objects and one call, then its result."""
    call = NS(type="tool_use", id="toolu_%d" % n, name="read_source", input={"path": "app.py"})
    reply = {"role": "assistant", "content": [NS(type="text", text=text, citations=None), call]}
    results = {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_%d" % n,
                                            "content": result}]}
    return [reply, results]


def openai_round(n, result=""):
    reply = {"role": "assistant", "content": "checking",
             "tool_calls": [{"id": "call_%d" % n, "type": "function",
                             "function": {"name": "read_source", "arguments": "{\"path\": \"app.py\"}"}}]}
    return [reply, {"role": "tool", "tool_call_id": "call_%d" % n, "content": result}]


class Recorder:
    """Stands in for the session's summary and archive steps."""

    def __init__(self, summary="the summary", archive=None):
        self.summary = summary
        self.archive = archive
        self.calls = []

    def summarize(self, transcript, users):
        self.calls.append(("summarize", transcript, users))
        if isinstance(self.summary, BaseException):
            raise self.summary
        return self.summary

    def archive_compacted(self, old, summary):
        self.calls.append(("archive", list(old), summary))
        return self.archive


def bare_session(messages, provider="anthropic", recorder=None, **fields):
    """A session object without construction: the fields compaction reads."""
    s = colloquy.ChatSession.__new__(colloquy.ChatSession)
    s.messages = messages
    s.transcript = ""
    s.keep_folded = False
    s.folded_messages = []
    s.user_log = []
    s._run_start = 0
    s._log_mark = 0
    s.resume_dir = None
    s.provider = provider
    s.usage = {}
    s.tallied = []
    s._tally_usage = s.tallied.append
    if recorder is not None:
        s._summarize = recorder.summarize
        s._archive_compacted = recorder.archive_compacted
    for name, value in fields.items():
        setattr(s, name, value)
    return s
