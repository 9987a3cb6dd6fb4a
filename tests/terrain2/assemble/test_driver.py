import copy
import json
import os
import subprocess
import sys
import threading

import pytest

import terrain2

CORE = ["schema", "root", "files", "edges", "references", "inheritance", "external_calls", "defs", "flow",
        "third_party"]
RECORD_KEYS = {"path", "language", "line_count", "imports", "structure", "docstring"}


def write(root, rel, text=""):
    p = root / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text)
    return p


def run_on_cpus(count, code, *args):
    """Runs `code` (with os, sys, json and terrain2 imported) in a fresh
    interpreter allowed to run on `count` of this process's CPUs, so its
    driver uses that many threads; returns what it printed."""
    cpus = set(sorted(os.sched_getaffinity(0))[:count])
    prelude = f"import os, sys, json\nos.sched_setaffinity(0, {cpus!r})\nimport terrain2\n"
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    out = subprocess.run([sys.executable, "-c", prelude + code, *map(str, args)], capture_output=True, text=True,
                         env=env)
    assert out.returncode == 0, out.stderr
    return out.stdout


MAP_AS_JSON = "print(json.dumps(terrain2.analyze_directory(sys.argv[1])))"


def test_empty_directory_gives_exactly_the_core(tmp_path):
    doc = terrain2.analyze_directory(tmp_path)
    assert list(doc) == CORE
    assert doc == {"schema": 3, "root": str(tmp_path.resolve()), "files": [], "edges": [], "references": [],
                   "inheritance": [], "external_calls": {}, "defs": {}, "flow": {}, "third_party": {}}


def test_missing_target_names_its_parent(tmp_path):
    doc = terrain2.analyze_directory(tmp_path / "nope" / ".." / "gone")
    assert list(doc) == CORE and doc["files"] == []
    assert doc["root"] == str(tmp_path.resolve())


def test_single_file_targets(tmp_path):
    f = write(tmp_path, "pkg/mod.py", "def f():\n    return 1\n")
    write(tmp_path, "pkg/node_modules/x.py", "x = 1\n")
    doc = terrain2.analyze_directory(f)
    assert doc["root"] == str(f.parent.resolve())
    assert [r["path"] for r in doc["files"]] == ["mod.py"]
    assert "skipped_dirs" not in doc and "other_files" not in doc
    logo = write(tmp_path, "pkg/logo.png", "not code")
    doc = terrain2.analyze_directory(logo)
    assert doc["files"] == []
    assert doc["unindexed"] == [{"path": "logo.png", "reason": "no_grammar"}]
    assert doc["other_files"] == ["logo.png"]
    assert list(doc) == CORE + ["other_files", "unindexed"]


@pytest.mark.parametrize("n", [300, 301])
def test_unindexed_caps(tmp_path, n):
    for i in range(n):
        write(tmp_path, f"d{i % 7}/f{i:03d}.bin", "x")
    walk = [os.path.relpath(p, tmp_path) for p in terrain2.iter_files(str(tmp_path.resolve()))]
    doc = terrain2.analyze_directory(tmp_path)
    assert doc["unindexed"] == [{"path": p, "reason": "no_grammar"} for p in walk[:300]]
    if n == 300:
        assert "unindexed_total" not in doc
        assert doc["other_files"] == sorted(walk)
    else:
        assert doc["unindexed_total"] == 301
        assert doc["other_files"] == sorted(walk)[:300] + ["... (+1 more)"]


