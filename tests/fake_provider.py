"""A loopback fake of the two model providers' HTTP APIs, for tests only.

It answers from a script of turns, speaking the Anthropic Messages form on
/v1/messages and the OpenAI-compatible chat-completions form on
*/chat/completions, each with and without streaming. It listens on
127.0.0.1 only, checks the key, records every request and refuses (400) a
history whose tool calls are not answered right after them, keeping each such
problem in `rejected`. In the Anthropic form it also refuses two user messages in
a row, but for the one case the conversation rules allow: a question asked after a
failed turn, right after the user message that turn left unanswered (the newest
message of a request this fake answered with an error or a cut stream). A scripted
turn may be a function of the request body; one that raises answers 400 and leaves
its error in `script_errors`.
"""
import json
import socket
import struct
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KEY = "test-key-0123456789"


class Turn(dict):
    """One scripted answer. Keys: text, thinking, tool_calls [{id, name, arguments}], stop, usage,
    status and error (an error answer), split_args, out_of_order, usage_chunk, cut, hold, redirect.
    OpenAI-compatible form: arguments given as a text are streamed as they are; split_args may be
    the position of the split; hold may be the number of events sent before holding.
    Hostile answers: headers (extra headers of an error answer, e.g. retry-after); events (a list of
    (name, data) pairs streamed instead of the scripted message); raw (bytes sent as the body of a
    200 answer, or of `status` when given, with content_type); reset (the connection is reset after
    half the events); drip (seconds between the single bytes of the body); endless (bytes written
    over and over until the client hangs up)."""


class FakeProvider:
    def __init__(self, key=KEY):
        self.key = key
        self.script = []
        self.requests = []
        self.rejected = []  # the history problems of refused requests
        self.script_errors = []  # what the scripted turns refused
        self.unanswered = []  # the newest message of each request that failed, as the history keeps it
        self.released = threading.Event()
        self.holding = threading.Event()
        self.hold_limit_s = 5
        self.hold_released = None  # True when a test released a held stream, False on timeout
        # Sent with every error answer (unless the turn names its own), so the clients' retries
        # of a busy or failing server wait a millisecond; None sends none.
        self.retry_after_ms = "1"
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="fake-provider", daemon=True)

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self.released.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)

    def queue(self, *turns):
        self.script.extend(turns)

    def release(self):
        self.released.set()

    def _failed(self, body):
        messages = (body or {}).get("messages") or []
        if messages:
            self.unanswered.append(message_key(messages[-1]))

    # The next answer: a scripted turn, possibly computed from the request.
    def _next_turn(self, body):
        # The fake's own failures answer 400, which no client retries.
        if not self.script:
            return Turn(status=400, error="the fake provider has no turn left")
        turn = self.script.pop(0)
        if not callable(turn):
            return turn
        try:
            return turn(body)
        except Exception as e:  # a script that rejects what it was sent answers 400 and says why
            self.script_errors.append("%s: %s" % (type(e).__name__, e))
            return Turn(status=400, error="the fake's script failed: %s: %s" % (type(e).__name__, e))

    def _handler(self):
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("content-length", 0))
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = None
                fake.requests.append({"path": self.path, "headers": dict(self.headers.items()), "body": body})
                anthropic = self.path.endswith("/v1/messages")
                if not self._key_ok(anthropic):
                    return self._error(401, "invalid api key", anthropic)
                problem = history_problem(body, anthropic, fake.unanswered) if body is not None else "not JSON"
                if problem:
                    fake.rejected.append(problem)
                    return self._error(400, problem, anthropic)
                turn = fake._next_turn(body)
                if "redirect" in turn:
                    self.send_response(307)
                    self.send_header("location", turn["redirect"])
                    self.send_header("content-length", "0")
                    self.end_headers()
                    return
                if "raw" in turn or "endless" in turn:
                    return self._raw(turn)
                if "status" in turn:
                    fake._failed(body)
                    headers = turn.get("headers")
                    if headers is None and fake.retry_after_ms is not None:
                        headers = {"retry-after-ms": fake.retry_after_ms}
                    return self._error(turn["status"], turn.get("error", "error"), anthropic, headers)
                stream = bool(body.get("stream"))
                if "events" in turn:
                    return self._stream(turn["events"], turn)
                if anthropic:
                    return self._stream(anthropic_events(turn, body), turn, body) if stream else \
                        self._json(anthropic_message(turn, body))
                return self._stream(openai_events(turn, body), turn, body) if stream else \
                    self._json(openai_completion(turn, body))

            def _key_ok(self, anthropic):
                if anthropic:
                    return self.headers.get("x-api-key") == fake.key
                return self.headers.get("authorization") == "Bearer " + fake.key

            def _error(self, status, message, anthropic, headers=None):
                if anthropic:
                    payload = {"type": "error", "error": {"type": "invalid_request_error", "message": message}}
                else:
                    payload = {"error": {"message": message, "type": "invalid_request_error"}}
                self._json(payload, status, headers)

            def _json(self, payload, status=200, headers=None):
                data = json.dumps(payload).encode()
                self.send_response(status)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(data)))
                for name, value in (headers or {}).items():
                    self.send_header(name, str(value))
                self.end_headers()
                self.wfile.write(data)

            def _raw(self, turn):
                self.send_response(turn.get("status", 200))
                self.send_header("content-type", turn.get("content_type", "text/event-stream"))
                self.send_header("connection", "close")
                self.end_headers()
                self.close_connection = True
                try:
                    if "endless" in turn:
                        while not fake.released.is_set():
                            self.wfile.write(turn["endless"])
                    elif turn.get("drip"):
                        for i in range(len(turn["raw"])):
                            if fake.released.wait(turn["drip"]):
                                return
                            self.wfile.write(turn["raw"][i:i + 1])
                            self.wfile.flush()
                    else:
                        self.wfile.write(turn["raw"])
                except OSError:  # the client hung up
                    pass

            def _reset(self):
                # An abortive close: the peer reads a connection reset, not an end of stream.
                self.wfile.flush()
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
                self.close_connection = True

            def _stream(self, events, turn=None, body=None):
                turn = turn or {}
                events = list(events)
                self.send_response(200)
                self.send_header("content-type", "text/event-stream")
                self.send_header("connection", "close")
                self.end_headers()
                hold_after = int(turn["hold"]) if turn.get("hold") else None  # True: after the first event
                cut_after = len(events) // 2 if turn.get("cut") else None
                reset_after = len(events) // 2 if turn.get("reset") else None
                for i, (name, data) in enumerate(events):
                    if reset_after is not None and i == reset_after:
                        fake._failed(body)
                        return self._reset()
                    if cut_after is not None and i == cut_after:
                        fake._failed(body)
                        self.wfile.write(b"data: {\"trunc")
                        self.wfile.flush()
                        self.close_connection = True
                        return
                    if hold_after is not None and i == hold_after:
                        fake.holding.set()
                        fake.hold_released = fake.released.wait(timeout=fake.hold_limit_s)
                    head = ("event: %s\n" % name) if name else ""
                    text = data if isinstance(data, str) else json.dumps(data)
                    self.wfile.write((head + "data: " + text + "\n\n").encode())
                    self.wfile.flush()
                self.close_connection = True

        return Handler


