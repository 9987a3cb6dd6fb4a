import hashlib
import json
import math
import os
import time
import types

import pytest

import editor


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.setattr(editor, "syntax_check", lambda p, b=None: "ok", raising=False)
    r = tmp_path / "proj"
    r.mkdir()
    return str(r)


@pytest.fixture
def state(tmp_path, monkeypatch):
    """A memory stand-in whose state directory is tmp/state/<root's name>; records the calls."""
    calls = []

    def place(root):
        return tmp_path / "state" / os.path.basename(root)

    def project_dir(root):
        calls.append(("project_dir", root))
        return place(root)

    def ensure_orvane_dir(root):
        calls.append(("ensure_orvane_dir", root))
        place(root).mkdir(parents=True, exist_ok=True)
        return place(root)

    monkeypatch.setattr(editor, "memory", types.SimpleNamespace(project_dir=project_dir,
                                                                ensure_orvane_dir=ensure_orvane_dir))
    ns = types.SimpleNamespace(calls=calls, ledger=lambda root: place(root) / editor.LEDGER_NAME)
    return ns


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- snapshots and rollback


def test_take_snapshot_shape(root, same):
    path = os.path.join(root, "a.py")
    write(path, b"x\r\ny\rz")
    raw = {"files": {}}
    before = time.time()
    snap = editor.take_snapshot(raw, path)
    # The exact bytes ride along when reading changed them, so a rollback gives them back.
    assert list(snap) == ["ts", "path", "text_before", "raw", "bytes_before"]
    assert snap["raw"] is raw and snap["path"] is path
    assert snap["text_before"] == "x\ny\nz" and snap["bytes_before"] == b"x\r\ny\rz"
    write(path, b"x\ny\n")
    assert list(editor.take_snapshot(raw, path)) == ["ts", "path", "text_before", "raw"]
    assert isinstance(snap["ts"], float) and before - 1 <= snap["ts"] <= time.time() + 1
    assert editor.take_snapshot(raw, os.path.join(root, "new.py"))["text_before"] is None
    assert editor.take_snapshot(raw, None)["text_before"] is None
    write(path, b"")
    assert editor.take_snapshot(raw, path)["text_before"] == ""


def test_take_snapshot_read_failures_raise(root):
    with pytest.raises(IsADirectoryError):
        editor.take_snapshot({}, root)
    bad = os.path.join(root, "bad")
    write(bad, b"\xc3(")
    with pytest.raises(UnicodeDecodeError):
        editor.take_snapshot({}, bad)


def test_rollback_refusals_leave_the_stack(root):
    snaps = [editor.take_snapshot({"n": 1}, None), editor.take_snapshot({"n": 2}, None)]
    kept = list(snaps)
    assert editor.rollback_steps(snaps, 3) == {"error": "only 2 step(s) on the snapshot stack"}
    assert editor.rollback_steps(snaps, 0) == {"error": "steps must be >= 1"}
    assert editor.rollback_steps(snaps, -5) == {"error": "steps must be >= 1"}
    assert len(snaps) == 2 and all(a is b for a, b in zip(snaps, kept))


def test_rollback_of_an_edit_and_a_creation(root, same):
    a, b = os.path.join(root, "a.py"), os.path.join(root, "b.py")
    write(a, b"one\r\ntwo\r\n")
    raw_before_edit, raw_before_create = {"m": 1}, {"m": 2}
    stack = [editor.take_snapshot({"older": True}, None)]
    stack.append(editor.take_snapshot(raw_before_edit, a))
    assert "error" not in editor.apply_block(root, a, 1, None, "ONE")
    stack.append(editor.take_snapshot(raw_before_create, b))
    assert "error" not in editor.create_file(root, b, "new\n")
    out = editor.rollback_steps(stack, 2)
    same(out, {"restored": [b + " (deleted)", a], "raw": raw_before_edit})
    assert out["raw"] is raw_before_edit
    assert len(stack) == 1 and stack[0]["raw"] == {"older": True}
    assert not os.path.exists(b)
    # the exact bytes come back, CR LF line ends and all
    assert read(a) == b"one\r\ntwo\r\n"