def test_rows_for_blobs_and_parse_errors(tmp_path):
    write(tmp_path, "min.js", "x" * 10001)
    for name in ("a.rb", "b.rb"):
        write(tmp_path, name, "def f\nend\n")
    walk = list(terrain2.iter_files(str(tmp_path.resolve())))
    # On one CPU a file is classified right after the previous one's
    # progress call: removing it there makes its analysis fail.
    gone = walk[1]
    code = ("def progress(done, total):\n"
            "    if done == 1:\n"
            "        os.remove(sys.argv[2])\n"
            "print(json.dumps(terrain2.analyze_directory(sys.argv[1], on_progress=progress)))\n")
    doc = json.loads(run_on_cpus(1, code, tmp_path, gone))
    rows = {r["path"]: r for r in doc["unindexed"]}
    rel = os.path.relpath(gone, tmp_path.resolve())
    assert rows[rel]["reason"] == "parse_error"
    assert rows[rel]["error"].startswith("FileNotFoundError: ") and len(rows[rel]["error"]) <= 160
    if rel != "min.js":
        assert rows["min.js"] == {"path": "min.js", "reason": "data_blob"}
    assert sorted(rows) == sorted(doc["other_files"])


def test_records_carry_no_scaffolding():
    root = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "polyglot")
    doc = terrain2.analyze_directory(root)
    assert doc["files"]
    for r in doc["files"]:
        assert set(r) <= RECORD_KEYS, r["path"]
        assert list(r)[:5] == ["path", "language", "line_count", "imports", "structure"]
    assert doc["root"] == os.path.realpath(root)


def test_progress_is_reported_per_file_on_the_driver_thread(tmp_path):
    for name in ("a.py", "b.txt", "c.go", "d.css"):
        write(tmp_path, name, "x = 1\n" if name.endswith(".py") else "")
    seen = []
    doc = terrain2.analyze_directory(tmp_path, on_progress=lambda d, t: seen.append((d, t, threading.get_ident())))
    assert [(d, t) for d, t, _ in seen] == [(1, 4), (2, 4), (3, 4), (4, 4)]
    assert len({ident for _, _, ident in seen}) == 1 and seen[0][2] != threading.get_ident()
    assert len(doc["files"]) + len(doc["unindexed"]) == 4
    empty = tmp_path / "empty"
    empty.mkdir()
    terrain2.analyze_directory(empty, on_progress=lambda d, t: pytest.fail("called"))


def test_callback_errors_end_the_run(tmp_path):
    for i in range(20):
        write(tmp_path, f"m{i}.py", "x = 1\n")

    def boom(done, total):
        if done == 3:
            raise LookupError("stop here")
    with pytest.raises(LookupError, match="stop here"):
        terrain2.analyze_directory(tmp_path, on_progress=boom)
    with pytest.raises(ZeroDivisionError):
        terrain2.analyze_directory(tmp_path, pre_edge_transform=lambda rs: 1 / 0)


def test_skip_dirs_none_and_empty(tmp_path):
    write(tmp_path, "src/a.py", "x = 1\n")
    write(tmp_path, "node_modules/b.py", "x = 1\n")
    write(tmp_path, ".git/c.py", "x = 1\n")
    doc = terrain2.analyze_directory(tmp_path)
    assert [r["path"] for r in doc["files"]] == ["src/a.py"]
    assert doc["skipped_dirs"] == [".git", "node_modules"]
    assert list(doc)[-1] == "skipped_dirs"
    doc = terrain2.analyze_directory(tmp_path, skip_dirs=set())
    assert sorted(r["path"] for r in doc["files"]) == [".git/c.py", "node_modules/b.py", "src/a.py"]
    assert "skipped_dirs" not in doc
    doc = terrain2.analyze_directory(tmp_path, skip_dirs={"SRC"})
    assert sorted(r["path"] for r in doc["files"]) == [".git/c.py", "node_modules/b.py"]
    assert doc["skipped_dirs"] == ["src"]


def test_relative_and_linked_targets_give_the_resolved_root(tmp_path, monkeypatch):
    real = tmp_path / "real"
    write(real, "a.py", "x = 1\n")
    os.symlink(real, tmp_path / "link")
    monkeypatch.chdir(tmp_path)
    want = terrain2.analyze_directory(real)
    assert want["root"] == str(real.resolve())
    assert terrain2.analyze_directory("real") == want
    assert terrain2.analyze_directory("link") == want
    assert terrain2.analyze_directory(tmp_path / "link" / ".." / "real") == want


