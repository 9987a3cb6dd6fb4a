import os
import stat
import subprocess

import pytest

import editor
from unprivileged import as_unprivileged


@pytest.fixture
def checks(monkeypatch):
    """Replaces the module's syntax_check; records each call with the file's text at that moment."""
    calls = []

    def fake(abs_path, before_text=None, *more):
        with open(abs_path, encoding="utf-8", newline="") as f:
            calls.append((abs_path, before_text, more, f.read()))
        return "ok"

    monkeypatch.setattr(editor, "syntax_check", fake, raising=False)
    return calls


@pytest.fixture
def root(tmp_path, checks):
    r = tmp_path / "proj"
    r.mkdir()
    return str(r)


def edit(root, before, *args, **kw):
    path = os.path.join(root, "f.txt")
    with open(path, "wb") as f:
        f.write(before)
    out = editor.apply_block(root, path, *args, **kw)
    with open(path, "rb") as f:
        return out, f.read()


def ok(replaced, at):
    return {"replaced": replaced, "at": at, "syntax": "ok"}


ABC = b"a\nb\nc\n"
SIX = b"l1\nl2\nl3\nl4\nl5\nl6\nl7\n"

# (file bytes, (start_line, end_line, content), keywords, result, file bytes after)
EDITS = [
    # an empty file has no lines
    (b"", (1, None, "x"), {}, "start_line 1 is out of range (file has 0 lines)", b""),
    (b"", (1, None, "x"), {"mode": "insert_after"}, "start_line 1 is out of range (file has 0 lines)", b""),
    (b"", (1, None, "x\ny"), {"mode": "insert_before"}, ok([], 1), b"x\ny\n"),
    # three lines: appending, and the range errors
    (ABC, (4, None, "d"), {"mode": "insert_before"}, ok([], 4), b"a\nb\nc\nd\n"),
    (ABC, (4, None, "d"), {"mode": "insert_after"}, "start_line 4 is out of range (file has 3 lines)", ABC),
    (ABC, (0, None, "d"), {"mode": "insert_before"}, "start_line 0 is out of range (file has 3 lines)", ABC),
    (ABC, (2, 4, "x"), {}, "end_line 4 is out of range (start 2, file has 3 lines)", ABC),
    (ABC, (3, 2, "x"), {}, "end_line 2 is out of range (start 3, file has 3 lines)", ABC),
    # insert modes never test end_line
    (ABC, (1, 99, "x"), {"mode": "insert_after"}, ok([], 1), b"a\nx\nb\nc\n"),
    (ABC, (2, None, "x"), {}, ok(["b"], 2), b"a\nx\nc\n"),
    (ABC, (1, 3, "x\n"), {}, ok(["a", "b", "c"], 1), b"x\n"),
    # a LF b without a final LF
    (b"a\nb", (2, None, "c"), {"mode": "insert_after"}, ok([], 2), b"a\nb\nc\n"),
    (b"a\nb", (3, None, "c"), {"mode": "insert_before"}, ok([], 3), b"a\nb\nc\n"),
    (b"a\nb", (2, None, "x"), {}, ok(["b"], 2), b"a\nx\n"),
    (b"a\nb", (2, None, ""), {"mode": "insert_after"}, ok([], 2), b"a\nb"),
    # two-line and empty contents
    (ABC, (2, None, "x\ny"), {}, ok(["b"], 2), b"a\nx\ny\nc\n"),
    (ABC, (2, None, "x\ny\n"), {}, ok(["b"], 2), b"a\nx\ny\nc\n"),
    (ABC, (2, 3, ""), {}, ok(["b", "c"], 2), b"a\n"),
    (b"a\r\nb\r\n", (1, None, ""), {"mode": "insert_before"}, ok([], 1), b"a\nb\n"),
    # CR LF and lone CR in, LF out, even for a one-line change; CR of the block kept
    (b"a\r\nb\r\nc\rd", (1, None, "x"), {}, ok(["a"], 1), b"x\nb\nc\nd"),
    (ABC, (1, None, "x\r\ny\r"), {}, ok(["a"], 1), b"x\r\ny\r\nb\nc\n"),
    # the other line boundaries split lines too; replaced keeps all but LF
    (b"a\x0cb\nc\n", (1, None, "x"), {}, ok(["a\x0c"], 1), b"x\nb\nc\n"),
    ("a\u2028b\x85c\x0bd\n".encode(), (2, 3, "x"), {}, ok(["b\x85", "c\x0b"], 2), "a\u2028x\nd\n".encode()),
    (b"a\x1cb\x1dc\x1e", (3, None, "x"), {"mode": "insert_after"}, ok([], 3), b"a\x1cb\x1dc\x1e\nx\n"),
    # anchors
    (SIX, (None, None, "X"), {"anchor": "l4\nl5\nl6"}, ok(["l4", "l5", "l6"], 4), b"l1\nl2\nl3\nX\nl7\n"),
    (SIX, (None, None, "X"), {"mode": "insert_after", "anchor": "l4\nl5\nl6"}, ok([], 6),
     b"l1\nl2\nl3\nl4\nl5\nl6\nX\nl7\n"),
    (SIX, (None, None, "X"), {"mode": "insert_before", "anchor": "4\nl5"}, ok([], 4),
     b"l1\nl2\nl3\nX\nl4\nl5\nl6\nl7\n"),
    (b"l1\nl2\nl3\n", (None, None, "X"), {"anchor": "l2\n"}, ok(["l2", "l3"], 2), b"l1\nX\n"),
    (b"aaa\n", (None, None, "X"), {"anchor": "aa"}, ok(["aaa"], 1), b"X\n"),
    (b"ab\nab\n", (None, None, "X"), {"anchor": "ab"},
     "anchor occurs 2 times -- include more surrounding text so it matches exactly once", b"ab\nab\n"),
    (b"a\r\nb\r\n", (None, None, "X"), {"anchor": "a\r\nb"},
     "anchor not found in the file's current text -- re-read the region (it may have changed) or address by "
     "line number", b"a\r\nb\r\n"),
    (SIX, (1, 1, "X"), {"anchor": "l7"}, ok(["l7"], 7), b"l1\nl2\nl3\nl4\nl5\nl6\nX\n"),
    (SIX, (2, None, "X"), {"mode": "insert_after", "anchor": "l5"}, ok([], 5),
     b"l1\nl2\nl3\nl4\nl5\nX\nl6\nl7\n"),
    (ABC, (None, None, "X"), {"anchor": ""}, "give either start_line or anchor", ABC),
    (ABC, (None, None, "X"), {}, "give either start_line or anchor", ABC),
    # the mode
    (ABC, (1, None, "X"), {"mode": "Replace"}, "unknown mode 'Replace' (replace | insert_before | insert_after)", ABC),
]


