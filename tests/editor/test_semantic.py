"""The commit-time semantic check: compiler search, build context, compiler runs, the Python
checker and the delta against the first-touch text. Real gcc, g++, javac and pyflakes, and fake
compilers (shell scripts) in PATH folders of the test's own."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import types

import pytest

import editor

KEY_VARIABLES = ("ORVANE_TOKEN", "NONANTHROPIC_API_KEY", "ANTHROPIC_API_KEY", "ORVANE_CACHE_KEY")
SYSTEM_PATH = "/usr/bin:/bin"


def tree(root):
    """Every entry below root: path -> file bytes, link target or None for a folder."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(folder, name)
            if os.path.islink(p):
                out[p] = ("link", os.readlink(p))
            elif os.path.isdir(p):
                out[p] = None
            else:
                with open(p, "rb") as f:
                    out[p] = f.read()
    return out


class Box:
    """A project folder, a fake-compiler folder on PATH and a redirected temporary folder."""

    def __init__(self, base, monkeypatch):
        self.base = base
        self.project = base / "proj"
        self.bin = base / "bin"
        self.tmp = base / "tmp"
        for d in (self.project, self.bin, self.tmp):
            d.mkdir()
        (self.project / ".git").mkdir()
        self.mp = monkeypatch
        monkeypatch.setenv("TMPDIR", str(self.tmp))
        self.path_to(SYSTEM_PATH)

    def path_to(self, *dirs):
        self.mp.setenv("PATH", ":".join(str(d) for d in dirs))

    def fake_first(self):
        self.path_to(self.bin, SYSTEM_PATH)

    def write(self, rel, text, mode=None):
        p = self.project / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            p.write_bytes(text)
        else:
            with open(p, "w", encoding="utf-8", newline="") as f:
                f.write(text)
        if mode is not None:
            p.chmod(mode)
        return str(p)

    def fake(self, name, body, folder=None):
        folder = pathlib.Path(folder or self.bin)
        folder.mkdir(parents=True, exist_ok=True)
        p = folder / name
        p.write_text("#!/bin/sh\n" + body)
        p.chmod(0o755)
        return str(p)

    def call(self, fn, *args):
        """fn(*args), checking that the project is unchanged and the temporary folder empty."""
        before = tree(self.project)
        result = fn(*args)
        assert tree(self.project) == before
        assert os.listdir(self.tmp) == []
        return result


@pytest.fixture
def box(tmp_path, monkeypatch):
    return Box(tmp_path, monkeypatch)


def check(box, touched):
    return box.call(editor.commit_time_check, touched)


# -- constants ---------------------------------------------------------------------------------

def test_constants(same):
    assert editor._GCC_DIAG.pattern == r":(?P<line>\d+):\d+:\s*(?:fatal\s+)?error:\s*(?P<msg>.+)"
    assert editor._JAVAC_DIAG.pattern == r":(?P<line>\d+):\s*error:\s*(?P<msg>.+)"
    assert editor._PKG_RE.pattern == r"^\s*package\s+([\w.]+)\s*;"
    assert editor._PKG_RE.flags & re.MULTILINE
    assert not editor._GCC_DIAG.flags & re.MULTILINE
    assert isinstance(editor._GCC_DIAG, re.Pattern)
    same(editor._CPP_SRC_EXT, {".c", ".cxx", ".c++", ".cc", ".cpp", ".cp"})
    assert len(editor._PYFLAKES_ERROR_TYPES) == 11 and "UndefinedName" in editor._PYFLAKES_ERROR_TYPES
    langs = editor._COMPILER_LANGS
    assert list(langs) == ["cpp", "c", "java"]
    want = {
        "cpp": (("c++", "g++", "clang++"), "-std=gnu++17", editor._GCC_DIAG, editor._cpp_context, "c++"),
        "c": (("cc", "gcc", "clang"), "-std=gnu11", editor._GCC_DIAG, editor._cpp_context, "c"),
        "java": (("javac",), None, editor._JAVAC_DIAG, editor._java_context, "java"),
    }
    for lang, (exe, std, diag, context, label) in want.items():
        row = langs[lang]
        assert list(row) == ["exe", "std", "diag", "context", "label"]
        same(row["exe"], exe)
        assert row["std"] == std and row["label"] == label
        assert row["diag"] is diag and row["context"] is context


# -- _find_exe ----------------------------------------------------------------------------------