def test_two_snapshots_of_one_file_end_at_the_older(root):
    a = os.path.join(root, "a.py")
    write(a, b"v1\n")
    stack = []
    for text in ("v2", "v3"):
        stack.append(editor.take_snapshot({"text": text}, a))
        editor.apply_block(root, a, 1, None, text)
    os.chmod(a, 0o640)
    out = editor.rollback_steps(stack, 2)
    assert out["restored"] == [a, a] and out["raw"] == {"text": "v2"}
    assert read(a) == b"v1\n"
    assert os.stat(a).st_mode & 0o777 == 0o640


def test_rollback_of_a_vanished_creation_succeeds(root):
    a, gone = os.path.join(root, "a.py"), os.path.join(root, "gone.py")
    write(a, b"keep\n")
    stack = [editor.take_snapshot({"m": 0}, a), editor.take_snapshot({"m": 1}, gone), editor.take_snapshot({}, None)]
    write(a, b"changed\n")
    out = editor.rollback_steps(stack, 3)
    assert out == {"restored": [gone + " (already gone)", a], "raw": {"m": 0}}
    assert stack == [] and read(a) == b"keep\n"


def test_a_failed_removal_consumes_what_was_popped(root):
    a, folder = os.path.join(root, "a.py"), os.path.join(root, "made")
    write(a, b"keep\n")
    stack = [editor.take_snapshot({"m": 0}, a), editor.take_snapshot({"m": 1}, folder)]
    os.mkdir(folder)  # the created path is a folder now: no file to remove
    out = editor.rollback_steps(stack, 2)
    assert out == {"error": f"could not delete {folder}: [Errno 21] Is a directory: {folder!r}"}
    assert len(stack) == 1 and stack[0]["path"] == a


def test_null_path_snapshot_still_gives_its_raw(root):
    raw = {"oldest": 1}
    stack = [editor.take_snapshot(raw, None)]
    out = editor.rollback_steps(stack, 1)
    assert out == {"restored": [], "raw": raw} and out["raw"] is raw and stack == []


def test_empty_text_before_restores_an_empty_file(root):
    a = os.path.join(root, "empty.txt")
    write(a, b"")
    stack = [editor.take_snapshot({}, a)]
    editor.apply_block(root, a, 1, None, "filled", "insert_before")
    assert read(a) == b"filled\n"
    assert editor.rollback_steps(stack, 1)["restored"] == [a]
    assert read(a) == b""


def test_restore_into_a_missing_folder_raises_after_partial_effects(root):
    a = os.path.join(root, "a.py")
    write(a, b"new\n")
    stack = [{"ts": 0.0, "path": os.path.join(root, "no", "x.py"), "text_before": "t", "raw": {}},
             {"ts": 0.0, "path": a, "text_before": "old\n", "raw": {}}]
    with pytest.raises(FileNotFoundError):
        editor.rollback_steps(stack, 2)
    assert stack == [] and read(a) == b"old\n"


# ---- the write transaction's records: exact bytes, made folders, changes it did not make


def transacted_edit(root, path, line, content):
    """An edit as the dispatcher makes it: snapshot, then the write recorded into it."""
    snap = editor.take_snapshot({"path": path}, path)
    out = editor.apply_block(root, path, line, None, content, snapshot=snap)
    assert "error" not in out
    return snap


@pytest.mark.parametrize("before", [
    b"one\r\ntwo\r\n", b"a\r\nb\rc\nd", b"\xef\xbb\xbfx = 1\r\ny = 2\r\n", b"lone\rcr\r", b"plain\nlf\n",
])
def test_rollback_gives_the_exact_bytes_back(root, before):
    a = os.path.join(root, "a.txt")
    write(a, before)
    stack = [transacted_edit(root, a, 1, "changed")]
    stack.append(transacted_edit(root, a, 1, "again"))
    assert editor.rollback_steps(stack, 1)["restored"] == [a]
    assert editor.rollback_steps(stack, 1)["restored"] == [a]
    assert read(a) == before


def test_a_creation_rolls_back_with_the_folders_it_made(root):
    path = os.path.join(root, "a", "b", "c.py")
    os.mkdir(os.path.join(root, "a"))
    snap = editor.take_snapshot({}, path)
    assert editor.create_file(root, path, "x = 1\n", snapshot=snap)["created"] == path
    assert snap["made_dirs"] == [os.path.join(root, "a", "b")]
    assert editor.rollback_steps([snap], 1)["restored"] == [path + " (deleted)"]
    # "a" was there before: it stays; "a/b" goes.
    assert os.listdir(root) == ["a"] and os.listdir(os.path.join(root, "a")) == []
    deep = os.path.join(root, "n", "m", "k.py")
    snap = editor.take_snapshot({}, deep)
    editor.create_file(root, deep, "y = 1\n", snapshot=snap)
    write(os.path.join(root, "n", "user.txt"), b"mine")
    editor.rollback_steps([snap], 1)
    # a folder that holds something else since is kept
    assert sorted(os.listdir(root)) == ["a", "n"] and os.listdir(os.path.join(root, "n")) == ["user.txt"]


