import json
import threading

import pytest

import anthropic
import openai
from fake_provider import KEY, Turn, anthropic_message

TOOL_TURN = Turn(thinking="let me look", text="Looking now.",
                 tool_calls=[{"id": "tu_1", "name": "orvane_grep", "arguments": {"pattern": "x(", "paths": ["a", "b"]}}],
                 usage={"input_tokens": 12, "output_tokens": 7, "cache_read_input_tokens": 3,
                        "cache_creation_input_tokens": 1})
QUESTION = [{"role": "user", "content": "hi"}]


def stream_message(client, messages=QUESTION, **kw):
    with client.messages.stream(model="m", max_tokens=100, messages=messages, **kw) as s:
        return s.get_final_message()


def test_a_streamed_message_is_assembled_from_its_events(anthropic_env):
    fake = anthropic_env
    fake.queue(TOOL_TURN)
    msg = stream_message(anthropic.Anthropic(), system=[{"type": "text", "text": "sys"}], thinking={"type": "x"})
    assert [b.type for b in msg.content] == ["thinking", "text", "tool_use"]
    assert msg.content[0].thinking == "let me look" and msg.content[0].signature
    assert msg.content[1].text == "Looking now."
    assert (msg.content[2].id, msg.content[2].name) == ("tu_1", "orvane_grep")
    assert msg.content[2].input == {"pattern": "x(", "paths": ["a", "b"]}
    assert msg.stop_reason == "tool_use"
    assert vars(msg.usage) == TOOL_TURN["usage"]
    sent = fake.requests[0]
    assert sent["path"] == "/v1/messages" and sent["headers"]["x-api-key"] == KEY
    assert sent["body"] == {"model": "m", "max_tokens": 100, "messages": QUESTION,
                            "system": [{"type": "text", "text": "sys"}], "thinking": {"type": "x"}, "stream": True}
    assert all("\n" not in str(b) for b in msg.content)


def test_blocks_go_back_exactly_as_received(anthropic_env):
    fake = anthropic_env
    fake.queue(TOOL_TURN, Turn(text="done"))
    client = anthropic.Anthropic()
    msg = stream_message(client)
    history = QUESTION + [{"role": "assistant", "content": msg.content},
                          {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "tu_1", "content": "r"}]}]
    reply = client.messages.create(model="m", max_tokens=10, messages=history)
    assert reply.content[0].text == "done" and reply.usage.input_tokens == 10
    assert fake.requests[1]["body"]["messages"][1]["content"] == anthropic_message(TOOL_TURN, {})["content"]
    assert "stream" not in fake.requests[1]["body"]


def test_openai_stream_yields_chunks_in_order(fake):
    fake.queue(Turn(thinking="hmm", text="abcd", split_args=True, out_of_order=True,
                    tool_calls=[{"id": "c1", "name": "t1", "arguments": {"a": 1}},
                                {"id": "c2", "name": "t2", "arguments": {"b": 2}}]))
    client = openai.OpenAI(base_url=fake.url + "/v1", api_key=KEY)
    chunks = list(client.chat.completions.create(model="x", messages=[{"role": "user", "content": "q"}],
                                                 tools=[], tool_choice="auto", stream=True,
                                                 stream_options={"include_usage": True}))
    deltas = [c.choices[0].delta for c in chunks if c.choices]
    assert deltas[1].reasoning_content == "hmm"
    assert "".join(getattr(d, "content", "") or "" for d in deltas) == "abcd"
    fragments = [f for d in deltas for f in getattr(d, "tool_calls", [])]
    assert [f.index for f in fragments] == [1, 1, 0, 0]
    args = {}
    for f in fragments:
        args[f.index] = args.get(f.index, "") + f.function.arguments
    assert {i: json.loads(a) for i, a in args.items()} == {0: {"a": 1}, 1: {"b": 2}}
    assert [getattr(f, "id", None) for f in fragments] == ["c2", None, "c1", None]
    assert chunks[-2].choices[0].finish_reason == "tool_calls"
    assert chunks[-1].choices == [] and chunks[-1].usage.prompt_tokens == 10
    assert not hasattr(chunks[0], "usage")
    req = fake.requests[0]
    assert req["path"] == "/v1/chat/completions" and req["headers"]["authorization"] == "Bearer " + KEY