def make_exe(folder, name, mode=0o755):
    folder.mkdir(parents=True, exist_ok=True)
    p = folder / name
    p.write_text("#!/bin/sh\n")
    p.chmod(mode)
    return str(p)


@pytest.mark.parametrize("layout, path, want", [
    # only clang on the search path
    ({"a": ["clang"]}, ["a"], "a/clang"),
    # cc before gcc, whatever the folder order
    ({"a": ["gcc"], "b": ["cc"]}, ["a", "b"], "b/cc"),
    # a folder named cc is skipped
    ({"a": ["cc/"], "b": ["cc"]}, ["a", "b"], "b/cc"),
    # a file that is not executable is skipped
    ({"a": ["cc-"], "b": ["gcc"]}, ["a", "b"], "b/gcc"),
    # folders keep their order for one name
    ({"a": ["gcc"], "b": ["gcc"]}, ["b", "a"], "b/gcc"),
    # relative and empty entries are skipped, even when they hold a compiler
    ({"rel": ["cc"], ".": ["cc"], "b": ["clang"]}, ["", "rel", ".", "b"], "b/clang"),
    ({"rel": ["cc"]}, ["rel", ""], None),
    ({}, ["a"], None),
])
def test_find_exe(tmp_path, monkeypatch, layout, path, want):
    for folder, names in layout.items():
        d = tmp_path / folder
        d.mkdir(exist_ok=True)
        for name in names:
            if name.endswith("/"):
                (d / name[:-1]).mkdir()
            elif name.endswith("-"):
                make_exe(d, name[:-1], mode=0o644)
            else:
                make_exe(d, name)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("PATH", ":".join(p if p in ("", ".", "rel") else str(tmp_path / p) for p in path))
    got = editor._find_exe(("cc", "gcc", "clang"))
    assert got == (None if want is None else str(tmp_path / want))


def test_find_exe_without_path_uses_the_default_search_path(monkeypatch):
    monkeypatch.delenv("PATH", raising=False)
    assert editor._find_exe(("sh",)) in ("/bin/sh", "/usr/bin/sh")


# -- _repo_root ----------------------------------------------------------------------------------

def test_repo_root(tmp_path):
    r = tmp_path / "r"
    deep = r / "a" / "b"
    deep.mkdir(parents=True)
    (deep / "f.c").write_text("")
    # a .git file, as a worktree has
    (r / ".git").write_text("gitdir: elsewhere\n")
    assert editor._repo_root(str(deep / "f.c")) == r
    assert isinstance(editor._repo_root(str(deep / "f.c")), pathlib.Path)
    # a directory start is its own first candidate
    (deep / ".git").mkdir()
    assert editor._repo_root(deep) == deep
    (deep / ".git").rmdir()
    # a dangling .git link does not count: the walk goes on up
    (r / "a" / ".git").symlink_to(tmp_path / "missing")
    assert editor._repo_root(str(deep / "f.c")) == r
    # a link to a real folder does
    (r / "a" / ".git").unlink()
    (tmp_path / "real").mkdir()
    (r / "a" / ".git").symlink_to(tmp_path / "real")
    assert editor._repo_root(str(deep / "f.c")) == r / "a"


@pytest.mark.parametrize("levels_up, found", [(49, True), (50, False)])
def test_repo_root_looks_at_fifty_folders(tmp_path, levels_up, found):
    top = tmp_path / "top"
    start = top.joinpath(*["d"] * levels_up)
    start.mkdir(parents=True)
    (top / ".git").mkdir()
    (start / "f.c").write_text("")
    assert editor._repo_root(str(start / "f.c")) == (top if found else start)


# -- build context --------------------------------------------------------------------------------

def test_cpp_context(tmp_path, same):
    r = tmp_path / "w" / "r"
    for d in ("include", "src", "lib"):
        (r / d).mkdir(parents=True)
    (r / ".git").mkdir()
    same(editor._cpp_context(str(r / "src" / "m.cpp")),
         (["-I", str(r), "-I", str(r / "include"), "-I", str(r / "src")], str(r)))
    same(editor._cpp_context(str(r / "lib" / "u.C")),
         (["-I", str(r), "-I", str(r / "include"), "-I", str(r / "src"), "-I", str(r / "lib")], str(r)))
    (r / "include").rmdir()
    same(editor._cpp_context(str(r / "lib" / "u.cc")),
         (["-I", str(r), "-I", str(r / "src"), "-I", str(r / "lib")], str(r)))
    for name in ("m.h", "m.hpp", "m.hh", "m.py", "m.java", "Makefile"):
        assert editor._cpp_context(str(r / "src" / name)) is None


