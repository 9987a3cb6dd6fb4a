import json
import pathlib

import pytest

from turn_kit import make_session, mode_of, root, turn_env  # noqa: F401


def entries(n):
    return [{"role": "user" if i % 2 == 0 else "assistant", "content": "m%d" % i} for i in range(n)]


def exchange_entries(first, last):
    out = []
    for i in range(first, last + 1):
        out += [{"role": "user", "content": "q%d" % i}, {"role": "assistant", "content": "<p>a%d</p>" % i}]
    return out


@pytest.fixture
def session(root):
    return make_session(root)


def test_missing_file_then_first_record_creates_the_folders_and_file(session, turn_env):
    path = turn_env / "chats" / "deep" / "history.json"
    session.enable_chat_history(str(path))
    assert session.remember_chat is True
    assert session.chat_history_path == path and isinstance(session.chat_history_path, pathlib.Path)
    assert session.display_log == []
    session.record_exchange("q", "<p>a</p>")
    want = [{"role": "user", "content": "q"}, {"role": "assistant", "content": "<p>a</p>"}]
    assert session.display_log == want
    assert path.read_bytes() == json.dumps(want).encode()  # one line, ", " and ": ", no final line break
    assert mode_of(path) == 0o600
    assert mode_of(path.parent) == 0o700 and mode_of(path.parent.parent) == 0o700


def test_a_long_file_gives_its_last_60_elements_unchecked(session, turn_env):
    log = entries(98) + [5, "odd"]
    path = turn_env / "h.json"
    path.write_text(json.dumps(log))
    session.enable_chat_history(path)
    assert session.display_log == log[-60:]


@pytest.mark.parametrize("content", [b'{"role": "user"}', b"not json", b'["\xff"]', b"", b'"text"'])
def test_an_unusable_file_leaves_the_log_alone(session, turn_env, content):
    path = turn_env / "h.json"
    path.write_bytes(content)
    kept = [{"role": "user", "content": "earlier"}]
    session.display_log = kept
    session.enable_chat_history(path)
    assert session.display_log is kept and kept == [{"role": "user", "content": "earlier"}]
    assert session.remember_chat is True and session.chat_history_path == path


def test_a_value_that_is_no_path_fails(session):
    with pytest.raises(TypeError):
        session.enable_chat_history(3)


def test_record_without_history_does_nothing(session, turn_env):
    session.record_exchange("q", "a")
    assert session.display_log == [] and session.chat_history_path is None
    assert not (turn_env / "state").exists()


def test_the_31st_exchange_drops_the_oldest(session, turn_env):
    path = turn_env / "h.json"
    session.enable_chat_history(path)
    for i in range(1, 32):
        session.record_exchange("q%d" % i, "<p>a%d</p>" % i)
    assert session.display_log == exchange_entries(2, 31)
    assert json.loads(path.read_text()) == exchange_entries(2, 31)


def test_in_memory_only_without_a_path(session):
    session.remember_chat = True
    log = session.display_log
    session.record_exchange("q", "a")
    assert session.display_log is log and len(log) == 2


def test_non_ascii_is_written_as_escapes_and_reads_back(session, turn_env, root):
    path = turn_env / "h.json"
    session.enable_chat_history(path)
    text = "caf\u00e9 \u2603 \U0001f600 \u2028"
    session.record_exchange(text, "<p>\u00fc</p>")
    raw = path.read_bytes()
    assert raw.isascii() and b"\\u00e9" in raw and b"\\ud83d\\ude00" in raw
    assert raw == json.dumps(session.display_log).encode()
    again = make_session(root)
    again.enable_chat_history(path)
    assert again.display_log == [{"role": "user", "content": text}, {"role": "assistant", "content": "<p>\u00fc</p>"}]


def test_a_write_failure_keeps_the_entries(session, turn_env):
    blocker = turn_env / "file"
    blocker.write_text("x")
    session.enable_chat_history(blocker / "h.json")
    session.record_exchange("q", "a")
    assert len(session.display_log) == 2