def test_openai_plain_completion(fake):
    fake.queue(Turn(text="summary", thinking="r"))
    client = openai.OpenAI(base_url=fake.url, api_key=KEY)
    done = client.chat.completions.create(model="x", messages=[{"role": "user", "content": "q"}], max_tokens=5)
    assert done.choices[0].message.content == "summary"
    assert done.choices[0].message.reasoning_content == "r"
    assert done.usage.completion_tokens == 5


def test_the_gil_is_free_while_a_response_is_held(fake):
    fake.queue(Turn(text="abcdef", hold=True))
    client = openai.OpenAI(base_url=fake.url, api_key=KEY)
    chunks = client.chat.completions.create(model="x", messages=[], stream=True)
    first = next(chunks)
    assert first.choices[0].delta.role == "assistant"
    assert fake.holding.wait(5)

    def release_later():
        fake.release()

    helper = threading.Thread(target=release_later)
    helper.start()
    rest = list(chunks)
    helper.join()
    assert fake.hold_released is True
    assert "".join(getattr(c.choices[0].delta, "content", "") for c in rest if c.choices) == "abcdef"


def test_anthropic_wait_releases_the_gil(anthropic_env):
    fake = anthropic_env
    fake.queue(Turn(text="held", hold=True))
    client = anthropic.Anthropic()
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            if fake.holding.is_set() and len(ticks) > 100:
                fake.release()
            stop.wait(0.001)

    t = threading.Thread(target=tick)
    t.start()
    try:
        msg = stream_message(client)
    finally:
        stop.set()
        t.join()
    assert msg.content[0].text == "held" and fake.hold_released is True


def test_a_redirect_is_not_followed(fake):
    fake.queue(Turn(redirect=fake.url + "/elsewhere/chat/completions"))
    client = openai.OpenAI(base_url=fake.url, api_key=KEY)
    with pytest.raises(openai.APIStatusError) as err:
        client.chat.completions.create(model="x", messages=[])
    assert err.value.status_code == 307
    assert [r["path"] for r in fake.requests] == ["/chat/completions"]


def test_an_environment_proxy_is_not_used_for_the_loopback_fake(fake, monkeypatch):
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        monkeypatch.setenv(name, "http://127.0.0.1:9")
    fake.queue(Turn(text="direct"))
    client = openai.OpenAI(base_url=fake.url, api_key=KEY)
    assert client.chat.completions.create(model="x", messages=[]).choices[0].message.content == "direct"


@pytest.mark.parametrize("status", [401, 500])
@pytest.mark.parametrize("provider", ["anthropic", "openai"])
def test_error_statuses_raise_without_the_key(fake, monkeypatch, status, provider):
    # a failing server (500) is asked three times in all, a refusal (401) once
    attempts = 3 if status == 500 else 1
    fake.queue(*[Turn(status=status, error="it failed: " + KEY)] * attempts)
    if provider == "anthropic":
        monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
        monkeypatch.setenv("ANTHROPIC_BASE_URL", fake.url)
        module, call = anthropic, lambda: anthropic.Anthropic().messages.create(model="m", messages=[])
    else:
        client = openai.OpenAI(base_url=fake.url, api_key=KEY)
        module, call = openai, lambda: client.chat.completions.create(model="m", messages=[])
    with pytest.raises(module.APIStatusError) as err:
        call()
    assert err.value.status_code == status
    assert "it failed" in str(err.value)
    assert KEY not in str(err.value) and KEY not in repr(err.value) and KEY not in err.value.message
    assert isinstance(err.value, module.APIError)
    assert len(fake.requests) == attempts


