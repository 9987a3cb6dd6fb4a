"""The checkpoint an edit session's turn saves: its file may be written while the
provider is asked, and is whole and the session's cache when anything reads it."""
import json
import os
import threading
import time
import weakref

import pytest

import colloquy


@pytest.fixture
def turn(project, state_home, monkeypatch):
    """An edit session over the project whose provider loop runs `provider` (set by the test)."""
    monkeypatch.setenv("ANTHROPIC_API_KEY", "test-key")
    s = colloquy.ChatSession(colloquy.terrain2.analyze_directory(project), "sonnet",
                             edit_config={"root": project}, memory_enabled=False)
    s.provider_calls = []
    s._ask_anthropic = lambda: s.provider_calls.append(s.provider_seen()) or "answer"
    s.provider_seen = lambda: None
    return s


def cache_file(root):
    return colloquy._incremental_cache_path(root)


def test_the_turn_saves_the_checkpoint_it_reindexed(turn, project):
    # A read while the provider is asked finds the new file whole.
    turn.provider_seen = lambda: colloquy.load_incremental_cache(project)
    assert turn.ask("Q") == "answer"
    assert turn.provider_calls == [turn._parse_cache]
    assert colloquy.load_incremental_cache(project) == turn._parse_cache
    assert os.listdir(cache_file(project).parent) == ["incremental_cache.json"]


def test_the_file_is_there_when_the_turn_ends(turn, project):
    assert turn.ask("Q") == "answer"
    data = cache_file(project).read_bytes()
    assert colloquy.cipher.decrypt(data) == colloquy._pack_incremental_cache(turn._parse_cache)


def test_a_turn_that_fails_still_ends_with_its_checkpoint_written(turn, project):
    def failing():
        raise RuntimeError("provider down")
    turn._ask_anthropic = failing
    with pytest.raises(RuntimeError, match="provider down"):
        turn.ask("Q")
    assert colloquy.load_incremental_cache(project) == turn._parse_cache


def test_the_next_due_turn_replaces_a_damaged_file(turn, project):
    turn.ask("Q")
    cache_file(project).write_bytes(b"damaged")
    turn._last_cache_save = 0
    with open(os.path.join(project, "extra.py"), "w") as f:
        f.write("def extra():\n    return 2\n")
    turn.ask("Q2")
    restored = colloquy.load_incremental_cache(project)
    assert restored == turn._parse_cache
    assert any(k.endswith("extra.py") for k in restored["results"])


def test_a_failing_state_directory_is_quiet_in_the_turn(turn, state_home, project):
    state_home.write_text("a file where the state directory goes")
    assert turn.ask("Q") == "answer"
    assert turn._last_cache_save > 0
    assert colloquy.load_incremental_cache(project) is None


def test_a_replaced_encrypt_is_what_the_turn_seals_with(turn, project, monkeypatch):
    sealed = []
    real = colloquy.cipher.encrypt

    def noting(value):
        sealed.append(value["cache_version"])
        return real(value)
    monkeypatch.setattr(colloquy.cipher, "encrypt", noting)
    turn.ask("Q")
    assert sealed == [colloquy.INCREMENTAL_CACHE_VERSION]
    assert colloquy.load_incremental_cache(project) == turn._parse_cache


def test_a_failed_move_in_the_turn_keeps_the_previous_file(turn, project):
    turn.ask("Q")
    before = cache_file(project).read_bytes()
    os.mkdir(str(cache_file(project)) + ".tmp")  # the temporary file cannot be written
    turn._last_cache_save = 0
    with open(os.path.join(project, "extra.py"), "w") as f:
        f.write("X = 1\n")
    assert turn.ask("Q2") == "answer"
    assert cache_file(project).read_bytes() == before


@pytest.mark.parametrize("replaced", ["save_incremental_cache", "_maybe_save_incremental_cache"])
def test_a_replaced_save_finds_the_file_written_when_the_real_one_returns(turn, project, monkeypatch, replaced):
    found = []
    real = getattr(colloquy, replaced)

    def wrapped(session):
        real(session)
        found.append(colloquy.cipher.decrypt(cache_file(project).read_bytes()))
    monkeypatch.setattr(colloquy, replaced, wrapped)
    turn.ask("Q")
    assert found == [colloquy._pack_incremental_cache(turn._parse_cache)]