def message_key(msg):
    """A message as the history keeps it from request to request: string content as its one text block, and
    without the cache marker, which moves to the newest message before each request."""
    content = msg.get("content")
    if isinstance(content, str):
        content = [{"type": "text", "text": content}]
    if isinstance(content, list):
        content = [{k: v for k, v in b.items() if k != "cache_control"} if isinstance(b, dict) else b
                   for b in content]
    return json.dumps({"role": msg.get("role"), "content": content}, sort_keys=True)


def history_problem(body, anthropic, unanswered=()):
    """Why a request's history breaks the conversation rules, or None. `unanswered` holds the keys of the
    messages that failed requests left without an answer."""
    messages = body.get("messages") or []
    if anthropic:
        previous_role = None
        for i, msg in enumerate(messages):
            role = msg.get("role")
            if role == "user" and previous_role == "user" and message_key(messages[i - 1]) not in unanswered:
                return "two user messages in a row, the first not left by a failed turn"
            previous_role = role
            content = msg.get("content")
            uses = [b.get("id") for b in content if isinstance(b, dict) and b.get("type") == "tool_use"] \
                if isinstance(content, list) else []
            if uses:
                nxt = messages[i + 1] if i + 1 < len(messages) else None
                results = [b.get("tool_use_id") for b in (nxt or {}).get("content", [])
                           if isinstance(b, dict) and b.get("type") == "tool_result"] \
                    if nxt and isinstance(nxt.get("content"), list) else []
                if sorted(results) != sorted(uses) and not set(uses) <= set(results):
                    return "tool_use ids without tool_result blocks immediately after"
        return None
    for i, msg in enumerate(messages):
        calls = [c.get("id") for c in msg.get("tool_calls") or []]
        if msg.get("role") == "assistant" and calls:
            following = [m.get("tool_call_id") for m in messages[i + 1:i + 1 + len(calls)] if m.get("role") == "tool"]
            if set(following) != set(calls):
                return "an assistant message with tool_calls must be followed by their tool messages"
    return None


def _usage(turn, anthropic):
    if anthropic:
        return dict(turn.get("usage") or {"input_tokens": 10, "output_tokens": 5,
                                           "cache_read_input_tokens": 0, "cache_creation_input_tokens": 0})
    return dict(turn.get("usage") or {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15})


def _anthropic_blocks(turn):
    blocks = []
    if turn.get("thinking"):
        blocks.append({"type": "thinking", "thinking": turn["thinking"], "signature": "sig-" + str(len(turn["thinking"]))})
    if turn.get("text"):
        blocks.append({"type": "text", "text": turn["text"]})
    for call in turn.get("tool_calls") or []:
        blocks.append({"type": "tool_use", "id": call["id"], "name": call["name"], "input": call.get("arguments", {})})
    return blocks


