import json
import os
import subprocess
import sys

import pytest

import terrain2

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "..", "..", "..", "bin", "terrain2")


def run(*args, cwd=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, LAUNCHER, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          env=env)


def write(root, rel, text=""):
    p = root / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text, encoding="utf-8")
    return p


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    write(root, "app/main.py", "from app.util import helper\n\n\ndef main():\n    return helper()\n")
    write(root, "app/util.py", "def helper():\n    return 1\n")
    write(root, "app/café.py", "def grüße():\n    pass\n")
    write(root, "logo.png", "png")
    write(root, "build/gen.py", "x = 1\n")
    write(root, "dist/out.py", "x = 1\n")
    write(root, "node_modules/dep.js", "var x;\n")
    return root


def expected(target, *extra_skip, **flags):
    skip = set(terrain2.DEFAULT_SKIP_DIRS) | set(extra_skip)
    return terrain2.analyze_directory(target, skip_dirs=skip,
                                      pre_edge_transform=terrain2._Transforms(t=flags.get("t", False),
                                                                             prune_caller=flags.get("prune", False)))


def test_missing_target(tmp_path):
    res = run(tmp_path / "nope")
    assert (res.returncode, res.stdout, res.stderr) == (1, "", f"error: {tmp_path / 'nope'} does not exist\n")
    os.symlink(tmp_path / "gone", tmp_path / "dangling")
    res = run("dangling", cwd=tmp_path)
    assert (res.returncode, res.stdout, res.stderr) == (1, "", "error: dangling does not exist\n")


def test_stdout_is_compact_ascii_json(project):
    res = run(project)
    assert res.returncode == 0 and res.stderr == ""
    want = json.dumps(expected(project), separators=(",", ":"))
    assert res.stdout == want + "\n"
    assert "caf\\u00e9.py" in res.stdout and "gr\\u00fc\\u00dfe" in res.stdout
    assert res.stdout.isascii()
    doc = json.loads(res.stdout)
    assert sorted(r["path"] for r in doc["files"]) == [
        "app/café.py", "app/main.py", "app/util.py", "build/gen.py", "dist/out.py"]
    assert doc["skipped_dirs"] == ["node_modules"]


def test_out_pretty_and_summary(project, tmp_path):
    out = tmp_path / "map.json"
    out.write_text("old content that is longer than nothing" * 1000)
    res = run(project, "--out", out, "--pretty")
    doc = expected(project)
    assert res.returncode == 0 and res.stderr == ""
    assert res.stdout == (f"Wrote structure for {len(doc['files'])} file(s), {len(doc['edges'])} resolved call "
                          f"edge(s) to {out} (1 unindexed)\n")
    text = out.read_bytes().decode("ascii")
    assert text == json.dumps(doc, indent=2)
    assert text.endswith("}") and "\n  \"root\": " in text


def test_summary_names_the_path_as_parsed(project):
    res = run(project, "--out", "./m.json", cwd=project.parent)
    assert res.stdout.endswith(" resolved call edge(s) to m.json (1 unindexed)\n")
    assert (project.parent / "m.json").read_text().startswith('{"schema":3,')


def test_skip_is_repeatable_and_case_blind(project):
    res = run(project, "--skip", "BUILD", "--skip", "dist")
    doc = json.loads(res.stdout)
    assert sorted(r["path"] for r in doc["files"]) == ["app/café.py", "app/main.py", "app/util.py"]
    assert doc["skipped_dirs"] == ["build", "dist", "node_modules"]
    assert doc == json.loads(json.dumps(expected(project, "BUILD", "dist")))
    doc = json.loads(run(project, "--skip", "app").stdout)
    assert "app/main.py" not in {r["path"] for r in doc["files"]}


def test_unindexed_count_is_the_capped_row_list(tmp_path):
    for i in range(500):
        write(tmp_path, f"assets/a{i:03d}.bin", "x")
    res = run(tmp_path, "--out", tmp_path / "m.json")
    assert res.stdout.endswith("(300 unindexed)\n")
    doc = json.loads((tmp_path / "m.json").read_text())
    assert doc["unindexed_total"] == 500 and len(doc["unindexed"]) == 300


