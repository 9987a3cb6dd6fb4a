"""Cost of the compaction check that runs at the top of every round.

    PYTHONPATH=build/python /usr/bin/python3 bench/compaction_speed.py [characters]

Builds an Anthropic-form history of about the given size (default 500000
characters, under the high-water mark so the check changes nothing) from
rounds whose responses hold provider block objects, and times
`_compact_history` on it: the first check (every message measured), a check
right after one new message (only that message measured), and a check with
nothing new. Aim: after one new message the check costs under a tenth of the
first.
"""
import json
import sys
import time
from types import SimpleNamespace as NS

import colloquy


def history(chars):
    out = [{"role": "user", "content": "find the bug"}]
    n, total = 0, len(json.dumps(out[0]))
    while total < chars:
        n += 1
        call = NS(type="tool_use", id="toolu_%d" % n, name="read_source", input={"path": "pkg/mod_%d.py" % n})
        out.append({"role": "assistant", "content": [NS(type="text", text="Reading module %d \u00e9." % n), call]})
        out.append({"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_%d" % n,
                                                 "content": ("line %d of the file\n" % n) * 120}]})
        total += sum(len(json.dumps(m, default=str)) for m in out[-2:])
    return out


def session(messages):
    s = colloquy.ChatSession.__new__(colloquy.ChatSession)
    s.messages = messages
    return s


def best(fn, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    chars = int(sys.argv[1]) if len(sys.argv) > 1 else 500000
    msgs = history(chars)
    size = sum(len(json.dumps(m, default=str)) for m in msgs)
    assert size // 4 <= colloquy.COMPACT_HIGH_TOKENS, "the history must stay under the high-water mark"
    first = []

    def fresh():
        s = session(list(msgs))
        start = time.perf_counter()
        s._compact_history()
        first.append(time.perf_counter() - start)

    for _ in range(5):
        fresh()
    s = session(list(msgs))
    s._compact_history()

    def one_new():
        s.messages.append({"role": "assistant", "content": [NS(type="text", text="and one more")]})
        start = time.perf_counter()
        s._compact_history()
        elapsed = time.perf_counter() - start
        s.messages.pop()
        s._compact_history()
        return elapsed

    after = min(one_new() for _ in range(5))
    unchanged = best(s._compact_history)
    print("history: %d messages, %d characters" % (len(msgs), size))
    print("first check:            %8.3f ms" % (min(first) * 1e3))
    print("after one new message:  %8.3f ms  (%.3f of the first)" % (after * 1e3, after / min(first)))
    print("nothing new:            %8.3f ms" % (unchanged * 1e3))


if __name__ == "__main__":
    main()