# (what happens to the file after the step wrote it, the refusal)
FOREIGN = [
    ("edited", "has changed since this session wrote it"),
    ("linked", "has changed since this session wrote it"),
]


@pytest.mark.parametrize("after, refusal", FOREIGN)
def test_rollback_never_overwrites_a_change_it_did_not_make(root, after, refusal):
    a = os.path.join(root, "a.txt")
    write(a, b"mine\n")
    stack = [transacted_edit(root, a, 1, "agent's")]
    if after == "edited":
        write(a, b"user's\n")
    else:
        write(os.path.join(root, "other.txt"), b"elsewhere\n")
        os.remove(a)
        os.symlink("other.txt", a)
    kept = read(a)
    out = editor.rollback_steps(stack, 1)
    assert out == {"error": "rollback refused: " + a + " " + refusal + " (another session or the user) -- nothing "
                            "was rolled back and the file is left as it is"}
    assert read(a) == kept and len(stack) == 1


def test_rollback_follows_its_own_steps_and_names_the_newer_ones(root):
    a, b = os.path.join(root, "a.txt"), os.path.join(root, "b.txt")
    write(a, b"a0\n")
    write(b, b"b0\n")
    stack = [transacted_edit(root, a, 1, "a1"), transacted_edit(root, b, 1, "b1")]
    write(a, b"user\n")
    stack.append(transacted_edit(root, a, 1, "a2"))
    stack.append(transacted_edit(root, a, 1, "a3"))
    out = editor.rollback_steps(stack, 4)
    # Steps 4 and 3 undo cleanly (a3 -> a2 -> the user's text); step 2 is b; step 1 meets the user's text.
    assert out["error"].startswith("rollback refused: " + a + " has changed since this session wrote it")
    assert out["error"].endswith("; rollback_edit with steps=3 undoes the newer writes only")
    assert len(stack) == 4 and read(a) == b"a3\n"
    assert editor.rollback_steps(stack, 3)["restored"] == [a, a, b]
    assert read(a) == b"user\n" and read(b) == b"b0\n"


def test_a_created_file_that_the_user_changed_or_linked_is_left(root, tmp_path):
    path = os.path.join(root, "new.py")
    snap = editor.take_snapshot({}, path)
    editor.create_file(root, path, "x = 1\n", snapshot=snap)
    write(path, b"x = 2  # the user's\n")
    assert editor.rollback_steps([snap], 1)["error"].startswith("rollback refused: " + path + " has changed")
    os.remove(path)
    os.symlink(str(tmp_path / "theirs"), path)
    stack = [snap]
    out = editor.rollback_steps(stack, 1)
    assert out["error"] == ("rollback refused: " + path + " is now a symbolic link that this session did not make "
                            "-- nothing was rolled back and the link is left as it is")
    assert os.path.islink(path) and len(stack) == 1


def test_a_broken_candidate_is_never_written_and_rolls_back_as_nothing(root, monkeypatch):
    a = os.path.join(root, "a.py")
    write(a, b"x = 1\r\n")
    seen = []

    def check(path, before=None):
        seen.append((os.path.basename(path), read(path), read(a)))
        return "SyntaxError: bad (line 1)"

    monkeypatch.setattr(editor, "syntax_check", check)
    snap = editor.take_snapshot({"m": 1}, a)
    out = editor.apply_block(root, a, 1, None, "def (:", snapshot=snap)
    assert out == {"replaced": ["x = 1"], "at": 1, "syntax": "SyntaxError: bad (line 1)"}
    # checked as a copy under the file's own name; the file itself never held it
    assert seen == [("a.py", b"def (:\n", b"x = 1\r\n")] and read(a) == b"x = 1\r\n"
    assert snap["written"] is None
    assert editor.rollback_steps([snap], 1) == {"restored": [], "raw": {"m": 1}}
    new = os.path.join(root, "sub", "n.py")
    snap = editor.take_snapshot({}, new)
    assert editor.create_file(root, new, "def (:", snapshot=snap)["syntax"] == "SyntaxError: bad (line 1)"
    assert not os.path.exists(os.path.join(root, "sub")) and snap["written"] is None


