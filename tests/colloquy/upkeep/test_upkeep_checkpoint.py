import hashlib
import hmac
import json
import os
import pathlib
import time
import types
import zlib

import pytest

import colloquy

cipher = colloquy.cipher
KEY_A = "ab" * 32
KEY_B = "cd" * 32


@pytest.fixture
def session(project, state_home):
    """An edit session that has reindexed once, its index rooted at the project."""
    s = types.SimpleNamespace(edit_config={"root": project}, index=types.SimpleNamespace(source_root=project))
    colloquy._incremental_analyze(s, project)
    return s


@pytest.fixture
def saves(monkeypatch):
    """How many times the checkpoint called the save."""
    count = [0]
    real = colloquy.save_incremental_cache

    def counting(session):
        count[0] += 1
        real(session)

    monkeypatch.setattr(colloquy, "save_incremental_cache", counting)
    return count


def cache_file(root):
    return colloquy._incremental_cache_path(root)


def test_names_and_constants(project, state_home):
    assert colloquy.INCREMENTAL_CACHE_NAME == "incremental_cache.json"
    assert colloquy.INCREMENTAL_CACHE_SAVE_INTERVAL_S == 900
    assert colloquy.INCREMENTAL_CACHE_VERSION == 3
    assert cache_file(project) == colloquy.memory.project_dir(project) / "incremental_cache.json"


def test_checkpoint_saves_once_per_interval_by_the_clock(session, saves, monkeypatch):
    now = [1_800_000_000.0]
    monkeypatch.setattr(time, "time", lambda: now[0])
    start = now[0]
    steps = [(0, 1), (899.9, 1), (900, 2), (900 - 3600, 2), (1799.9, 2), (1800, 3)]
    for offset, expected in steps:
        now[0] = start + offset
        colloquy._maybe_save_incremental_cache(session)
        assert saves[0] == expected, offset
    assert session._last_cache_save == start + 1800
    assert os.path.isfile(cache_file(session.index.source_root))


def test_checkpoint_skips_a_session_without_editing(session, saves):
    session.edit_config = None
    colloquy._maybe_save_incremental_cache(session)
    assert saves[0] == 0 and not hasattr(session, "_last_cache_save")


def test_save_leaves_one_file_and_load_gives_the_cache_back(session, project):
    colloquy.save_incremental_cache(session)
    folder = colloquy.memory.project_dir(project)
    assert os.listdir(folder) == ["incremental_cache.json"]
    assert not cache_file(project).read_bytes().startswith(b"{")  # an encrypted container
    assert colloquy.load_incremental_cache(project) == session._parse_cache


def test_direct_save_needs_no_edit_session(session, project):
    session.edit_config = None
    colloquy.save_incremental_cache(session)
    assert colloquy.load_incremental_cache(project) is not None


@pytest.mark.parametrize("strip", [
    lambda s: delattr(s, "_parse_cache"),
    lambda s: setattr(s, "_parse_cache", None),
    lambda s: delattr(s, "index"),
    lambda s: setattr(s, "index", types.SimpleNamespace(source_root=None)),
], ids=["no cache", "cache None", "no index", "no source root"])
def test_save_without_cache_or_root_writes_nothing(session, state_home, strip):
    strip(session)
    colloquy.save_incremental_cache(session)
    assert not state_home.exists()


def test_uncreatable_state_directory_is_quiet_and_still_counts(session, state_home, saves, project):
    state_home.write_text("a file where the state directory goes")
    colloquy._maybe_save_incremental_cache(session)
    assert saves[0] == 1 and session._last_cache_save > 0
    assert colloquy.load_incremental_cache(project) is None


def test_failed_move_keeps_the_previous_file(session, project):
    colloquy.save_incremental_cache(session)
    before = cache_file(project).read_bytes()
    tmp = str(cache_file(project)) + ".tmp"
    os.mkdir(tmp)  # the temporary file cannot be written
    session._parse_cache = {"results": {}, "sig": {}, "unindexed": {}}
    colloquy.save_incremental_cache(session)
    assert cache_file(project).read_bytes() == before


def test_load_without_directory_is_none_and_creates_nothing(project, state_home):
    assert colloquy.load_incremental_cache(project) is None
    assert not state_home.exists()


def write_cache(root, data):
    colloquy.memory.ensure_orvane_dir(root)
    cache_file(root).write_bytes(data)