def test_transform_sees_resolved_imports_and_the_document_keeps_its_list(tmp_path):
    write(tmp_path, "a.py", "import b\n")
    write(tmp_path, "b.py", "def f():\n    pass\n")
    got = []

    def transform(records):
        got.append(records)
        for r in records:
            assert "calls" in r and "mentions" in r
            for i in r["imports"]:
                assert "resolved" in i and "local_intent" in i
            r["calls"] = []
        return "ignored"
    doc = terrain2.analyze_directory(tmp_path, pre_edge_transform=transform)
    assert len(got) == 1 and got[0] is doc["files"]
    a = next(r for r in doc["files"] if r["path"] == "a.py")
    assert a["imports"][0]["resolved"] == ["b.py"]
    assert set(a) <= RECORD_KEYS


def test_a_transforms_records_keep_their_import_lists_as_the_same_objects(tmp_path):
    write(tmp_path, "a.py", "import b\nimport os\nfrom . import missing\n")
    write(tmp_path, "b.py", "def f():\n    pass\n")
    held = {}

    def transform(records):
        for r in records:
            held[r["path"]] = (r["imports"], list(r["imports"]))
    doc = terrain2.analyze_directory(tmp_path, pre_edge_transform=transform)
    assert set(held) == {"a.py", "b.py"}
    for r in doc["files"]:
        imports, entries = held[r["path"]]
        assert r["imports"] is imports
        assert all(x is y for x, y in zip(r["imports"], entries)) and len(r["imports"]) == len(entries)
    assert doc["third_party"] == terrain2.analyze_directory(tmp_path)["third_party"]
    assert "os" in json.dumps(doc["third_party"])


def test_no_thread_setting_is_read(tmp_path, monkeypatch):
    # The thread count is the process's CPUs; the variable once read for it
    # is ignored, whatever it holds.
    write(tmp_path, "a.py", "x = 1\n")
    monkeypatch.setenv("ORVANE_ANALYZER_THREADS", "many")
    assert [r["path"] for r in terrain2.analyze_directory(tmp_path)["files"]] == ["a.py"]


def polyglot_tree(root):
    langs = {
        "py": "import os\nfrom .b import g\n\nclass K(Base):\n    def m(self):\n        return os.path.join('a')\n",
        "js": "import { x } from './w.js';\nfunction f(a) { return x(a); }\n",
        "go": "package p\n\ntype S struct{}\n\nfunc (s *S) Run() {}\n",
        "rb": "class A < B\n  def run; end\nend\n",
        "c": "static int f(void) { return 1; }\n",
    }
    for i in range(200):
        ext = list(langs)[i % len(langs)]
        write(root, f"d{i % 4}/s{i % 3}/f{i}.{ext}", langs[ext] * (1 + i % 5))
    write(root, "notes.md", "# notes\n")


def test_parallel_and_sequential_runs_give_the_same_map(tmp_path):
    polyglot_tree(tmp_path)
    code = ("progress = []\n"
            "doc = terrain2.analyze_directory(sys.argv[1], on_progress=lambda d, t: progress.append(d))\n"
            "print(json.dumps(progress))\n"
            "print(json.dumps(doc))\n")
    seen = {}
    for cpus in (1, 3, 8):
        progress, text = run_on_cpus(cpus, code, tmp_path).splitlines()
        assert json.loads(progress) == list(range(1, 202))
        seen[cpus] = text
    assert seen[1] == seen[3] == seen[8]
    assert json.loads(seen[1]) == terrain2.analyze_directory(tmp_path)


THREE_FILES = {
    "a.py": "class Base:\n    def greet(self):\n        return 'hi'\n",
    "b.py": ("from a import Base\n\n\nclass Child(Base):\n    def __init__(self):\n        self.count = 0\n\n"
             "    def run(self):\n        total = 1\n        total += 2\n        return helper(total)\n\n\n"
             "def helper(n):\n    if n:\n        return n\n    return 0\n"),
    "main.py": "import b\nfrom b import Child\n\nLIMIT = 3\n\n\ndef main():\n    c = Child()\n    c.run()\n"
               "    b.helper(LIMIT)\n    print('done')\n",
}