PACKAGE_CASES = [
    ("package com.shop;\nclass Cart {}\n", "src/main/java"),
    ("package com.other;\nclass Cart {}\n", "src/main/java/com/shop"),
    ("class Cart {}\n", "src/main/java/com/shop"),
    # indented, after other lines, blank before the semicolon
    ("// cart\nimport x.Y;\n\t  package com.shop ;\n", "src/main/java"),
    # not terminated
    ("package com.shop\nclass Cart {}\n", "src/main/java/com/shop"),
    # the first statement counts
    ("package shop;\npackage com.shop;\n", "src/main/java/com"),
]


@pytest.mark.parametrize("text, source_root", PACKAGE_CASES)
def test_java_context_source_path(tmp_path, same, text, source_root):
    r = tmp_path / "w" / "r"
    folder = r / "src" / "main" / "java" / "com" / "shop"
    folder.mkdir(parents=True)
    (r / ".git").mkdir()
    (folder / "Cart.java").write_text(text)
    same(editor._java_context(str(folder / "Cart.java")), (["-sourcepath", str(r / source_root)], str(r)))


def test_java_context_class_path(tmp_path, same):
    r = tmp_path / "r"
    (r / ".git").mkdir(parents=True)
    (r / "Cart.java").write_text("class Cart {}\n")
    (r / "target" / "classes").mkdir(parents=True)
    deps = r / "target" / "dependency"
    deps.mkdir()
    for name in ("b.jar", "a.jar", "notes.txt"):
        (deps / name).write_text("")
    (deps / "nested").mkdir()
    (deps / "nested" / "c.jar").write_text("")
    jars = [str(deps / n) for n in os.listdir(deps) if n.endswith(".jar")]
    want_cp = ":".join([str(r / "target" / "classes")] + jars)
    same(editor._java_context(str(r / "Cart.java")), (["-sourcepath", str(r), "-cp", want_cp], str(r)))
    shutil.rmtree(r / "target")
    (r / "build" / "classes" / "java" / "main").mkdir(parents=True)
    same(editor._java_context(str(r / "Cart.java")),
         (["-sourcepath", str(r), "-cp", str(r / "build" / "classes" / "java" / "main")], str(r)))
    shutil.rmtree(r / "build")
    same(editor._java_context(str(r / "Cart.java")), (["-sourcepath", str(r)], str(r)))


def test_java_context_needs_a_readable_utf8_java_file(tmp_path):
    (tmp_path / "Bad.java").write_bytes(b"class Bad { String s = \"\xff\"; }\n")
    (tmp_path / "Dir.java").mkdir()
    (tmp_path / "A.kt").write_text("class A\n")
    for name in ("Bad.java", "Dir.java", "Missing.java", "A.kt"):
        assert editor._java_context(str(tmp_path / name)) is None


# -- _compile_errors with fake compilers -------------------------------------------------------------

def c_row(**changes):
    return dict(editor._COMPILER_LANGS["c"], **changes)


def run_fake(box, body, lang="c", quote_dir=None, cfg=None):
    exe = box.fake("fakecc", body)
    src = box.write("m.c", "int main(void) { return 0; }\n")
    ctx = (["-I", str(box.project)], str(box.project))
    cfg = cfg or editor._COMPILER_LANGS[lang]
    return box.call(editor._compile_errors, exe, lang, cfg, src, ctx, quote_dir)


@pytest.mark.parametrize("body, want", [
    # exit 0 is clean whatever the output says
    ("echo 'm.c:3:1: error: not really' >&2\nexit 0\n", []),
    # standard error before standard output, each in its order; stripped messages, int lines
    ("echo 'm.c:3:1: error:  from out one ' \necho 'h.h:7:2: error: from err'>&2\n"
     "echo 'm.c:4:1: fatal error: from out two'\nexit 1\n",
     [("from err", 7), ("from out one", 3), ("from out two", 4)]),
    # warnings and notes are not errors; no error line at all gives None
    ("echo 'm.c:1:1: warning: w'; echo 'm.c:1:1: note: n'\nexit 1\n", None),
    ("echo 'fakecc: error: unrecognized command-line option' >&2\nexit 1\n", None),
    # CR LF and lone CR end lines
    ("printf 'm.c:1:1: error: a\\r\\nm.c:2:1: error: b\\rm.c:3:1: error: c\\r' >&2\nexit 1\n",
     [("a", 1), ("b", 2), ("c", 3)]),
    # bytes that are not UTF-8 are replaced
    ("printf 'm.c:5:1: error: bad \\377 byte\\n' >&2\nexit 1\n", [("bad \ufffd byte", 5)]),
    # a crash without an error line
    ("kill -KILL $$\n", None),
])
def test_compile_errors_reads_the_output(box, same, body, want):
    got = run_fake(box, body)
    if want is None:
        assert got is None
    else:
        same(got, want)


