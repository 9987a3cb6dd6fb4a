import json

import pytest

import colloquy
from turn_kit import make_session, mode_of, root, turn_env  # noqa: F401

OPEN = ("[RESUMED SESSION -- this continues an earlier Orvane session in this repo. The code may have changed "
        "since, so re-fetch before relying on specifics.]\n\n")
CLOSE = "\n\n[END OF RESUMED CONTEXT -- the user's new message follows.]\n\n"
SUMMARY_LABEL = "Summary of the earlier work (from its last context compaction):\n"
EXCHANGES_LABEL = "The last exchanges:\n\n"


def session_dir(root):
    return colloquy.memory.project_dir(root) / "session"


def write_recent(root, value, raw=None):
    folder = session_dir(root)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "recent.json").write_bytes(raw if raw is not None else json.dumps(value).encode())


def recent(root):
    return json.loads((session_dir(root) / "recent.json").read_text())


def lines(pairs):
    return "\n\n".join("User: %s\nOrvane: %s" % p for p in pairs)


def answered(s, question, answer):
    s._ask_anthropic = lambda: answer
    return s.ask(question)


def test_the_constants():
    assert (colloquy.RESUME_EXCHANGES, colloquy.RESUME_TEXT_MAX_CHARS, colloquy.RESUME_SUMMARY_MAX_CHARS) == \
        (6, 3000, 24000)


def test_no_session_directory_then_the_first_turn_makes_it(root):
    s = make_session(root)
    s.enable_resume()
    assert s.resume_dir == session_dir(root)
    assert s._resume_context is None and not session_dir(root).exists()
    assert answered(s, "first", "an answer") == "an answer"
    assert recent(root) == [{"q": "first", "a": "an answer"}]
    path = session_dir(root) / "recent.json"
    assert path.read_bytes() == b'[{"q": "first", "a": "an answer"}]'
    assert mode_of(path) == 0o600 and mode_of(session_dir(root)) == 0o700


def test_ten_exchanges_show_the_last_six_and_a_turn_keeps_six_of_eleven(root):
    ten = [{"q": "q%d" % i, "a": "a%d" % i} for i in range(10)]
    write_recent(root, ten)
    s = make_session(root)
    s.enable_resume()
    pairs = [("q%d" % i, "a%d" % i) for i in range(4, 10)]
    assert s._resume_context == OPEN + EXCHANGES_LABEL + lines(pairs) + CLOSE
    answered(s, "q10", "a10")
    assert recent(root) == ten[5:] + [{"q": "q10", "a": "a10"}]
    assert s._resume_context is None


def test_elements_that_are_not_maps_count_but_give_no_line(root):
    write_recent(root, [{"q": "old", "a": "x"}, {"q": "1", "a": "b"}, "text", {"q": "2", "a": "c"}, [1],
                        {"q": 3, "a": None}, {"a": "no question"}])
    s = make_session(root)
    s.enable_resume()
    want = [("1", "b"), ("2", "c"), ("3", "None"), ("", "no question")]
    assert s._resume_context == OPEN + EXCHANGES_LABEL + lines(want) + CLOSE


def test_summary_is_stripped_and_cut_and_comes_first(root):
    folder = session_dir(root)
    folder.mkdir(parents=True)
    body = "\u00e9" + "s" * 29998 + "\u2603"
    (folder / "summary.md").write_text("\n  " + body + " \n\n", encoding="utf-8")
    write_recent(root, [{"q": "q", "a": "a"}])
    s = make_session(root)
    s.enable_resume()
    assert s._resume_context == OPEN + SUMMARY_LABEL + body[:24000] + "\n\n" + EXCHANGES_LABEL + lines(
        [("q", "a")]) + CLOSE


def test_only_a_summary(root):
    folder = session_dir(root)
    folder.mkdir(parents=True)
    (folder / "summary.md").write_text("We fixed the parser.\n")
    s = make_session(root)
    s.enable_resume()
    assert s._resume_context == OPEN + SUMMARY_LABEL + "We fixed the parser." + CLOSE


@pytest.mark.parametrize("raw", [b"{}", b"nope", b"[\"\xff\"]", b"[]"])
def test_unusable_or_empty_recent_gives_no_context(root, raw):
    write_recent(root, None, raw)
    (session_dir(root) / "summary.md").write_text("  \n")
    s = make_session(root)
    s._resume_context = "kept"
    s.enable_resume()
    assert s._resume_context == "kept"


def test_a_summary_that_is_not_utf8_fails(root):
    folder = session_dir(root)
    folder.mkdir(parents=True)
    (folder / "summary.md").write_bytes(b"bad \xff")
    with pytest.raises(UnicodeDecodeError):
        make_session(root).enable_resume()


def test_no_source_root_changes_nothing_and_writes_nothing(root, turn_env):
    s = make_session(root, source_root=False)
    s.enable_resume()
    assert s.resume_dir is None and s._resume_context is None
    assert s._session_dir() is None
    answered(s, "q", "a")
    assert not (turn_env / "state").exists()


def test_texts_are_cut_and_a_missing_answer_is_empty(root):
    s = make_session(root)
    s.enable_resume()
    s._log_resume_exchange("\u00e9" * 3500, "x" * 5000)
    s._log_resume_exchange("q", None)
    s._log_resume_exchange("q2", "")
    assert recent(root) == [{"q": "\u00e9" * 3000, "a": "x" * 3000}, {"q": "q", "a": ""}, {"q": "q2", "a": ""}]
    assert (session_dir(root) / "recent.json").read_bytes().isascii()


def test_session_dir_off_and_on_a_failing_state_folder(root, monkeypatch):
    s = make_session(root)
    assert s._session_dir() is None
    s.enable_resume()
    assert s._session_dir() == session_dir(root) and session_dir(root).is_dir()

    def refuse(_root):
        raise PermissionError("no")
    monkeypatch.setattr(colloquy.memory, "ensure_orvane_dir", refuse)
    s._log_resume_exchange("q", "a")
    assert not (session_dir(root) / "recent.json").exists()