@pytest.mark.parametrize("before, args, kw, want, after", EDITS)
def test_apply_block_table(root, same, before, args, kw, want, after):
    out, got = edit(root, before, *args, **kw)
    same(out, {"error": want} if isinstance(want, str) else want)
    assert got == after


def test_verdict_comes_from_syntax_check_after_the_write(root, checks):
    out, _ = edit(root, b"a\r\nb\n", 1, None, "x")
    assert out["syntax"] == "ok"
    path = os.path.join(root, "f.txt")
    # the pre-edit text as read (LF), the check seeing the written file
    assert checks == [(path, "a\nb\n", (), "x\nb\n")]
    checks.clear()
    out = editor.create_file(root, os.path.join(root, "n.py"), "y = 1\r\n")
    assert checks == [(os.path.join(root, "n.py"), None, (), "y = 1\r\n")]


def test_verdict_none_and_failures_of_the_check(root, monkeypatch):
    monkeypatch.setattr(editor, "syntax_check", lambda p, b=None: None, raising=False)
    out, _ = edit(root, ABC, 1, None, "x")
    assert out == {"replaced": ["a"], "at": 1, "syntax": None}

    def broken(p, b=None):
        raise RuntimeError("check failed")

    monkeypatch.setattr(editor, "syntax_check", broken, raising=False)
    with pytest.raises(RuntimeError, match="check failed"):
        edit(root, ABC, 1, None, "y")