def test_argument_errors_and_help(tmp_path):
    res = run(tmp_path, "--bogus")
    assert res.returncode == 2 and res.stdout == "" and "usage: terrain2" in res.stderr
    res = run()
    assert res.returncode == 2 and "the following arguments are required: target" in res.stderr
    res = run("--help")
    assert res.returncode == 0
    assert res.stdout.startswith("usage: terrain2 [-h] [--out OUT] [--skip DIR] [-t] [--prune-caller] [--pretty]")
    assert 'terrain v2 -- a "compiler for LLMs"' in res.stdout
    flat = " ".join(res.stdout.split())
    for text in ("File or directory to analyze", "Write JSON output here (default: stdout)",
                 "Extra directory name to exclude (repeatable), on top of the vendor/build defaults",
                 "Dedupe calls by (caller, callee) before edge resolution", "keep only the first call in each",
                 "Pretty-print with indent=2 for human reading."):
        assert text in flat


def test_write_error_is_one_line(project, tmp_path):
    out = tmp_path / "no" / "such" / "m.json"
    res = run(project, "--out", out)
    assert (res.returncode, res.stdout) == (1, "")
    assert res.stderr == f"error: [Errno 2] No such file or directory: '{out}'\n"


@pytest.mark.parametrize("argv, t, prune", [
    ([], False, False), (["-t"], True, False), (["--prune-caller"], False, True),
    (["-t", "--prune-caller"], True, True)])
def test_main_always_hands_the_transform_to_the_driver(monkeypatch, capsys, tmp_path, argv, t, prune):
    seen = {}

    def fake(target, skip_dirs=None, on_progress=None, pre_edge_transform=None):
        seen.update(target=target, skip=skip_dirs, progress=on_progress, transform=pre_edge_transform)
        return {"schema": 3, "files": [{"path": "é.py"}], "edges": [], "third_party": {}}
    monkeypatch.setattr(terrain2, "analyze_directory", fake)
    monkeypatch.setattr(sys, "argv", ["terrain2", str(tmp_path), "--skip", "Extra", *argv])
    terrain2.main()
    assert capsys.readouterr().out == '{"schema":3,"files":[{"path":"\\u00e9.py"}],"edges":[],"third_party":{}}\n'
    assert str(seen["target"]) == str(tmp_path) and seen["progress"] is None
    assert seen["skip"] == set(terrain2.DEFAULT_SKIP_DIRS) | {"Extra"}
    # The transform is the command line's, bound to the parsed switches.
    calls = [{"caller": c, "callee": e, "line": i} for i, (c, e) in enumerate(
        [("A", "cmp"), ("A", "cmp"), ("A", "x"), ("B", "y"), ("A", "cmp")])]
    records = [{"path": "a.c", "calls": calls}]
    seen["transform"](records)
    kept = [(c["caller"], c["callee"]) for c in records[0]["calls"]]
    want = [("A", "cmp"), ("A", "cmp"), ("A", "x"), ("B", "y"), ("A", "cmp")]
    if t:
        want = [("A", "cmp"), ("A", "x"), ("B", "y")]
    if prune:
        want = [p for i, p in enumerate(want) if i == 0 or want[i - 1][0] != p[0]]
    assert kept == want
    if not (t or prune):
        assert records[0]["calls"] is calls


def test_compaction_switches_end_to_end(tmp_path):
    write(tmp_path, "s.py", "def cmp(a, b):\n    return a < b\n\n\ndef sort(xs):\n    cmp(1, 2)\n    cmp(3, 4)\n"
                            "    cmp(5, 6)\n    other()\n    cmp(7, 8)\n    cmp(9, 0)\n\n\ndef other():\n    pass\n")

    def sites(*switches):
        doc = json.loads(run(tmp_path, *switches).stdout)
        return {(e["caller"].split("::")[1], e["callee"].split("::")[1]): [s["line"] for s in e["sites"]]
                for e in doc["edges"]}
    assert sites() == {("sort#Function", "cmp#Function"): [6, 7, 8, 10, 11],
                       ("sort#Function", "other#Function"): [9]}
    assert sites("-t") == {("sort#Function", "cmp#Function"): [6], ("sort#Function", "other#Function"): [9]}
    assert sites("--prune-caller") == {("sort#Function", "cmp#Function"): [6]}
    assert sites("-t", "--prune-caller") == {("sort#Function", "cmp#Function"): [6]}


def test_a_host_document_json_cannot_hold_writes_nothing_to_stdout(monkeypatch, capsys, tmp_path):
    files = [{"path": f"m{i}.py"} for i in range(300)] + [{"path": "late.py", "tags": {"a", "b"}}]
    monkeypatch.setattr(terrain2, "analyze_directory", lambda *a, **k: {"schema": 3, "files": files})
    monkeypatch.setattr(sys, "argv", ["terrain2", str(tmp_path)])
    with pytest.raises(SystemExit) as exit_:
        terrain2.main()
    out, err = capsys.readouterr()
    assert (exit_.value.code, out) == (1, "")
    assert err.startswith("error: ") and "set" in err
