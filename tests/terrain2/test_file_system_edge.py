"""What the map keeps of the file system's odd corners: names that are not
UTF-8, links out of the root, FIFOs and other special files."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

import terrain2
from unprivileged import unprivileged_user

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "..", "..", "bin", "terrain2")


def env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))


def in_child(code, *args, timeout=30):
    """Runs `code` (with sys, json and terrain2 imported) in a fresh interpreter
    under a timeout, so a read that blocks fails the test instead of hanging it."""
    out = subprocess.run([sys.executable, "-c", "import sys, json\nimport terrain2\n" + code, *map(str, args)],
                         capture_output=True, text=True, env=env(), timeout=timeout)
    assert out.returncode == 0, out.stderr
    return out.stdout


def write_bytes_name(root, name, text):
    with open(os.fsencode(str(root)) + b"/" + name, "w", encoding="utf-8") as f:
        f.write(text)
    return os.fsdecode(name)


@pytest.fixture
def odd_names(tmp_path):
    """Two files whose names differ only in bytes that are not UTF-8."""
    root = tmp_path / "proj"
    root.mkdir()
    a = write_bytes_name(root, b"a\xff.py", "def f():\n    g()\n")
    b = write_bytes_name(root, b"a\xfe.py", "def g():\n    pass\n")
    return root, a, b


def test_names_that_are_not_utf8_keep_the_hosts_escaped_form(odd_names):
    root, a, b = odd_names
    doc = terrain2.analyze_directory(root)
    assert sorted(r["path"] for r in doc["files"]) == sorted(os.listdir(root)) == sorted([a, b])
    ids = [item["qualified_name"] for r in doc["files"] for item in r["structure"]]
    assert len(ids) == 2
    # The call runs from the one file to the other, not from a file to itself.
    [edge] = doc["edges"]
    assert edge["caller"].startswith(a + "::") and edge["callee"].startswith(b + "::")
    assert all(os.path.exists(os.path.join(root, r["path"])) for r in doc["files"])


def test_the_incremental_step_takes_such_names_as_the_batch_does(odd_names):
    root = str(odd_names[0])
    ordered = list(terrain2.iter_files(root))
    pristine = {p: terrain2.classify_and_analyze(p, root)[1] for p in ordered}
    doc = terrain2.incremental_apply(terrain2.incremental_state(), ordered, pristine, set(ordered), set(), root)
    batch = terrain2.analyze_directory(root)
    for key in ("files", "edges", "references", "defs", "flow"):
        assert doc[key] == batch[key], key


def test_the_command_line_writes_such_names_as_the_hosts_json_does(tmp_path, odd_names):
    root = odd_names[0]
    out = tmp_path / "m.json"
    res = subprocess.run([sys.executable, LAUNCHER, str(root), "--out", str(out)], capture_output=True,
                         text=True, env=env())
    assert res.returncode == 0 and res.stderr == ""
    text = out.read_text(encoding="ascii")
    assert "a\\udcff.py" in text and "a\\udcfe.py" in text and "\\ufffd" not in text
    want = terrain2.analyze_directory(root, pre_edge_transform=terrain2._Transforms())
    assert text == json.dumps(want, separators=(",", ":"))


@pytest.fixture
def linked(tmp_path):
    root, outside = tmp_path / "root", tmp_path / "outside"
    (root / "sub").mkdir(parents=True)
    outside.mkdir()
    (outside / "secret.py").write_text("def secret():\n    pass\n")
    (outside / "notes.txt").write_text("x")
    (root / "real.py").write_text("def real():\n    pass\n")
    os.symlink(outside / "secret.py", root / "sub" / "leak.py")
    os.symlink(outside / "notes.txt", root / "notes.txt")
    os.symlink(root / "real.py", root / "sub" / "alias.py")
    os.symlink(root / "gone.py", root / "dangling.py")
    return root


def test_a_link_out_of_the_root_is_an_unindexed_row(linked):
    doc = terrain2.analyze_directory(linked)
    assert sorted(r["path"] for r in doc["files"]) == ["real.py", "sub/alias.py"]
    rows = sorted(doc["unindexed"], key=lambda r: r["path"])
    assert rows == [{"path": "notes.txt", "reason": "outside_root"}, {"path": "sub/leak.py", "reason": "outside_root"}]
    assert doc["other_files"] == ["notes.txt", "sub/leak.py"]
    assert "secret" not in json.dumps(doc)
    # The walk itself still yields only what it reads.
    assert sorted(os.path.relpath(p, linked) for p in terrain2.iter_files(str(linked))) == ["real.py", "sub/alias.py"]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_a_fifo_is_refused_unopened(tmp_path):
    fifo = tmp_path / "pipe.py"
    os.mkfifo(fifo)
    (tmp_path / "a.py").write_text("x = 1\n")
    os.symlink(fifo, tmp_path / "to_pipe.py")
    os.mkfifo(tmp_path / "plain_pipe")
    got = json.loads(in_child(
        "d = terrain2.analyze_directory(sys.argv[1])\n"
        "c = terrain2.classify_and_analyze(sys.argv[1] + '/pipe.py', sys.argv[1])\n"
        "try:\n    terrain2.analyze_file(sys.argv[1] + '/pipe.py')\n    e = None\n"
        "except OSError as x:\n    e = x.errno\n"
        "print(json.dumps([[r['path'] for r in d['files']], d['unindexed'], c, e]))", tmp_path))
    paths, rows, classified, errno = got
    assert paths == ["a.py"]
    assert sorted(rows, key=lambda r: r["path"]) == [
        {"path": "pipe.py", "reason": "special_file"}, {"path": "plain_pipe", "reason": "special_file"},
        {"path": "to_pipe.py", "reason": "special_file"}]
    assert classified == ["special_file", None]
    assert errno is not None
    # A FIFO named as the target is a row too, not a hang.
    doc = json.loads(in_child("print(json.dumps(terrain2.analyze_directory(sys.argv[1])))", fifo))
    assert doc["files"] == [] and doc["unindexed"] == [{"path": "pipe.py", "reason": "special_file"}]


def test_out_replaces_the_file_whole_through_a_rename(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.py").write_text("x = 1\n")
    out = tmp_path / "m.json"
    out.write_text("old")
    before = os.stat(out).st_ino
    res = subprocess.run([sys.executable, LAUNCHER, str(tmp_path / "src"), "--out", str(out)], capture_output=True,
                         text=True, env=env())
    assert res.returncode == 0, res.stderr
    assert os.stat(out).st_ino != before and json.loads(out.read_text())["schema"] == 3
    assert sorted(os.listdir(tmp_path)) == ["m.json", "src"]


def test_a_failed_write_keeps_the_old_file(open_dir):
    tmp_path = pathlib.Path(open_dir)
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.py").write_text("x = 1\n")
    ro = tmp_path / "ro"
    ro.mkdir()
    (ro / "m.json").write_text("old")
    ro.chmod(0o555)
    try:
        res = subprocess.run([sys.executable, LAUNCHER, str(tmp_path / "src"), "--out", str(ro / "m.json")],
                             capture_output=True, text=True, env=env(), cwd="/", **unprivileged_user())
        assert res.returncode == 1 and res.stderr.startswith("error: ")
        assert (ro / "m.json").read_text() == "old" and os.listdir(ro) == ["m.json"]
    finally:
        ro.chmod(0o700)