def test_a_wrong_key_is_refused_by_the_fake(fake):
    client = openai.OpenAI(base_url=fake.url, api_key="wrong")
    with pytest.raises(openai.APIStatusError) as err:
        client.chat.completions.create(model="m", messages=[])
    assert err.value.status_code == 401


def test_cut_streams_raise(fake, monkeypatch):
    fake.queue(Turn(text="abcdefgh", cut=True), Turn(text="abcdefgh", cut=True))
    client = openai.OpenAI(base_url=fake.url, api_key=KEY)
    with pytest.raises(openai.APIError):
        list(client.chat.completions.create(model="x", messages=[], stream=True))
    monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
    monkeypatch.setenv("ANTHROPIC_BASE_URL", fake.url)
    with pytest.raises(anthropic.APIError):
        stream_message(anthropic.Anthropic())


@pytest.mark.parametrize("url", ["http://localhost:1/v1", "http://example.com/v1", "ftp://127.0.0.1/v1",
                                 "http://127.0.0.2/v1", "not a url"])
def test_plain_http_is_refused_before_any_connection(url, monkeypatch):
    with pytest.raises(ValueError):
        openai.OpenAI(base_url=url, api_key=KEY)
    monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
    monkeypatch.setenv("ANTHROPIC_BASE_URL", url)
    with pytest.raises(ValueError):
        anthropic.Anthropic()


def test_a_connection_failure_is_a_connection_error():
    client = openai.OpenAI(base_url="http://127.0.0.1:9", api_key=KEY)
    with pytest.raises(openai.APIConnectionError) as err:
        client.chat.completions.create(model="x", messages=[])
    assert KEY not in str(err.value)


def test_anthropic_needs_its_key(monkeypatch):
    monkeypatch.delenv("ANTHROPIC_API_KEY", raising=False)
    with pytest.raises(ValueError, match="ANTHROPIC_API_KEY"):
        anthropic.Anthropic()


@pytest.mark.parametrize("messages", [
    [{"role": "user", "content": "q"},
     {"role": "assistant", "content": [{"type": "tool_use", "id": "t1", "name": "n", "input": {}}]},
     {"role": "user", "content": "no result"}],
    [{"role": "user", "content": "a"}, {"role": "user", "content": "b"}],
])
def test_the_fake_refuses_a_broken_anthropic_history(anthropic_env, messages):
    anthropic_env.queue(Turn(text="never"))
    with pytest.raises(anthropic.APIStatusError) as err:
        anthropic.Anthropic().messages.create(model="m", messages=messages)
    assert err.value.status_code == 400