def test_before_commit_runs_once_the_candidate_passed_and_before_the_file_changes(root):
    a = os.path.join(root, "a.txt")
    write(a, b"old\n")
    calls = []
    snap = editor.take_snapshot({}, a)
    out = editor.apply_block(root, a, 1, None, "new", snapshot=snap,
                             before_commit=lambda result: calls.append((dict(result), read(a))))
    assert calls == [({"replaced": ["old"], "at": 1, "syntax": "ok"}, b"old\n")] and read(a) == b"new\n"
    assert snap["written"] == hashlib.sha1(b"new\n").hexdigest()

    def refuse(result):
        raise OSError("ledger is full")

    with pytest.raises(OSError, match="ledger is full"):
        editor.apply_block(root, a, 1, None, "newer", snapshot=editor.take_snapshot({}, a), before_commit=refuse)
    new = os.path.join(root, "d", "n.txt")
    with pytest.raises(OSError, match="ledger is full"):
        editor.create_file(root, new, "x", snapshot=editor.take_snapshot({}, new), before_commit=refuse)
    # nothing changed: not the file, and no folder made for the new one
    assert read(a) == b"new\n" and sorted(os.listdir(root)) == ["a.txt"]


def test_rollback_argument_types(root):
    with pytest.raises(TypeError):
        editor.rollback_steps((), 1)
    with pytest.raises(TypeError):
        editor.rollback_steps([], "1")


# ---- the ledger


def test_append_numbers_steps_and_keeps_key_order(root, state, same):
    entry = {"path": "a.py", "mode": "replace"}
    assert editor.ledger_append(root, entry) == 1
    assert entry == {"path": "a.py", "mode": "replace"}
    assert os.path.isfile(state.ledger(root))
    assert editor.ledger_append(root, {"ts": "old", "x": 1, "n": 99}) == 2
    steps = editor.ledger_load(root)
    assert [list(s) for s in steps] == [["path", "mode", "n", "ts"], ["ts", "x", "n"]]
    assert [s["n"] for s in steps] == [1, 2]
    assert all(isinstance(s["ts"], float) and abs(s["ts"] - time.time()) < 60 for s in steps)
    # read through project_dir, written through ensure_orvane_dir
    assert ("ensure_orvane_dir", root) in state.calls and ("project_dir", root) in state.calls


def test_load_creates_nothing(root, state):
    assert editor.ledger_load(root) == []
    assert state.calls == [("project_dir", root)]
    assert not os.path.exists(os.path.dirname(state.ledger(root)))


def test_layout_is_the_hosts_indent_1_form(root, state):
    entry = {"path": "dir/é.py", "mode": "create", "put_in": "中\U0001F600\t\"q\"\n", "static_diff": {},
             "touched": [], "nested": {"list": [1, 2.5, None, True, ["x"]], "t": (1, 2)}, "big": 1e22,
             "small": 1e-7}
    editor.ledger_append(root, entry)
    editor.ledger_append(root, {"path": "b"})
    text = read(state.ledger(root))
    steps = editor.ledger_load(root)
    assert text == json.dumps({"steps": steps}, indent=1).encode()
    assert text.isascii() and not text.endswith(b"\n")
    # ts in its shortest round-trip form
    for s in steps:
        assert repr(s["ts"]).encode() in text


def test_unwritable_values_raise_and_leave_the_file(root, state):
    editor.ledger_append(root, {"path": "a"})
    before = read(state.ledger(root))
    for bad in ({"s": {1, 2}}, {"o": object()}, {"f": math.nan}, {"f": -math.inf}, {"k": {1: "x"}}, {"i": 2 ** 70}):
        with pytest.raises((TypeError, ValueError, OverflowError)):
            editor.ledger_append(root, bad)
    assert read(state.ledger(root)) == before
    with pytest.raises(TypeError):
        editor.ledger_append(root, [("path", "a")])


def write_steps(state, root, steps):
    os.makedirs(os.path.dirname(state.ledger(root)), exist_ok=True)
    write(state.ledger(root), json.dumps({"steps": steps}).encode())