@pytest.fixture
def three_files(tmp_path):
    for name, text in THREE_FILES.items():
        write(tmp_path, name, text)
    return tmp_path


def test_three_file_project_files_imports_and_inheritance(three_files):
    doc = terrain2.analyze_directory(three_files)
    files = {r["path"]: r for r in doc["files"]}
    assert sorted(files) == ["a.py", "b.py", "main.py"]
    assert [i["resolved"] for i in files["main.py"]["imports"]] == [["b.py"], ["b.py"]]
    assert files["b.py"]["imports"][0]["resolved"] == ["a.py"]
    assert [(i["name"], i["qualified_name"]) for i in files["b.py"]["structure"]] == [
        ("Child", "Child#Class"), ("helper", "helper#Function")]
    assert doc["inheritance"] == [{"subclass": "b.py::Child#Class", "base": "a.py::Base#Class"}]
    assert json.loads(run_on_cpus(1, MAP_AS_JSON, three_files)) == doc


@pytest.mark.parametrize("damage, error", [
    # Each pass runs over every record before the next pass starts: a
    # broken call list of the last record is reported before the broken
    # mentions of the first, which only the later pass reads.
    ({"first": ("mentions", 5), "last": ("calls", None)}, KeyError),
    ({"first": ("mentions", 5)}, TypeError),
])
def test_errors_of_the_resolution_passes_come_in_pass_order(three_files, damage, error):
    def transform(records):
        for which, (key, value) in damage.items():
            r = records[0] if which == "first" else records[-1]
            if value is None:
                del r[key]
            else:
                r[key] = value
    with pytest.raises(error):
        terrain2.analyze_directory(three_files, pre_edge_transform=transform)


@pytest.fixture
def forty_files(tmp_path):
    for i in range(40):
        write(tmp_path, f"m{i:02}.py", f"class Outer{i}:\n    class Inner:\n        def m(self):\n            return 1\n\n"
                                       f"def f{i}(x):\n    y = Outer{i}()\n    return x\n")
    return tmp_path


def drop(key, nested=False):
    def damage(r):
        item = r["structure"][0]
        del (item["children"][0] if nested else item)[key]
    return damage


def set_key(key, value):
    def damage(r):
        r[key] = value
    return damage


@pytest.mark.parametrize("early, late, error, text", [
    # The files of one pass run side by side: the failure reported is the
    # earliest record's, whichever finishes first.
    (drop("type"), drop("qualified_name"), KeyError, "type"),
    (drop("qualified_name"), drop("type"), KeyError, "qualified_name"),
    # The scope tables read every record's structure before any record's
    # scope lines: the late record's nameless class comes first.
    (set_key("_scope_flow", [1]), drop("name", nested=True), KeyError, "name"),
    (drop("name", nested=True), set_key("_scope_flow", [1]), KeyError, "name"),
])
def test_a_parallel_pass_reports_the_first_failing_record(forty_files, early, late, error, text):
    def transform(records):
        early(records[3])
        late(records[30])
    with pytest.raises(error, match=text):
        terrain2.analyze_directory(forty_files, pre_edge_transform=transform)


def test_scope_keys_of_a_repeated_path_see_every_record_of_that_path(forty_files):
    # The first record's class keeps its qualified name under another name,
    # and the only item bearing its old name is the third record's. A second
    # record with the first one's path files a scope under that class, an
    # item of the first record only: the key stays as it is.
    expected, key = {}, []

    def transform(records):
        first = records[0]["structure"][0]
        records[2]["structure"][0]["name"] = first["name"]
        first["name"] = "Renamed"
        records[1]["path"] = records[0]["path"]
        entry = {"line": 1, "rhs": "0", "kind": "literal", "indent": 0}
        records[1]["_scope_defs"] = {first["qualified_name"]: {"z": [entry]}}
        key.append(f"{records[0]['path']}::{first['qualified_name']}")
        expected.update(terrain2.build_scope_tables(copy.deepcopy(records))[0])
    doc = terrain2.analyze_directory(forty_files, pre_edge_transform=transform)
    assert doc["defs"] == expected
    assert "z" in doc["defs"][key[0]]