def packed_with(version):
    packed = colloquy._pack_incremental_cache({"results": {}, "sig": {"/p/a.py": (2**62 + 3, 1)}, "unindexed": {}})
    packed["cache_version"] = version
    return packed


def test_load_misses(session, project, monkeypatch):
    monkeypatch.setenv("ORVANE_CACHE_KEY", KEY_A)
    colloquy.save_incremental_cache(session)
    whole = cache_file(project).read_bytes()
    monkeypatch.setenv("ORVANE_CACHE_KEY", KEY_B)
    assert colloquy.load_incremental_cache(project) is None  # another key
    monkeypatch.setenv("ORVANE_CACHE_KEY", KEY_A)
    assert colloquy.load_incremental_cache(project) is not None
    write_cache(project, whole[: len(whole) // 2])
    assert colloquy.load_incremental_cache(project) is None  # truncated
    write_cache(project, cipher.encrypt(packed_with(2)))
    assert colloquy.load_incremental_cache(project) is None  # an older format
    write_cache(project, b"\xff\xfe not json")
    assert colloquy.load_incremental_cache(project) is None  # legacy bytes that are no JSON


def test_legacy_plain_file_with_a_packed_map_is_used(project, state_home):
    write_cache(project, json.dumps(packed_with(3)).encode())
    loaded = colloquy.load_incremental_cache(project)
    assert loaded["sig"] == {"/p/a.py": (2**62 + 3, 1)}


def test_cache_key_troubles(session, project, state_home, tmp_path, monkeypatch):
    colloquy.save_incremental_cache(session)  # under the per-user key file
    monkeypatch.setenv("ORVANE_CACHE_KEY", "not hex")
    assert colloquy.load_incremental_cache(project) is None
    with pytest.raises(ValueError, match="ORVANE_CACHE_KEY must hold 64 hex digits"):
        colloquy.save_incremental_cache(session)
    monkeypatch.delenv("ORVANE_CACHE_KEY")
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "fresh-config"))
    assert colloquy.load_incremental_cache(project) is None  # no key exists yet
    blocked = tmp_path / "blocked"
    blocked.write_text("")
    monkeypatch.setenv("XDG_CONFIG_HOME", str(blocked))
    before = cache_file(project).read_bytes()
    colloquy.save_incremental_cache(session)  # the key file cannot be made: quiet
    assert cache_file(project).read_bytes() == before


FIXTURES = pathlib.Path(__file__).resolve().parents[2] / "fixtures" / "colloquy"


def payload(container, key_hex):
    """The compressed payload in a container, read with the host's own HMAC."""
    key, nonce, ct = bytes.fromhex(key_hex), container[4:20], container[36:]
    stream = b"".join(hmac.new(key, nonce + i.to_bytes(8, "big"), hashlib.sha256).digest()
                      for i in range((len(ct) + 31) // 32))
    return bytes(a ^ b for a, b in zip(ct, stream))


def plaintext(container, key_hex):
    """The JSON text in a container, read with the host's own HMAC and zlib."""
    return zlib.decompress(payload(container, key_hex))


def test_a_checkpoint_written_by_the_one_stream_zlib_writer_still_loads(project, state_home, monkeypatch):
    # The fixture is the checkpoint of a 44-file project (upkeep_tree.MIXED
    # and 40 modules), saved under KEY_A by the writer that wrote the text on
    # one thread and compressed it with zlib in one stream.
    monkeypatch.setenv("ORVANE_CACHE_KEY", KEY_A)
    old = (FIXTURES / "incremental_cache_zlib_writer.bin").read_bytes()
    text = plaintext(old, KEY_A)
    assert payload(old, KEY_A) == zlib.compress(text, 6)  # the fixture is that writer's: one zlib stream
    write_cache(project, old)
    loaded = colloquy.load_incremental_cache(project)
    assert loaded == colloquy._unpack_incremental_cache(json.loads(text))
    assert len(loaded["results"]) == len(loaded["v2state"]["frag"]) == 43  # the README is no code
    # Saved again, the same cache is the same text.
    again = types.SimpleNamespace(_parse_cache=loaded, index=types.SimpleNamespace(source_root=project))
    colloquy.save_incremental_cache(again)
    assert plaintext(cache_file(project).read_bytes(), KEY_A) == text