def test_compile_errors_command_lines(box):
    record = box.base / "argv"
    body = f'pwd > {record}\nfor a in "$@"; do echo "$a"; done >> {record}\nexit 0\n'
    src = str(box.project / "m.c")
    run_fake(box, body)
    assert record.read_text().split("\n")[:-1] == [
        str(box.project), "-fsyntax-only", "-std=gnu11", "-w", "-fno-diagnostics-color",
        "-I", str(box.project), src]
    run_fake(box, body, quote_dir="/real/dir")
    assert record.read_text().split("\n")[1:-1] == [
        "-fsyntax-only", "-std=gnu11", "-w", "-fno-diagnostics-color", "-iquote", "/real/dir",
        "-I", str(box.project), src]
    run_fake(box, body, lang="java")
    lines = record.read_text().split("\n")[1:-1]
    assert lines[:3] == ["-proc:none", "-nowarn", "-d"]
    assert os.path.dirname(lines[3]) == str(box.tmp) and os.path.basename(lines[3]).startswith("orvane_jc_")
    assert lines[4:] == ["-I", str(box.project), src]


def test_compile_errors_cannot_run(box):
    src = box.write("m.c", "int x;\n")
    row = editor._COMPILER_LANGS["c"]
    assert box.call(editor._compile_errors, str(box.bin / "nothere"), "c", row, src, ([], str(box.project))) is None
    exe = box.fake("fakecc", "exit 0\n")
    assert box.call(editor._compile_errors, exe, "c", row, src, ([], str(box.base / "gone"))) is None
    assert box.call(editor._compile_errors, exe, "java", editor._COMPILER_LANGS["java"], src,
                    ([], str(box.base / "gone"))) is None


def test_compile_errors_hides_the_key_variables(box):
    for name in KEY_VARIABLES:
        box.mp.setenv(name, "secret-" + name)
    box.mp.setenv("ORVANE_PLAIN_SWITCH", "kept")
    record = box.base / "env"
    run_fake(box, f"env > {record}\nexit 0\n")
    env = record.read_text()
    assert "ORVANE_PLAIN_SWITCH=kept" in env
    assert "secret-" not in env


def test_compile_errors_leave_the_engine_folder_off_the_childs_pythonpath(box):
    engine = os.path.dirname(os.path.realpath(editor.__file__))
    box.mp.setenv("PYTHONPATH", f"{engine}:/user/site")
    record = box.base / "env"
    run_fake(box, f"env > {record}\nexit 0\n")
    assert "PYTHONPATH=/user/site\n" in record.read_text()


def test_compile_errors_cuts_endless_output_and_ends(box):
    body = ("head -c 67108864 /dev/zero | tr '\\0' x\necho\necho 'm.c:1:1: error: too late'\n"
            "echo 'm.c:2:1: error: on err' >&2\nexit 1\n")
    assert run_fake(box, body) == [("on err", 2)]


# -- _compile_errors with the real compilers ----------------------------------------------------------

def real_c(box, rel, text):
    src = box.write(rel, text)
    return box.call(editor._compile_errors, editor._find_exe(("cc", "gcc", "clang")), "c",
                    editor._COMPILER_LANGS["c"], src, editor._cpp_context(src))


def test_real_c_errors_in_header_and_source_in_order(box):
    box.write("h.h", "int f(void);\nint g(void) { return nope; }\n")
    got = real_c(box, "m.c", '#include "h.h"\n\nint main(void) {\n  return f() + alsonope;\n}\n')
    assert [line for _, line in got] == [2, 4]
    assert "nope" in got[0][0] and "alsonope" in got[1][0]