def test_the_fake_refuses_an_unanswered_tool_call(fake):
    client = openai.OpenAI(base_url=fake.url, api_key=KEY)
    messages = [{"role": "user", "content": "q"},
                {"role": "assistant", "content": None,
                 "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "t", "arguments": "{}"}}]},
                {"role": "user", "content": "next"}]
    with pytest.raises(openai.APIStatusError) as err:
        client.chat.completions.create(model="m", messages=messages)
    assert err.value.status_code == 400


# Hostile and broken servers, each on the loopback fake.

PROVIDERS = ["anthropic", "openai"]


def client_for(provider, fake, monkeypatch, **kw):
    if provider == "anthropic":
        monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
        monkeypatch.setenv("ANTHROPIC_BASE_URL", fake.url)
        return anthropic, anthropic.Anthropic(**kw)
    return openai, openai.OpenAI(base_url=fake.url, api_key=KEY, **kw)


def answer(provider, client, messages=QUESTION, stream=False):
    """The answer's text, by a streamed or a plain request."""
    if provider == "anthropic":
        if stream:
            return stream_message(client, messages).content[0].text
        return client.messages.create(model="m", max_tokens=10, messages=messages).content[0].text
    if stream:
        chunks = client.chat.completions.create(model="m", messages=messages, stream=True)
        return "".join(getattr(c.choices[0].delta, "content", "") or "" for c in chunks if c.choices)
    return client.chat.completions.create(model="m", messages=messages).choices[0].message.content


@pytest.mark.parametrize("stream", [False, True])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_request_of_a_mebibyte_or_more_goes_through(fake, monkeypatch, provider, stream):
    big = [{"role": "user", "content": "x" * (1 << 20)}]
    fake.queue(Turn(text="read it"))
    _, client = client_for(provider, fake, monkeypatch)
    assert answer(provider, client, big, stream) == "read it"
    assert fake.requests[0]["body"]["messages"] == big


@pytest.mark.parametrize("status", [429, 500, 502, 503, 504, 529])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_busy_or_failing_server_is_asked_again_twice(fake, monkeypatch, provider, status):
    fake.queue(Turn(status=status, error="busy"), Turn(status=status, error="busy"), Turn(text="third time"))
    module, client = client_for(provider, fake, monkeypatch)
    assert answer(provider, client, stream=True) == "third time"
    assert len(fake.requests) == 3
    fake.queue(*[Turn(status=status, error="still busy")] * 3)
    with pytest.raises(module.APIStatusError, match="still busy") as err:
        answer(provider, client)
    assert err.value.status_code == status and len(fake.requests) == 6


@pytest.mark.parametrize("status", [400, 401, 403, 404, 408, 409, 413, 422])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_other_errors_are_not_retried(fake, monkeypatch, provider, status):
    fake.queue(Turn(status=status, error="no"), Turn(text="never"))
    module, client = client_for(provider, fake, monkeypatch)
    with pytest.raises(module.APIStatusError) as err:
        answer(provider, client)
    assert err.value.status_code == status and len(fake.requests) == 1


@pytest.mark.parametrize("provider", PROVIDERS)
def test_max_retries_zero_asks_once(fake, monkeypatch, provider):
    fake.queue(Turn(status=503, error="busy"), Turn(text="never"))
    module, client = client_for(provider, fake, monkeypatch, max_retries=0)
    with pytest.raises(module.APIStatusError):
        answer(provider, client)
    assert len(fake.requests) == 1


@pytest.mark.parametrize("provider", PROVIDERS)
def test_an_endless_error_body_is_read_only_to_its_start(fake, monkeypatch, provider):
    fake.queue(Turn(status=400, endless=b'{"error": {"message": "' + b"y" * 65536))
    module, client = client_for(provider, fake, monkeypatch)
    with pytest.raises(module.APIStatusError) as err:
        answer(provider, client)
    assert err.value.status_code == 400
    assert str(err.value).startswith('Error code: 400 - {"error": {"message": "yyy') and len(str(err.value)) < 400


@pytest.mark.parametrize("stream", [False, True])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_an_endless_body_ends_at_its_limit(fake, monkeypatch, provider, stream):
    fake.queue(Turn(endless=b"data: " + b"z" * 65536))
    module, client = client_for(provider, fake, monkeypatch)
    with pytest.raises(module.APIConnectionError, match="passed its limit of 64 MiB"):
        answer(provider, client, stream=stream)


@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_server_dripping_a_byte_every_half_second_times_out(fake, monkeypatch, provider):
    fake.queue(Turn(raw=b'data: {"type": "ping"}\n\n' * 20, drip=0.5))
    module, client = client_for(provider, fake, monkeypatch, timeout=1)
    with pytest.raises(module.APITimeoutError, match="timed out"):
        answer(provider, client, stream=True)
    assert issubclass(module.APITimeoutError, module.APIConnectionError)


@pytest.mark.parametrize("kw", [{"max_retries": -1}, {"max_retries": 1.5}, {"timeout": 0}, {"timeout": "5"},
                                {"timeout": True}])
def test_client_limits_are_checked(fake, monkeypatch, kw):
    for provider in PROVIDERS:
        with pytest.raises((TypeError, ValueError)):
            client_for(provider, fake, monkeypatch, **kw)
