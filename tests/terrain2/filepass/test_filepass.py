import os
import subprocess
import sys
import textwrap

import pytest

import terrain2 as t

EMPTY_TAIL = {"calls": [], "mentions": [], "_scope_defs": {}, "_scope_flow": {}, "_recv_scopes": {},
              "_static_fns": []}


def write(tmp_path, name, text, mode="w"):
    p = tmp_path / name
    p.parent.mkdir(parents=True, exist_ok=True)
    if mode == "wb":
        p.write_bytes(text)
    else:
        p.write_text(text, encoding="utf-8", newline="")
    return p


def test_empty_file_record(tmp_path):
    p = write(tmp_path, "e.py", "")
    rec = t.analyze_file(str(p))
    assert rec == {"path": str(p), "language": "python", "line_count": 1, "imports": [], "structure": [],
                   **EMPTY_TAIL}
    assert list(rec) == ["path", "language", "line_count", "imports", "structure", "calls", "mentions",
                         "_scope_defs", "_scope_flow", "_recv_scopes", "_static_fns"]


def test_python_record_whole(tmp_path):
    src = ('"""Tools for X."""\nimport os\nfrom a import *\n\n'
           "class A:\n    def m(self, x=1, *rest):\n        return x\n\n    def n(self):\n        pass\n")
    p = write(tmp_path, "src/a.py", src)
    rec = t.analyze_file(str(p), str(tmp_path))
    assert rec == {
        "path": "src/a.py", "language": "python", "line_count": 11,
        "imports": [{"source": "import os", "is_wildcard": False},
                    {"source": "from a import *", "is_wildcard": True}],
        "structure": [{
            "name": "A", "qualified_name": "A#Class", "type": "Class", "start_line": 5, "end_line": 10,
            "children": [
                {"name": "m", "qualified_name": "A#Class.m#Method", "type": "Method", "start_line": 6,
                 "end_line": 7, "parameters": ["self", "x", "rest"], "signature": "(self, x=1, *rest)",
                 "param_defaults": {"x": "1"}, "children": []},
                {"name": "n", "qualified_name": "A#Class.n#Method", "type": "Method", "start_line": 9,
                 "end_line": 10, "parameters": ["self"], "children": []}]}],
        **EMPTY_TAIL,
        "_scope_flow": {"A#Class.m#Method": [{"line": 7, "text": "return x", "indent": 8}]},
        "docstring": "Tools for X."}
    assert list(rec)[-1] == "docstring"


@pytest.mark.parametrize("text,analyzed", [
    ("x" * 10000, True),
    ("x" * 10001, False),
    ("é" * 10000, True),                       # code points, not bytes
    ("é" * 10001, False),
    (("x" * 5000 + "\n") * 4, True),
    ("x" * 6000 + "\u2028" + "x" * 6000, True),  # every Unicode line boundary splits
    ("x" * 6000 + "\x0c" + "x" * 6000, True),
])
def test_long_line_rule(tmp_path, text, analyzed):
    p = write(tmp_path, "blob.js", text)
    assert (t.analyze_file(str(p)) is not None) == analyzed
    assert t.classify_and_analyze(str(p), None)[0] == ("ok" if analyzed else "data_blob")


@pytest.mark.parametrize("text,count", [("a\nb\n", 3), ("a\nb", 2), ("a\rb\r", 1), ("a\r\nb", 2)])
def test_line_count(tmp_path, text, count):
    assert t.analyze_file(str(write(tmp_path, "c.rb", text)))["line_count"] == count


def test_header_reclassification(tmp_path):
    cpp_text = "// uses std::string\nint f(void);\n"
    assert t.analyze_file(str(write(tmp_path, "a.H", cpp_text)))["language"] == "cpp"
    assert t.analyze_file(str(write(tmp_path, "a.c", cpp_text)))["language"] == "c"
    ns = write(tmp_path, "b.h", "namespace n { class C {}; }\n")
    rec = t.analyze_file(str(ns))
    assert rec["language"] == "cpp" and [i["qualified_name"] for i in rec["structure"]] == ["C#Class"]
    plain = write(tmp_path, "c.h", "static int g(int a) { return a; }\nstruct P { int x; };\n")
    rec = t.analyze_file(str(plain))
    assert rec["language"] == "c"
    assert [(i["name"], i["type"]) for i in rec["structure"]] == [("g", "Function"), ("P", "Struct")]
    assert rec["_static_fns"] == ["g#Function"]


def test_base_and_path_forms(tmp_path, monkeypatch):
    p = write(tmp_path, "pkg/m.go", "package m\n")
    assert t.analyze_file(p, tmp_path)["path"] == "pkg/m.go"            # path-like objects
    assert t.analyze_file(str(p), str(tmp_path / "pkg"))["path"] == "m.go"
    monkeypatch.chdir(tmp_path)
    assert t.analyze_file("pkg/m.go")["path"] == "pkg/m.go"
    assert t.analyze_file("./pkg//m.go", ".")["path"] == "pkg/m.go"
    other = tmp_path / "other"
    other.mkdir()
    with pytest.raises(ValueError):
        t.analyze_file(str(p), str(other))
    assert t.analyze_file(str(tmp_path / "README")) is None