def test_real_c_missing_header_and_refused_option(box):
    got = real_c(box, "m.c", '#include "nothere.h"\nint x;\n')
    assert got == [("nothere.h: No such file or directory", 1)]
    src = str(box.project / "m.c")
    bad = c_row(std="-std=no-such-standard")
    assert box.call(editor._compile_errors, editor._find_exe(("gcc",)), "c", bad, src,
                    editor._cpp_context(src)) is None


# -- _semantic_errfn -------------------------------------------------------------------------------

def test_semantic_errfn(box):
    c = box.write("m.c", "int x;\n")
    h = box.write("m.h", "int x;\n")
    label, fn = editor._semantic_errfn(c, "c")
    assert label == "c" and fn(c) == []
    assert editor._semantic_errfn(h, "c") is None
    assert editor._semantic_errfn(c, "javascript") is None
    assert editor._semantic_errfn(box.write("A.java", b"\xff"), "java") is None
    label, fn = editor._semantic_errfn(box.write("a.py", "x = 1\n"), "python")
    assert label == "python" and fn is editor._pyflakes_errors
    box.path_to(box.bin)
    assert editor._semantic_errfn(c, "c") is None


# -- the delta, with a fake compiler that reports the lines "ERR <message> <line>" -----------------

FAKE_REPORTER = r"""
f=""; for a in "$@"; do f="$a"; done
echo "$f" >> {log}
grep '^ERR ' "$f" | while read -r _ msg line; do echo "$(basename "$f"):$line:1: error: $msg"; done >&2
grep -q '^ERR ' "$f" && exit 1
exit 0
"""


def errs(*pairs):
    return "".join(f"ERR {m} {l}\n" for m, l in pairs)


@pytest.mark.parametrize("now, before, want", [
    ([("A", 3)], [("A", 7)], None),
    ([("A", 4), ("A", 9)], [("A", 2)], "A (line 9)"),
    ([("B", 5), ("C", 6)], [], "B (line 5)"),
    ([("x-at-1", 3)], [("x-at-2", 3)], "x-at-1 (line 3)"),
    ([("A", 1), ("B", 2)], [("B", 8), ("A", 9)], None),
])
def test_delta(box, now, before, want):
    box.fake("cc", FAKE_REPORTER.format(log=box.base / "log"))
    box.fake_first()
    path = box.write("src/m.c", errs(*now))
    got = check(box, {path: errs(*before)})
    assert got == ([] if want is None else ["m.c: c error: " + want])
    assert box.call(editor._semantic_delta_check, path, "c", errs(*before)) == (
        None if want is None else "c error: " + want)


def test_delta_baseline_is_a_copy_under_the_same_name(box):
    log = box.base / "log"
    record = box.base / "copy"
    box.fake("cc", f'for a in "$@"; do f="$a"; done\ncat "$f" > {record}.$$\n'
             + FAKE_REPORTER.format(log=log) + "\n")
    box.fake_first()
    path = box.write("src/m.c", errs(("A", 1)))
    before = "// first\r\n" + errs(("Z", 1))
    assert check(box, {path: before}) == ["m.c: c error: A (line 1)"]
    runs = log.read_text().split()
    assert runs[0] == path
    assert os.path.basename(runs[1]) == "m.c" and os.path.dirname(os.path.dirname(runs[1])) == str(box.tmp)
    copies = sorted(box.base.glob("copy.*"), key=lambda p: p.stat().st_mtime_ns)
    assert copies[1].read_bytes() == before.encode()  # line ends as they were


def test_clean_current_text_never_runs_the_baseline(box):
    log = box.base / "log"
    box.fake("cc", FAKE_REPORTER.format(log=log))
    box.fake_first()
    path = box.write("m.c", "int x;\n")
    assert check(box, {path: errs(("A", 1))}) == []
    assert log.read_text().split() == [path]


def test_entries_follow_first_touch_and_skip_what_cannot_be_checked(box):
    box.fake("cc", FAKE_REPORTER.format(log=box.base / "log"))
    box.fake("c++", FAKE_REPORTER.format(log=box.base / "log"))
    box.fake_first()
    b = box.write("b.cpp", errs(("B", 2)))
    a = box.write("a.c", errs(("A", 1)))
    created = box.write("new.c", errs(("N", 1)))
    header = box.write("x.h", errs(("H", 1)))
    script = box.write("x.js", errs(("J", 1)))
    touched = {b: "", a: "", created: None, header: "", script: "",
               str(box.project / "deleted.c"): "", str(box.project / "noext"): ""}
    assert check(box, touched) == ["b.cpp: c++ error: B (line 2)", "a.c: c error: A (line 1)"]
    assert list(touched.values()) == ["", "", None, "", "", "", ""]
    assert check(box, {}) == []