def drain(path, deadline):
    """The bytes a writer puts into the FIFO at path, read until it closes (or the deadline)."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    data = b""
    try:
        while time.monotonic() < deadline:
            try:
                piece = os.read(fd, 1 << 20)
            except BlockingIOError:
                piece = None
            if piece == b"" and data:
                break
            if piece:
                data += piece
            else:
                time.sleep(0.005)
    finally:
        os.close(fd)
    return data


def test_the_provider_is_asked_while_the_checkpoint_is_written(turn, project):
    # The temporary file is a FIFO: its write cannot end before someone reads
    # it, and the only reader is the provider's call.
    tmp = str(cache_file(project)) + ".tmp"
    os.makedirs(os.path.dirname(tmp))
    os.mkfifo(tmp)
    got, rescued = [], []
    turn._ask_anthropic = lambda: got.append(drain(tmp, time.monotonic() + 30)) or "answer"
    # A save that kept the turn waiting would block it for good: this reader lets it go.
    rescue = threading.Timer(20, lambda: rescued.append(drain(tmp, time.monotonic() + 5)))
    rescue.start()
    try:
        turn.ask("Q")
    finally:
        rescue.cancel()
    assert not rescued
    assert colloquy.cipher.decrypt(got[0]) == colloquy._pack_incremental_cache(turn._parse_cache)


def test_a_cache_changed_while_the_provider_is_asked_is_saved_as_the_save_found_it(state_home, tmp_path, monkeypatch):
    # Enough files that the text of the cache's tables is written on workers
    # and its pieces are kept for the seal that runs while the provider is asked.
    root = tmp_path / "many"
    root.mkdir()
    for i in range(48):
        (root / f"m{i}.py").write_text(f"def f{i}(a):\n    return g(a) + {i}\n\n\ndef g(a):\n    return [a]\n")
    root = os.path.realpath(root)
    monkeypatch.setenv("ANTHROPIC_API_KEY", "test-key")
    s = colloquy.ChatSession(colloquy.terrain2.analyze_directory(root), "sonnet", edit_config={"root": root},
                             memory_enabled=False)
    as_saved = []

    def provider():
        cache = s._parse_cache
        as_saved.append(json.loads(json.dumps(colloquy._pack_incremental_cache(cache))))
        record = cache["results"][os.path.join(root, "m7.py")]
        record.clear()
        record["changed"] = True
        del cache["results"][os.path.join(root, "m8.py")]
        cache["sig"]["late.py"] = (1, 2)
        return "answer"

    s._ask_anthropic = provider
    assert s.ask("Q") == "answer"
    assert colloquy.cipher.decrypt(cache_file(root).read_bytes()) == as_saved[0]
    assert colloquy.load_incremental_cache(root) != s._parse_cache


def test_the_index_the_sweep_replaced_outlives_the_checkpoint_and_not_the_provider_call(turn, monkeypatch):
    # Freeing it takes the host's lock for long, and the checkpoint gives the
    # lock up at its file steps: it goes once the provider is about to be asked.
    first = weakref.ref(turn.index)
    seen = []
    real = colloquy._maybe_save_incremental_cache

    def saving(session):
        seen.append(("save", first() is not None, session.index is not first()))
        real(session)
    monkeypatch.setattr(colloquy, "_maybe_save_incremental_cache", saving)
    turn.provider_seen = lambda: seen.append(("provider", first() is not None))
    assert turn.ask("Q") == "answer"
    assert seen == [("save", True, True), ("provider", False)], seen


def test_a_turn_that_fails_in_its_sweep_lets_the_index_go(turn, monkeypatch):
    first = weakref.ref(turn.index)

    def failing(session, index, root):
        session.index = object()
        raise RuntimeError("refresh failed")
    monkeypatch.setattr(colloquy, "_reindex_after_write", failing)
    with pytest.raises(RuntimeError, match="refresh failed"):
        turn.ask("Q")
    assert first() is None