@pytest.mark.parametrize("count, marked", [(2, [2, 3, 4]), (5, [1, 2, 3, 4]), (0, [2]), (-3, [2]), (1, [2, 4])])
def test_mark_rolled_back(root, state, count, marked):
    write_steps(state, root, [{"n": 1}, {"n": 2, "rolled_back": True}, {"n": 3}, {"n": 4}])
    editor.ledger_mark_rolled_back(root, count)
    steps = editor.ledger_load(root)
    assert [s["n"] for s in steps if s.get("rolled_back")] == marked
    assert all(list(s)[-1] == "rolled_back" for s in steps if s.get("rolled_back"))
    # rewritten in the ledger layout whether or not a step changed
    assert read(state.ledger(root)) == json.dumps({"steps": steps}, indent=1).encode()


def test_marking_follows_the_hosts_truth_test(root, state):
    values = [False, None, 0, 0.0, "", [], {}, "no", 1, [0]]
    write_steps(state, root, [{"rolled_back": v, "after": i} for i, v in enumerate(values)])
    editor.ledger_mark_rolled_back(root, 100)
    steps = editor.ledger_load(root)
    assert [s["rolled_back"] for s in steps] == [True] * 7 + ["no", 1, [0]]
    assert all(list(s) == ["rolled_back", "after"] for s in steps)


def test_mark_without_a_ledger_writes_an_empty_one(root, state):
    editor.ledger_mark_rolled_back(root, 3)
    assert read(state.ledger(root)) == b'{\n "steps": []\n}'


@pytest.mark.parametrize("content", [
    b"not json", b"\xff\xfe{}", b'{"other": []}', b"[1, 2]", b'{"steps": {"n": 1}}', b'{"steps": "x"}', b"",
    b'{"steps": [NaN]}',
])
def test_unreadable_ledgers_read_as_empty_and_are_replaced(root, state, content):
    os.makedirs(os.path.dirname(state.ledger(root)))
    write(state.ledger(root), content)
    assert editor.ledger_load(root) == []
    assert editor.ledger_append(root, {"path": "a"}) == 1
    assert [s["n"] for s in editor.ledger_load(root)] == [1]


def test_a_folder_at_the_ledger_path_reads_as_empty(root, state):
    os.makedirs(state.ledger(root))
    assert editor.ledger_load(root) == []
    with pytest.raises(IsADirectoryError):
        editor.ledger_append(root, {"path": "a"})


def test_memory_is_looked_up_at_each_call(root, tmp_path, monkeypatch):
    for name in ("one", "two"):
        d = tmp_path / name
        monkeypatch.setattr(editor, "memory", types.SimpleNamespace(
            project_dir=lambda r, d=d: str(d), ensure_orvane_dir=lambda r, d=d: (d.mkdir(exist_ok=True), str(d))[1]))
        assert editor.ledger_append(root, {"who": name}) == 1
    assert json.loads((tmp_path / "two" / editor.LEDGER_NAME).read_text())["steps"][0]["who"] == "two"


def _append_many(root, tag, count):
    for i in range(count):
        editor.ledger_append(root, {"path": tag, "i": i})


def test_two_writers_lose_no_step(root, state):
    # Two sessions of one project append at the same time: every step survives, numbered once.
    children = []
    for tag in ("first", "second"):
        pid = os.fork()
        if pid == 0:
            try:
                _append_many(root, tag, 30)
            finally:
                os._exit(0)
        children.append(pid)
    for pid in children:
        os.waitpid(pid, 0)
    steps = editor.ledger_load(root)
    assert [s["n"] for s in steps] == list(range(1, 61))
    for tag in ("first", "second"):
        assert [s["i"] for s in steps if s["path"] == tag] == list(range(30))


def test_amend_completes_a_step_in_place(root, state):
    editor.ledger_append(root, {"path": "a", "static_diff": None})
    editor.ledger_append(root, {"path": "b"})
    assert editor._ledger_amend(root, 1, {"static_diff": {"note": "x"}}) is True
    assert editor._ledger_amend(root, 7, {"static_diff": {}}) is False
    steps = editor.ledger_load(root)
    assert [list(s) for s in steps] == [["path", "static_diff", "n", "ts"], ["path", "n", "ts"]]
    assert steps[0]["static_diff"] == {"note": "x"}