@pytest.mark.parametrize("path", ["../outside.txt", "sub/../../outside.txt"])
def test_paths_outside_the_root_are_refused(root, path):
    target = os.path.join(root, path)
    open(os.path.join(os.path.dirname(root), "outside.txt"), "w").write("keep\n")
    assert editor.apply_block(root, target, 1, None, "x") == {"error": "path escapes the project root"}
    assert editor.create_file(root, os.path.join(root, "../new.txt"), "x") == {"error": "path escapes the project root"}
    assert editor.delete_file(root, target) == {"error": "path escapes the project root"}
    assert open(os.path.join(os.path.dirname(root), "outside.txt")).read() == "keep\n"
    assert not os.path.exists(os.path.join(os.path.dirname(root), "new.txt"))


def test_a_link_leading_outside_is_refused(root, tmp_path):
    outside = tmp_path / "secret.txt"
    outside.write_text("keep\n")
    link = os.path.join(root, "link.txt")
    os.symlink(outside, link)
    assert editor.apply_block(root, link, 1, None, "x") == {"error": "path escapes the project root"}
    assert outside.read_text() == "keep\n"


def test_existence_comes_before_the_mode(root):
    missing = os.path.join(root, "nope.py")
    want = {"error": missing + " does not exist (create_file makes new files)"}
    assert editor.apply_block(root, missing, 1, None, "x", "bogus") == want
    # a broken link is nothing
    os.symlink(os.path.join(root, "gone"), missing)
    assert editor.apply_block(root, missing, 1, None, "x") == want


def test_read_failures_raise_and_write_nothing(root):
    bad = os.path.join(root, "bad.txt")
    with open(bad, "wb") as f:
        f.write(b"a\n\xff\n")
    with pytest.raises(UnicodeDecodeError):
        editor.apply_block(root, bad, 1, None, "x")
    assert open(bad, "rb").read() == b"a\n\xff\n"
    folder = os.path.join(root, "dir")
    os.mkdir(folder)
    with pytest.raises(IsADirectoryError):
        editor.apply_block(root, folder, 1, None, "x")


def test_edit_keeps_mode_and_writes_through_a_link(root):
    target = os.path.join(root, "real.sh")
    with open(target, "w") as f:
        f.write("a\nb\n")
    os.chmod(target, 0o750)
    link = os.path.join(root, "link.sh")
    os.symlink("real.sh", link)
    out = editor.apply_block(root, link, 2, None, "c")
    assert out["replaced"] == ["b"]
    assert os.path.islink(link) and os.readlink(link) == "real.sh"
    assert open(target).read() == "a\nc\n"
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o750
    assert sorted(os.listdir(root)) == ["link.sh", "real.sh"]


def _edit_as_user(root, path):
    try:
        editor.apply_block(root, path, 1, None, "x")
    except PermissionError as e:
        return e.filename
    return None


def test_a_read_only_file_is_not_replaced(open_dir):  # noqa: F811
    path = os.path.join(open_dir, "ro.txt")
    with open(path, "w") as f:
        f.write("a\n")
    os.chmod(path, 0o444)
    assert as_unprivileged(_edit_as_user, open_dir, path) == path
    assert open(path).read() == "a\n"


def test_create_file_makes_folders_and_refuses_a_second_time(root, same):
    path = os.path.join(root, "a", "b", "c.py")
    same(editor.create_file(root, path, "x = 1\r\nno final LF"), {"created": path, "syntax": "ok"})
    assert open(path, "rb").read() == b"x = 1\r\nno final LF"
    assert os.path.isdir(os.path.join(root, "a", "b"))
    assert editor.create_file(root, path, "other") == {"error": path + " already exists -- use edit_lines to change it"}
    assert open(path, "rb").read() == b"x = 1\r\nno final LF"
    folder = os.path.join(root, "a")
    assert editor.create_file(root, folder, "x") == {"error": folder + " already exists -- use edit_lines to change it"}