def test_file_outside_the_root_through_a_link_is_not_read(tmp_path):
    root, outside = tmp_path / "proj", tmp_path / "elsewhere"
    root.mkdir()
    target = write(outside, "secret.py", "def f(): pass\n")
    os.symlink(target, root / "link.py")
    inside = write(root, "real.py", "x = 1\n")
    os.symlink(inside, root / "alias.py")
    with pytest.raises(ValueError, match="outside the project root"):
        t.analyze_file(str(root / "link.py"), str(root))
    status, detail = t.classify_and_analyze(str(root / "link.py"), str(root))
    assert status == "parse_error" and detail.startswith("ValueError: ")
    assert t.analyze_file(str(root / "alias.py"), str(root))["path"] == "alias.py"
    assert t.analyze_file(str(root / "link.py"))["structure"][0]["name"] == "f"   # no root, no confinement


def test_go_grouped_imports(tmp_path):
    grouped = write(tmp_path, "a.go", 'package a\nimport (\n\t"fmt"\n\t"os"\n)\n')
    assert [i["source"] for i in t.analyze_file(str(grouped))["imports"]] == ['"fmt"', '"os"']
    single = write(tmp_path, "b.go", 'package b\nimport "fmt"\n')
    assert [i["source"] for i in t.analyze_file(str(single))["imports"]] == ['import "fmt"']


def test_rust_impl_types(tmp_path):
    local = write(tmp_path, "a.rs", "struct P;\nimpl P { fn new() {} }\nimpl Display for P {}\n")
    rec = t.analyze_file(str(local))
    assert "_impl_types" not in rec
    assert rec["structure"][0]["extends"] == ["Display"]
    assert [c["qualified_name"] for c in rec["structure"][0]["children"]] == ["P#Struct.new#Method"]
    orphan = write(tmp_path, "b.rs", "impl Ext { fn a() {} }\nimpl Ext { fn b() {} }\n")
    rec = t.analyze_file(str(orphan))
    assert rec["_impl_types"] == ["Ext#Impl"] and list(rec)[-1] == "_impl_types"
    assert [c["qualified_name"] for c in rec["structure"][0]["children"]] == ["Ext#Impl.a#Method",
                                                                             "Ext#Impl.b#Method"]


def test_finder_imports_follow_the_packs(tmp_path):
    p = write(tmp_path, "a.js", "import x from './x';\nconst y = require('./y');\nexport * from './z';\n")
    assert t.analyze_file(str(p))["imports"] == [
        {"source": "import x from './x';", "is_wildcard": False},
        {"source": "y = require('./y')", "is_wildcard": False},
        {"source": "export * from './z';", "is_wildcard": True}]


def test_invalid_utf8_keeps_spans_on_the_raw_bytes(tmp_path):
    p = write(tmp_path, "u.py", b"# \xff\xfe bad bytes\ndef f(a):\n    pass\n", mode="wb")
    fn = t.analyze_file(str(p))["structure"][0]
    assert (fn["name"], fn["start_line"], fn["parameters"]) == ("f", 2, ["a"])


# -- classification --------------------------------------------------------------

@pytest.mark.parametrize("name", ["README", ".py", "a.tar.gz", "x.", "a.py.bak"])
def test_no_grammar_is_not_read(tmp_path, name):
    # The files do not exist: a read would fail.
    assert t.classify_and_analyze(str(tmp_path / name), str(tmp_path)) == ("no_grammar", None)


def test_classify_outcomes(tmp_path):
    ok = write(tmp_path, "x.PY", "def f(): pass\n")
    status, rec = t.classify_and_analyze(str(ok), str(tmp_path))
    assert status == "ok" and rec["language"] == "python" and rec["path"] == "x.PY"
    gone = tmp_path / "gone.py"
    status, detail = t.classify_and_analyze(str(gone), None)
    assert status == "parse_error"
    assert detail == "FileNotFoundError: [Errno 2] No such file or directory: %r" % str(gone)
    deep = tmp_path / ("d" * 150)
    deep.mkdir()
    (tmp_path / "other").mkdir()
    long_path = write(deep, "m.py", "")
    status, detail = t.classify_and_analyze(str(long_path), str(tmp_path / "other"))
    full = "ValueError: %r resolves outside the project root %r" % (str(long_path), str(tmp_path / "other"))
    assert status == "parse_error" and detail == full[:160]
    with pytest.raises(TypeError):
        t.classify_and_analyze(str(ok))


def test_classify_is_the_wrapped_entry_point():
    assert t.classify_and_analyze.__name__ == "classify_and_analyze"
    assert t.classify_and_analyze.__wrapped__.__name__ == "classify_and_analyze"


def test_deep_nesting_is_a_parse_error_and_the_process_lives(tmp_path):
    n = 25000
    deep = write(tmp_path, "deep.js", "function a(){\n" * n + "}\n" * n)
    script = textwrap.dedent("""
        import sys, threading
        import terrain2
        print(terrain2.classify_and_analyze(sys.argv[1], None))
        out = []
        th = threading.Thread(target=lambda: out.append(terrain2.classify_and_analyze(sys.argv[1], None)))
        th.start(); th.join()
        print(out[0])
        print("alive")
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    res = subprocess.run([sys.executable, "-c", script, str(deep)], capture_output=True, text=True, env=env,
                         timeout=300)
    expected = "('parse_error', 'RecursionError: maximum recursion depth exceeded')"
    assert res.returncode == 0, res.stderr
    assert res.stdout.splitlines() == [expected, expected, "alive"]