def anthropic_message(turn, body):
    stop = turn.get("stop") or ("tool_use" if turn.get("tool_calls") else "end_turn")
    return {"id": "msg_fake", "type": "message", "role": "assistant", "model": body.get("model"),
            "content": _anthropic_blocks(turn), "stop_reason": stop, "stop_sequence": None,
            "usage": _usage(turn, True)}


def anthropic_events(turn, body):
    message = anthropic_message(turn, body)
    usage = message["usage"]
    start = dict(message, content=[], stop_reason=None, usage=dict(usage, output_tokens=1))
    yield "message_start", {"type": "message_start", "message": start}
    yield "ping", {"type": "ping"}
    for i, block in enumerate(message["content"]):
        if block["type"] == "text":
            yield "content_block_start", {"type": "content_block_start", "index": i,
                                          "content_block": {"type": "text", "text": ""}}
            text = block["text"]
            for piece in (text[:len(text) // 2], text[len(text) // 2:]):
                yield "content_block_delta", {"type": "content_block_delta", "index": i,
                                              "delta": {"type": "text_delta", "text": piece}}
        elif block["type"] == "thinking":
            yield "content_block_start", {"type": "content_block_start", "index": i,
                                          "content_block": {"type": "thinking", "thinking": "", "signature": ""}}
            yield "content_block_delta", {"type": "content_block_delta", "index": i,
                                          "delta": {"type": "thinking_delta", "thinking": block["thinking"]}}
            yield "content_block_delta", {"type": "content_block_delta", "index": i,
                                          "delta": {"type": "signature_delta", "signature": block["signature"]}}
        else:
            yield "content_block_start", {"type": "content_block_start", "index": i,
                                          "content_block": {"type": "tool_use", "id": block["id"],
                                                            "name": block["name"], "input": {}}}
            args = json.dumps(block["input"])
            for piece in (args[:3], args[3:]):
                yield "content_block_delta", {"type": "content_block_delta", "index": i,
                                              "delta": {"type": "input_json_delta", "partial_json": piece}}
        yield "content_block_stop", {"type": "content_block_stop", "index": i}
    yield "message_delta", {"type": "message_delta",
                            "delta": {"stop_reason": message["stop_reason"], "stop_sequence": None},
                            "usage": {"output_tokens": usage.get("output_tokens", 0)}}
    yield "message_stop", {"type": "message_stop"}


def _chunk(body, delta, finish=None, **extra):
    c = {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "model": body.get("model"),
         "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    c.update(extra)
    return c


def openai_events(turn, body):
    calls = turn.get("tool_calls") or []
    finish = turn.get("stop") or ("tool_calls" if calls else "stop")
    yield None, _chunk(body, {"role": "assistant", "content": ""})
    if turn.get("thinking"):
        yield None, _chunk(body, {"reasoning_content": turn["thinking"]})
    text = turn.get("text") or ""
    if text:
        yield None, _chunk(body, {"content": text[:len(text) // 2]})
        yield None, _chunk(body, {"content": text[len(text) // 2:]})
    fragments = []
    numbered = list(enumerate(calls))
    if turn.get("out_of_order"):
        numbered.reverse()  # a later call's fragments first
    for n, call in numbered:
        args = call.get("arguments", {})
        args = args if isinstance(args, str) else json.dumps(args)  # a text goes out as it is
        cut = turn.get("split_args")
        cut = 2 if cut is True else cut  # a number: where the text splits
        parts = [args[:cut], args[cut:]] if cut else [args]
        fragments.append({"index": n, "id": call["id"], "type": "function",
                          "function": {"name": call["name"], "arguments": parts[0]}})
        for more in parts[1:]:
            fragments.append({"index": n, "function": {"arguments": more}})
    for f in fragments:
        yield None, _chunk(body, {"tool_calls": [f]})
    yield None, _chunk(body, {}, finish)
    if turn.get("usage_chunk", (body.get("stream_options") or {}).get("include_usage")):
        yield None, {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "model": body.get("model"),
                     "choices": [], "usage": _usage(turn, False)}
    yield None, "[DONE]"


def openai_completion(turn, body):
    message = {"role": "assistant", "content": turn.get("text")}
    if turn.get("thinking"):
        message["reasoning_content"] = turn["thinking"]
    calls = turn.get("tool_calls") or []
    if calls:
        message["tool_calls"] = [{"id": c["id"], "type": "function",
                                  "function": {"name": c["name"], "arguments": json.dumps(c.get("arguments", {}))}}
                                 for c in calls]
    finish = turn.get("stop") or ("tool_calls" if calls else "stop")
    return {"id": "chatcmpl-fake", "object": "chat.completion", "model": body.get("model"),
            "choices": [{"index": 0, "message": message, "finish_reason": finish}], "usage": _usage(turn, False)}