def test_create_file_mode_follows_the_umask(root):
    old = os.umask(0o027)
    try:
        path = os.path.join(root, "new", "f.txt")
        editor.create_file(root, path, "")
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    assert stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o750
    assert open(path, "rb").read() == b""


def test_create_file_under_a_file_raises(root):
    blocker = os.path.join(root, "plain")
    open(blocker, "w").close()
    # as a plain makedirs of the parent reports it
    with pytest.raises(FileExistsError) as e:
        editor.create_file(root, os.path.join(blocker, "f.py"), "x")
    assert e.value.filename == blocker
    with pytest.raises(NotADirectoryError):
        editor.create_file(root, os.path.join(blocker, "x", "f.py"), "x")


def test_delete_file_and_directory(root, same):
    path = os.path.join(root, "f.txt")
    open(path, "w").close()
    same(editor.delete_file(root, path), {"deleted": path, "was": "file"})
    assert not os.path.exists(path)
    tree = os.path.join(root, "d")
    os.makedirs(os.path.join(tree, "e", "f"))
    open(os.path.join(tree, "e", "f", "x"), "w").close()
    os.symlink(os.path.dirname(root), os.path.join(tree, "up"))  # removed as a link, never followed
    same(editor.delete_file(root, tree + "/"), {"deleted": tree + "/", "was": "directory"})
    assert os.listdir(root) == []
    assert os.path.isdir(os.path.dirname(root))
    assert editor.delete_file(root, path) == {"error": path + " does not exist"}


def test_delete_file_links(root, tmp_path):
    folder = os.path.join(root, "d")
    os.mkdir(folder)
    open(os.path.join(folder, "keep"), "w").close()
    dlink = os.path.join(root, "dlink")
    os.symlink("d", dlink)
    out = editor.delete_file(root, dlink)
    assert out == {"error": f"could not delete {dlink}: [Errno 40] Too many levels of symbolic links: {dlink!r}"}
    assert os.path.islink(dlink) and os.listdir(folder) == ["keep"]
    flink = os.path.join(root, "flink")
    os.symlink("d/keep", flink)
    assert editor.delete_file(root, flink) == {"deleted": flink, "was": "file"}
    assert not os.path.lexists(flink) and os.path.exists(os.path.join(folder, "keep"))


@pytest.mark.parametrize("tail", ["", "/", "/.", "/sub/..", "/./"])
def test_delete_file_refuses_the_root(root, tail):
    os.mkdir(os.path.join(root, "sub"))
    open(os.path.join(root, "f"), "w").close()
    path = root + tail
    assert editor.delete_file(root, path) == {
        "error": path + " is the project root -- delete_file removes only what lies below it"}
    assert sorted(os.listdir(root)) == ["f", "sub"]


def test_delete_file_failure_renders_the_os_error(open_dir):
    root = open_dir
    tree = os.path.join(root, "d")
    os.makedirs(os.path.join(tree, "locked"))
    open(os.path.join(tree, "locked", "x"), "w").close()
    os.chmod(tree, 0o777)
    os.chmod(os.path.join(tree, "locked"), 0o555)
    try:
        out = as_unprivileged(editor.delete_file, root, tree)
    finally:
        os.chmod(os.path.join(tree, "locked"), 0o755)
    x = os.path.join(tree, "locked", "x")
    assert out == {"error": f"could not delete {tree}: [Errno 13] Permission denied: {x!r}"}
    assert os.path.exists(x)


@pytest.mark.parametrize("bad", [None, 3])
def test_argument_types(root, bad):
    with pytest.raises(TypeError):
        editor.apply_block(root, bad, 1, None, "x")
    with pytest.raises(TypeError):
        editor.apply_block(root, os.path.join(root, "f"), 1, None, bad)


