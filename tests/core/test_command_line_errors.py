"""The command lines answer bad input with one line "error: ..." and exit
status 1 (argparse's usage errors keep their status 2)."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

import pinmark
import refiner
import terrain2
from unprivileged import unprivileged_user

BIN = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "bin")


def run(cwd, tool, *args, **kw):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, os.path.join(BIN, tool), *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=60, **kw)


def make(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.py").write_text("def f():\n    pass\n")
    (tmp_path / "page.html").write_text('<p id="x">t</p>')
    (tmp_path / "map.json").write_text(json.dumps({"files": []}))
    (tmp_path / "bad.json").write_text('{"files": ')
    (tmp_path / "list.json").write_text("[1]")
    (tmp_path / "dir.json").mkdir()
    (tmp_path / "noperm.json").write_text("{}")
    os.chmod(tmp_path / "noperm.json", 0)


NO_FILE = "[Errno 2] No such file or directory"
CASES = [
    ("terrain2", ["missing"], "missing does not exist"),
    ("terrain2", ["src", "--out", "no/dir/m.json"], f"{NO_FILE}: 'no/dir/m.json'"),
    ("terrain2", ["src", "--out", "dir.json"], "[Errno 21] Is a directory: 'dir.json'"),
    ("refiner", ["missing.json"], f"{NO_FILE}: 'missing.json'"),
    ("refiner", ["dir.json"], "[Errno 21] Is a directory: 'dir.json'"),
    ("refiner", ["noperm.json"], "[Errno 13] Permission denied: 'noperm.json'"),
    ("refiner", ["bad.json"], "invalid JSON"),
    ("refiner", ["list.json"], "TypeError: the map document must be a JSON object"),
    ("refiner", ["map.json", "--out", "no/dir/o.json"], f"{NO_FILE}: 'no/dir/o.json'"),
    ("pinmark", ["missing"], f"{NO_FILE}: 'missing'"),
    ("pinmark", ["page.html", "--out", "no/dir/o.json"], f"{NO_FILE}: 'no/dir/o.json'"),
    ("pinmark", ["src", "--out", "dir.json"], "[Errno 21] Is a directory: 'dir.json'"),
]


@pytest.mark.parametrize("tool, args, message", CASES, ids=lambda v: v if isinstance(v, str) else None)
def test_bad_input_is_one_error_line(open_dir, tool, args, message):
    # As an unprivileged user, where the file mode binds.
    tmp_path = pathlib.Path(open_dir)
    make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    r = run(tmp_path, tool, *args, **unprivileged_user())
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith("error: ") and r.stderr.endswith("\n") and r.stderr.count("\n") == 1, r.stderr
    assert message in r.stderr
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.parametrize("tool", ["terrain2", "refiner", "pinmark"])
def test_usage_errors_keep_status_2(tmp_path, tool):
    r = run(tmp_path, tool, "--bogus-switch")
    assert r.returncode == 2 and r.stderr.startswith("usage: ") and "Traceback" not in r.stderr


@pytest.mark.parametrize("module, entry, argv", [
    (terrain2, "main", ["terrain2", "src", "--out", "no/dir/m.json"]),
    (refiner, "_main", ["refiner", "missing.json"]),
    (pinmark, "_main", ["pinmark", "missing"]),
])
def test_the_module_functions_exit_1_in_process(tmp_path, monkeypatch, capsys, module, entry, argv):
    make(tmp_path)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "argv", argv)
    with pytest.raises(SystemExit) as exc:
        getattr(module, entry)()
    assert exc.value.code == 1
    out = capsys.readouterr()
    assert out.out == "" and out.err.startswith("error: [Errno 2] No such file or directory: ")
    assert out.err.count("\n") == 1