def test_baseline_text_that_cannot_be_written_gives_no_entry(box):
    box.fake("cc", FAKE_REPORTER.format(log=box.base / "log"))
    box.fake_first()
    path = box.write("m.c", errs(("A", 1)))
    assert check(box, {path: "\udcff"}) == []


def test_no_compiler_no_entry(box):
    path = box.write("m.c", errs(("A", 1)))
    box.path_to(box.bin)
    assert check(box, {path: ""}) == []


def test_commit_check_keeps_keys_from_the_compiler_and_cuts_its_output(box):
    for name in KEY_VARIABLES:
        box.mp.setenv(name, "secret-" + name)
    # Prints its environment as error lines, then 64 MiB.
    box.fake("cc", 'env | sed "s/^/m.c:1:1: error: /" >&2\n'
             "head -c 67108864 /dev/zero | tr '\\0' x >&2\nexit 1\n")
    box.fake_first()
    path = box.write("m.c", "int x;\n")
    got = check(box, {path: "int y;\n"})
    assert got == []  # both runs print the same environment
    label, fn = editor._semantic_errfn(path, "c")
    messages = [m for m, _ in box.call(fn, path)]
    assert messages and not any("secret-" in m for m in messages)
    assert sum(len(m) for m in messages) <= 8 << 20


# -- real compilers ---------------------------------------------------------------------------------

UTIL_CLEAN = "int util(int a) {\n  int b = a + 1;\n  return b;\n}\n"
UTIL_BROKEN = "int util(int a) {\n  int b = a + 1;\n  return b + undeclared_c;\n}\n"
ENTRY = re.compile(r"^util\.c: c error: .+ \(line \d+\)$")


def test_real_c_commit_check(box):
    path = box.write("src/util.c", UTIL_BROKEN)
    got = check(box, {path: UTIL_CLEAN})
    assert len(got) == 1 and ENTRY.match(got[0]), got
    assert "undeclared_c" in got[0] and got[0].endswith("(line 3)")
    # the same error moved, and an unchanged text
    assert check(box, {path: "\n\n" + UTIL_BROKEN}) == []
    assert check(box, {path: UTIL_BROKEN}) == []
    # created in the turn; deleted since
    assert check(box, {path: None}) == []
    assert check(box, {str(box.project / "src" / "gone.c"): UTIL_CLEAN}) == []
    # files without a checker, whatever their text
    others = {box.write(f"src/u.{ext}", UTIL_BROKEN): UTIL_CLEAN for ext in ("h", "hpp", "js", "rb")}
    assert check(box, others) == []
    # two files, in first-touch order
    second = box.write("src/other.c", UTIL_BROKEN)
    got = check(box, {second: UTIL_CLEAN, path: UTIL_CLEAN})
    assert [g.split(":")[0] for g in got] == ["other.c", "util.c"]


def test_real_c_baseline_resolves_quoted_includes_from_the_real_folder(box):
    # The root's util.h would declare `y`; the file's own one does not. The old error
    # must read the same in the copy, so nothing is new.
    box.write("util.h", "extern int y;\n")
    box.write("src/util.h", "int helper(void);\n")
    path = box.write("src/m.c", '#include "util.h"\nint main(void) { return y + helper(); }\n// edited\n')
    assert check(box, {path: '#include "util.h"\nint main(void) { return y + helper(); }\n'}) == []


def test_real_cpp_commit_check(box):
    path = box.write("src/shape.cpp", "struct Shape { int w; };\nint area(Shape s) { return s.w * s.h; }\n")
    got = check(box, {path: "struct Shape { int w; };\nint area(Shape s) { return s.w * s.w; }\n"})
    assert len(got) == 1 and re.match(r"^shape\.cpp: c\+\+ error: .*\bh\b.* \(line 2\)$", got[0]), got


