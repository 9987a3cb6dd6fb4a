"""Assembling a streamed Anthropic message from its pieces: n, 2n and 4n text deltas.

    PYTHONPATH=build/python /usr/bin/python3 bench/stream_assembly.py [--pieces 20000] [--size 12]

Streams one message of n text pieces of `size` characters each from the loopback fake provider
and times get_final_message(), then again with 2n and 4n pieces. Prints the seconds, the time per
piece and the growth per doubling (about 2 for work linear in the pieces; 4 for quadratic).
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import anthropic  # noqa: E402
from fake_provider import KEY, FakeProvider, Turn  # noqa: E402


def events(n, size):
    start = {"type": "message_start", "message": {"id": "m", "type": "message", "role": "assistant",
                                                  "content": [], "usage": {"input_tokens": 1}}}
    yield "message_start", start
    yield "content_block_start", {"type": "content_block_start", "index": 0,
                                  "content_block": {"type": "text", "text": ""}}
    piece = ("abcdefghij" * (size // 10 + 1))[:size]
    for _ in range(n):
        yield "content_block_delta", {"type": "content_block_delta", "index": 0,
                                      "delta": {"type": "text_delta", "text": piece}}
    yield "content_block_stop", {"type": "content_block_stop", "index": 0}
    yield "message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {}}
    yield "message_stop", {"type": "message_stop"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pieces", type=int, default=20000)
    parser.add_argument("--size", type=int, default=12)
    args = parser.parse_args()
    fake = FakeProvider().start()
    os.environ["ANTHROPIC_API_KEY"] = KEY
    os.environ["ANTHROPIC_BASE_URL"] = fake.url
    client = anthropic.Anthropic()
    previous = None
    try:
        for n in (args.pieces, 2 * args.pieces, 4 * args.pieces):
            fake.queue(Turn(events=list(events(n, args.size))))
            with client.messages.stream(model="m", max_tokens=1, messages=[{"role": "user", "content": "q"}]) as s:
                t = time.perf_counter()
                msg = s.get_final_message()
                seconds = time.perf_counter() - t
            assert len(msg.content[0].text) == n * args.size
            growth = "" if previous is None else "  x%.2f" % (seconds / previous)
            print("%8d pieces  %7.3f s  %6.2f us/piece%s" % (n, seconds, 1e6 * seconds / n, growth))
            previous = seconds
    finally:
        fake.stop()


if __name__ == "__main__":
    main()
