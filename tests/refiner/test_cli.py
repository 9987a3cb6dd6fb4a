import json
import os
import pathlib
import subprocess
import sys

import pytest

import refiner
from unprivileged import unprivileged_user

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHER = os.path.join(CHECKOUT, "bin", "refiner")
ENV = dict(os.environ, ORVANE_PYTHON_DIR=os.path.dirname(os.path.abspath(refiner.__file__)),
           PYTHONDONTWRITEBYTECODE="1")


def run(cwd, *args, **kw):
    return subprocess.run([sys.executable, LAUNCHER, *args], cwd=cwd, env=ENV, capture_output=True, text=True, **kw)


@pytest.fixture
def map_file(tmp_path, map_doc):
    path = tmp_path / "map.json"
    path.write_text(json.dumps(map_doc), encoding="utf-8")
    return path


def expected_text(path, **opts):
    with open(path, encoding="utf-8") as f:
        return json.dumps(refiner.parse(json.load(f)), ensure_ascii=False, **opts)


def test_output_is_the_in_process_parse_written_byte_for_byte(tmp_path, map_file):
    want = expected_text(map_file)
    r = run(tmp_path, "map.json")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "Wrote 10 symbols, 1 edges, 0 candidate edge(s) to map.parsed.json\n"
    data = (tmp_path / "map.parsed.json").read_bytes()
    assert data == want.encode("utf-8")
    assert b"\n" not in data and not data.startswith(b"\xef\xbb\xbf")
    assert "“load, emit, report”" in data.decode("utf-8") and "\\u" not in data.decode("utf-8")


def test_pretty_output_is_indented_by_two_byte_for_byte(tmp_path, map_file):
    r = run(tmp_path, "--pretty", "map.json", "--out", "pretty.json")
    assert r.returncode == 0, r.stderr
    data = (tmp_path / "pretty.json").read_bytes()
    assert data == expected_text(map_file, indent=2).encode("utf-8")
    assert not data.endswith(b"\n") and "—" in data.decode("utf-8")


def test_control_characters_and_quotes_are_escaped_the_host_way(tmp_path):
    doc = {"files": [{"path": "a.py", "docstring": "tab\there \"q\" back\\ \x01 \x7f é \u2028"}]}
    (tmp_path / "m.json").write_text(json.dumps(doc), encoding="utf-8")
    assert run(tmp_path, "m.json").returncode == 0
    assert (tmp_path / "m.parsed.json").read_text(encoding="utf-8") == \
        json.dumps(refiner.parse(doc), ensure_ascii=False)


@pytest.mark.parametrize("name, out", [
    ("a/map.json", "a/map.parsed.json"),
    ("a.b.json", "a.b.parsed.json"),
    ("mapfile", "mapfile.parsed.json"),
    (".hidden", ".hidden.parsed.json"),
    ("name.", "name.parsed.json"),
    ("d.x/raw", "d.x/raw.parsed.json"),
])
def test_default_output_name(tmp_path, name, out):
    src = tmp_path / name
    src.parent.mkdir(parents=True, exist_ok=True)
    src.write_text("{}", encoding="utf-8")
    r = run(tmp_path, name)
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"Wrote 0 symbols, 0 edges, 0 candidate edge(s) to {out}\n"
    assert (tmp_path / out).read_text(encoding="utf-8").startswith('{"schema": null, "root": null, ')


def test_an_empty_out_means_the_default(tmp_path, map_file):
    r = run(tmp_path, "map.json", "--out", "")
    assert r.returncode == 0 and r.stdout.endswith(" to map.parsed.json\n")
    assert (tmp_path / "map.parsed.json").exists()


@pytest.mark.parametrize("given, shown", [
    ("./out.json", "out.json"),
    ("sub//./deep/out.json", "sub/deep/out.json"),
    ("sub/../out.json", "sub/../out.json"),
])
def test_the_summary_prints_the_output_path_normalized(tmp_path, map_file, given, shown):
    (tmp_path / "sub" / "deep").mkdir(parents=True)
    r = run(tmp_path, "map.json", "--out", given)
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"Wrote 10 symbols, 1 edges, 0 candidate edge(s) to {shown}\n"
    assert (tmp_path / given).exists()


def test_the_default_output_of_an_absolute_input_lies_beside_it(tmp_path, map_file):
    r = run(tmp_path, str(map_file))
    assert r.returncode == 0
    assert r.stdout.endswith(f" to {tmp_path}/map.parsed.json\n")


def test_out_naming_the_input_replaces_it_after_reading(tmp_path, map_file):
    want = expected_text(map_file)
    assert run(tmp_path, "map.json", "--out", "map.json").returncode == 0
    assert map_file.read_text(encoding="utf-8") == want


def test_an_existing_output_is_replaced_whole(tmp_path, map_file):
    (tmp_path / "map.parsed.json").write_text("x" * 100_000)
    assert run(tmp_path, "map.json").returncode == 0
    assert (tmp_path / "map.parsed.json").read_text(encoding="utf-8") == expected_text(map_file)