@pytest.mark.skipif(shutil.which("javac") is None, reason="javac not installed")
def test_real_java_commit_check(box):
    folder = "src/main/java/com/shop"
    box.write(f"{folder}/Price.java", "package com.shop;\npublic class Price { public int cents; }\n")
    clean = ("package com.shop;\n\npublic class Cart {\n  int total(Price p) {\n    return p.cents;\n  }\n}\n")
    broken = clean.replace("p.cents", "p.euros")
    path = box.write(f"{folder}/Cart.java", broken)
    got = check(box, {path: clean})
    assert len(got) == 1 and re.match(r"^Cart\.java: java error: cannot find symbol \(line 5\)$", got[0]), got
    assert check(box, {path: broken}) == []


# -- the Python checker ------------------------------------------------------------------------------

@pytest.mark.parametrize("text, want", [
    ("import os\nprint(y)\n", [("undefined name 'y'", 2)]),
    ("import os\nimport os\ndef f():\n    x = 1\n", []),
    ("def f(:\n    return undefined\n", []),
    ("return 1\nprint(zz)\n", [("'return' outside function", 1), ("undefined name 'zz'", 2)]),
])
def test_pyflakes_errors(box, same, text, want):
    path = box.write("a.py", text)
    same(box.call(editor._pyflakes_errors, path), want)
    same(editor._pyflakes_errors(pathlib.Path(path)), want)


def test_pyflakes_errors_unreadable_file(box):
    for rel, data in (("bad.py", b"x = '\xff'\n"),):
        box.write(rel, data)
    (box.project / "dir.py").mkdir()
    for name in ("bad.py", "dir.py", "missing.py"):
        assert box.call(editor._pyflakes_errors, str(box.project / name)) is None


def test_python_commit_check(box):
    path = box.write("pkg/a.py", "def f():\n    return x\n")
    assert check(box, {path: "def f():\n    return 1\n"}) == ["a.py: python error: undefined name 'x' (line 2)"]
    assert check(box, {path: "def f():\n    return x\n"}) == []
    broken = box.write("pkg/b.py", "def f(:\n")
    assert check(box, {broken: "def f():\n    pass\n"}) == []


class FakeMessage:
    def __init__(self, message, args, lineno):
        self.message, self.message_args, self.lineno = message, args, lineno


def message_kind(name, base=FakeMessage):
    return type(name, (base,), {})


def test_reporter_kinds_templates_and_order(box, monkeypatch, same):
    Undefined = message_kind("UndefinedName")
    Similar = message_kind("UndefinedNameLike", Undefined)
    Local = message_kind("UndefinedLocal")
    Unused = message_kind("UnusedImport")
    reporters = []

    def check(source, filename, reporter):
        reporters.append(reporter)
        assert filename == str(path)
        reporter.syntaxError(filename, "msg", 1, 2, "text")
        reporter.unexpectedError(filename, "msg")
        reporter.flake(Local("local %r at %d", ("v", 3), 9))
        reporter.flake(Similar("similar %r", ("s",), 1))
        reporter.flake(Unused("%r unused", ("os",), 2))
        reporter.flake(Undefined("bad %d template", ("not a number",), 4))
        return 99

    monkeypatch.setitem(sys.modules, "pyflakes.api", types.SimpleNamespace(check=check))
    path = box.project / "a.py"
    path.write_text("x = 1\n")
    same(editor._pyflakes_errors(str(path)), [("local 'v' at 3", 9), ("bad %d template", 4)])
    editor._pyflakes_errors(str(path))
    a, b = reporters
    assert type(a) is not type(b)
    assert type(a).__name__ == "_Collector" and type(a).__bases__ == (object,)

    def failing(source, filename, reporter):
        raise RuntimeError("checker broke")

    monkeypatch.setitem(sys.modules, "pyflakes.api", types.SimpleNamespace(check=failing))
    assert editor._pyflakes_errors(str(path)) is None


def test_pyflakes_missing_gives_no_verdict(tmp_path):
    py = tmp_path / "a.py"
    py.write_text("print(undefined)\n")
    script = (
        "import sys\n"
        "sys.modules['pyflakes'] = None\n"
        "import editor\n"
        f"p = {str(py)!r}\n"
        "print(editor._pyflakes_errors(p), editor._pyflakes_errors(p))\n"
        "print(editor.commit_time_check({p: 'print(1)\\n'}))\n"
        "print(editor._semantic_delta_check(p, 'python', 'print(1)\\n'))\n"
    )
    env = dict(os.environ, TMPDIR=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, check=True)
    assert out.stdout == "None None\n[]\nNone\n"