def test_three_file_project_defs_and_flow(three_files):
    doc = terrain2.analyze_directory(three_files)
    run = "b.py::Child#Class.run#Method"
    assert doc["defs"] == {
        "main.py::<module>": {"LIMIT": [{"line": 4, "rhs": "3", "kind": "literal", "indent": 0}]},
        "main.py::main#Function": {"c": [{"line": 8, "rhs": "Child()", "kind": "call", "indent": 4}]},
        "b.py::Child#Class": {"count": [
            {"line": 6, "rhs": "0", "kind": "literal", "indent": 8, "scope": "Child#Class.__init__#Method"}]},
        run: {"total": [{"line": 9, "rhs": "1", "kind": "literal", "indent": 8},
                        {"line": 10, "rhs": "2", "kind": "literal", "indent": 8, "aug": True}]},
    }
    assert doc["flow"] == {
        "a.py::Base#Class.greet#Method": [{"line": 3, "text": "return 'hi'", "indent": 8}],
        "b.py::Child#Class.__init__#Method": [{"line": 6, "text": "self.count = 0", "indent": 8}],
        run: [{"line": 11, "text": "return helper(total)", "indent": 8}],
        "b.py::helper#Function": [{"line": 15, "text": "if n:", "indent": 4},
                                  {"line": 16, "text": "return n", "indent": 8},
                                  {"line": 17, "text": "return 0", "indent": 4}],
    }
    assert doc["external_calls"] == {
        "main.py::main#Function": [{"name": "print", "line": 11, "indent": 4, "args": "'done'"}]}
    assert doc["third_party"] == {}


def test_three_file_project_edges_and_references(three_files):
    doc = terrain2.analyze_directory(three_files)
    # Edges come in the files' walk order, each file's in call order.
    order = [r["path"] for r in doc["files"]]
    key = lambda e: (order.index(e["caller"].split("::")[0]), doc["edges"].index(e))
    assert sorted(doc["edges"], key=key) == doc["edges"]
    assert sorted(doc["edges"], key=lambda e: e["caller"] != "main.py::main#Function") == [
        {"caller": "main.py::main#Function", "callee": "b.py::Child#Class", "sites": [{"line": 8, "indent": 4}]},
        {"caller": "main.py::main#Function", "callee": "b.py::Child#Class.run#Method",
         "sites": [{"line": 9, "indent": 4}]},
        {"caller": "main.py::main#Function", "callee": "b.py::helper#Function",
         "sites": [{"line": 10, "indent": 4, "args": "LIMIT"}]},
        {"caller": "b.py::Child#Class.run#Method", "callee": "b.py::helper#Function",
         "sites": [{"line": 11, "indent": 8, "args": "total"}]},
    ]
    assert doc["references"] == [
        {"scope": "main.py::main#Function", "symbol": "main.py::LIMIT", "kind": "name", "sites": [10]}]
    assert [list(r) for r in doc["files"]] == [["path", "language", "line_count", "imports", "structure"]] * 3


def test_records_share_their_key_objects(three_files):
    # Equal keys are one object across the document, so a large map stays small.
    files = terrain2.analyze_directory(three_files)["files"]
    assert all(list(r)[0] is list(files[0])[0] for r in files)


def test_a_parse_past_its_budget_is_a_parse_error_row(tmp_path):
    # Line breaks that are lone CRs send the Python grammar into error
    # recovery that grows dearer with every line; the parse is cut.
    write(tmp_path, "cr.py", "".join("x%d = %d\r" % (i, i) for i in range(80000)))
    write(tmp_path, "ok.py", "def f():\n    return 1\n")
    doc = terrain2.analyze_directory(str(tmp_path))
    rows = {r["path"]: r for r in doc["unindexed"]}
    assert rows["cr.py"]["reason"] == "parse_error"
    assert rows["cr.py"]["error"].startswith("RuntimeError: parse budget exceeded: python source of ")
    assert [f["path"] for f in doc["files"]] == ["ok.py"]