def test_help(tmp_path):
    r = run(tmp_path, "--help")
    assert r.returncode == 0 and r.stderr == ""
    for text in ("Parse a terrain2 raw IR into the enriched map.", "path to terrain2's raw IR json",
                 "output path (default: <raw>.parsed.json)", "indent the output", "--out", "--pretty", "raw"):
        assert text in r.stdout
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("args", [[], ["map.json", "--bogus"], ["map.json", "--out"]])
def test_argument_errors(tmp_path, map_file, args):
    r = run(tmp_path, *args)
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr.startswith("usage:")
    assert sorted(os.listdir(tmp_path)) == ["map.json"]


def failing_inputs():
    return {
        "missing": None,
        "directory": "dir",
        "bad_utf8": b'{"root": "\xff"}',
        "bad_json": b'{"root": ',
        "bom": b'\xef\xbb\xbf{}',
        "not_an_object": b"[1, 2]",
        "no_path": json.dumps({"files": [{"structure": []}]}).encode(),
        "no_children": json.dumps({"files": [{"path": "a.py", "structure": [
            {"name": "f", "qualified_name": "f", "type": "Function", "start_line": 1}]}]}).encode(),
    }


@pytest.mark.parametrize("case", sorted(failing_inputs()))
def test_bad_input_fails_and_writes_nothing(tmp_path, case):
    content = failing_inputs()[case]
    if content == "dir":
        (tmp_path / "in.json").mkdir()
    elif content is not None:
        (tmp_path / "in.json").write_bytes(content)
    before = sorted(os.listdir(tmp_path))
    r = run(tmp_path, "in.json")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith("error: ") and r.stderr.count("\n") == 1 and r.stderr.endswith("\n")
    assert sorted(os.listdir(tmp_path)) == before


def test_key_error_names_the_missing_key(tmp_path):
    (tmp_path / "in.json").write_text(json.dumps({"files": [{"structure": []}]}))
    r = run(tmp_path, "in.json")
    assert r.stderr.rstrip().endswith("KeyError: 'path'")


@pytest.mark.parametrize("out", ["missing_dir/out.json", "a_dir"])
def test_an_unwritable_output_leaves_nothing_behind(tmp_path, map_file, out):
    (tmp_path / "a_dir").mkdir()
    r = run(tmp_path, "map.json", "--out", out)
    assert r.returncode != 0 and r.stdout == ""
    assert r.stderr.rstrip().endswith(f"'{out}'")
    assert sorted(os.listdir(tmp_path)) == ["a_dir", "map.json"]
    assert os.listdir(tmp_path / "a_dir") == []


def test_an_unwritable_output_keeps_an_existing_file(open_dir, map_doc):
    tmp_path = pathlib.Path(open_dir)
    (tmp_path / "map.json").write_text(json.dumps(map_doc), encoding="utf-8")
    target = tmp_path / "ro" / "out.json"
    target.parent.mkdir()
    target.write_text("old")
    target.parent.chmod(0o555)
    try:
        r = run(tmp_path, "map.json", "--out", "ro/out.json", **unprivileged_user())
        assert r.returncode != 0 and r.stdout == ""
        assert target.read_text() == "old"
        assert os.listdir(target.parent) == ["out.json"]
    finally:
        target.parent.chmod(0o700)


def test_a_map_nested_beyond_the_walk_limit_is_refused_cleanly(tmp_path):
    depth = 30_000
    (tmp_path / "deep.json").write_text('{"files": [], "x": ' + "[" * depth + "]" * depth + "}")
    r = run(tmp_path, "deep.json")
    assert r.returncode != 0 and "RecursionError" in r.stderr
    assert sorted(os.listdir(tmp_path)) == ["deep.json"]


def test_launcher_runs_without_pythonpath_from_the_checkout_build(tmp_path, map_file):
    build = os.path.join(CHECKOUT, "build", "python")
    if os.path.dirname(os.path.abspath(refiner.__file__)) != build:
        pytest.skip("the modules under test are not the checkout's default build")
    env = {k: v for k, v in ENV.items() if k not in ("ORVANE_PYTHON_DIR", "PYTHONPATH")}
    r = subprocess.run([sys.executable, LAUNCHER, "map.json"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("n_keys", [3, 40])
def test_repeated_keys_keep_their_first_place_and_take_the_last_value(tmp_path, n_keys):
    scopes = ", ".join(f'"s{i}": {{"x": [{{"line": {i}, "rhs": "{i}"}}]}}' for i in range(n_keys))
    text = ('{"schema": 3, "defs": {' + scopes + ', "s1": {"y": []}, "s0": {"z": [], "z": [1]}}, '
            '"root": "/r", "schema": 4, "files": [], "third_party": {"neg": -0, "f": 0.1, "e": 1E+2, "u": "\\u00e9\\ud83d\\ude00"}}')
    (tmp_path / "dup.json").write_text(text, encoding="utf-8")
    assert run(tmp_path, "dup.json").returncode == 0
    assert (tmp_path / "dup.parsed.json").read_text(encoding="utf-8") == expected_text(tmp_path / "dup.json")