def git(cwd, *args):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@t", GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
    return subprocess.run(["git", *args], cwd=cwd, env=env, check=True, capture_output=True, text=True).stdout


@pytest.fixture
def repo(root):
    """A repository with one commit, a nested repository in sub/ and ordinary entries beside them."""
    git(root, "init", "-q")
    with open(os.path.join(root, "a.py"), "w") as f:
        f.write("x = 1\n")
    os.makedirs(os.path.join(root, "plain", "inner"))
    open(os.path.join(root, "plain", "inner", "f.txt"), "w").close()
    git(root, "add", "a.py")
    git(root, "commit", "-q", "-m", "one")
    os.mkdir(os.path.join(root, "sub"))
    git(os.path.join(root, "sub"), "init", "-q")
    # a submodule's or worktree's .git is a file
    os.makedirs(os.path.join(root, "mod", "deep"))
    with open(os.path.join(root, "mod", "deep", ".git"), "w") as f:
        f.write("gitdir: ../../.git/modules/deep\n")
    return root


GIT_REFUSED = [".git", ".git/config", ".git/objects", "sub/.git", "sub", "plain/../.git/HEAD", "mod/deep/.git",
               "mod"]


@pytest.mark.parametrize("rel", GIT_REFUSED)
def test_delete_file_never_removes_history(repo, rel):
    path = os.path.join(repo, rel)
    assert editor.delete_file(repo, path) == {
        "error": path + " is or holds a repository's .git -- delete_file does not remove version-control history"}
    assert os.path.isfile(os.path.join(repo, ".git", "config"))
    assert os.path.isdir(os.path.join(repo, "sub", ".git"))
    assert "one" in git(repo, "log", "--oneline")


def test_delete_file_of_the_repository_root_is_refused(repo):
    path = os.path.join(repo, ".")
    assert editor.delete_file(repo, path) == {
        "error": path + " is the project root -- delete_file removes only what lies below it"}
    assert "one" in git(repo, "log", "--oneline")


def test_delete_file_beside_history(repo):
    # through a linked folder the entry is still inside .git
    os.symlink(".git", os.path.join(repo, "hist"))
    hist_config = os.path.join(repo, "hist", "config")
    assert "does not remove version-control history" in editor.delete_file(repo, hist_config)["error"]
    link = os.path.join(repo, "cfg")
    os.symlink(".git/config", link)
    assert editor.delete_file(repo, link) == {"deleted": link, "was": "file"}
    assert not os.path.lexists(link)
    assert editor.delete_file(repo, os.path.join(repo, "a.py")) == {"deleted": os.path.join(repo, "a.py"), "was": "file"}
    plain = os.path.join(repo, "plain")
    assert editor.delete_file(repo, plain) == {"deleted": plain, "was": "directory"}
    assert sorted(os.listdir(repo)) == [".git", "hist", "mod", "sub"]
    assert os.path.isfile(os.path.join(repo, ".git", "config"))
    assert "one" in git(repo, "log", "--oneline")


# ---- with the module's own syntax_check


@pytest.fixture
def real_root(tmp_path):
    r = tmp_path / "real"
    r.mkdir()
    return str(r)


def test_real_verdicts_of_edits_and_creations(real_root):
    path = os.path.join(real_root, "m.py")
    assert editor.create_file(real_root, path, "def f():\n    return 1\n") == {"created": path, "syntax": "ok"}
    assert editor.apply_block(real_root, path, 2, None, "    return 2") == {
        "replaced": ["    return 1"], "at": 2, "syntax": "ok"}
    out = editor.apply_block(real_root, path, 1, None, "def f(:")
    assert out["replaced"] == ["def f():"]
    assert out["syntax"].startswith("SyntaxError: ") and out["syntax"].endswith("(line 1)")
    assert open(path).read() == "def f(:\n    return 2\n"
    c = os.path.join(real_root, "x.c")
    assert editor.create_file(real_root, c, "int main(void) { return 0; }\n")["syntax"] == "ok"
