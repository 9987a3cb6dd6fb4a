import builtins
import subprocess
import sys
import threading

import pytest

import editor
import langpack

U = "unexpected syntax"
M = "missing bracket/token"

GOOD_C = "int a = 1;\nint b = 2;\nint c = 3;\nint d = 4;\n"


def check(tmp_path, name, after, before=None):
    p = tmp_path / name
    p.write_bytes(after.encode() if isinstance(after, str) else after)
    return editor.syntax_check(str(p), before)


CSS_PY = '''x = 1
CSS = """
body { color: red; }
.card { margin: 0; padding: 4px; }
"""
JS = """document.getElementById('x').addEventListener('click', f);"""
'''
BROKEN_CSS_PY = CSS_PY.replace("color: red;", "color: red; }}")
# The broken literal again under another name: the same region text.
SECOND_BROKEN_CSS = BROKEN_CSS_PY.split("JS =")[0].split("x = 1\n")[1].replace("CSS", "CSS2")


@pytest.mark.parametrize("name, before, after, verdict", [
    # Python: the compile check is absolute, indentation errors included.
    ("a.py", None, "def f(:\n    pass\n", "SyntaxError: invalid syntax (line 1)"),
    ("a.py", "def f(:\n", "def f(:\nx = 1\n", "SyntaxError: invalid syntax (line 1)"),
    ("a.py", "", "if x:\npass\n",
     "SyntaxError: expected an indented block after 'if' statement on line 1 (line 2)"),
    ("a.py", None, "x = 1\n", "ok"),
    # Embedded regions: a new file gets none; an edit is judged by the delta.
    ("a.py", None, BROKEN_CSS_PY, "ok"),
    ("a.py", CSS_PY, BROKEN_CSS_PY, "embedded css unexpected syntax (line 3)"),
    ("a.py", BROKEN_CSS_PY, BROKEN_CSS_PY + "y = 2\n", "ok"),
    ("a.py", CSS_PY, CSS_PY.replace("f);", "f;"), "embedded javascript missing bracket/token (line 6)"),
    # A region whose text stands on both sides counts on both, wherever it moved;
    # the line shown is the first of the risen kind, an unchanged region's too.
    ("a.py", BROKEN_CSS_PY, BROKEN_CSS_PY + SECOND_BROKEN_CSS, "embedded css unexpected syntax (line 3)"),
    ("a.py", BROKEN_CSS_PY + SECOND_BROKEN_CSS, BROKEN_CSS_PY, "ok"),
    ("a.py", BROKEN_CSS_PY, "y = 2\n" + BROKEN_CSS_PY, "ok"),
    ("a.py", BROKEN_CSS_PY, BROKEN_CSS_PY.replace("padding: 4px;", "padding: 4px; }}"), "ok"),
    ("a.py", BROKEN_CSS_PY, BROKEN_CSS_PY.replace("f);", "f;"), "embedded javascript missing bracket/token (line 6)"),
    ("a.py", CSS_PY.replace("f);", "f;"), BROKEN_CSS_PY.replace("f);", "f;").replace("x = 1", "x = 2"),
     "embedded css unexpected syntax (line 3)"),
    # Grammar files: absolute when new, by kind when edited.
    ("app.JS", None, "function f( {\n", "javascript unexpected syntax (line 1)"),
    ("app.js", None, "function f() { return 1; }\n", "ok"),
    ("x.c", "int a = 1 @;\nint b = 1 @;\n", "int a = 1;\nint b = 1 @;\nint c = 1 @;\n", "ok"),
    ("x.c", "int a = 1 @;\n", "int a = 1;\nint x = (1;\n", "c missing bracket/token (line 2)"),
    ("x.c", "int a = 1 @;\nint b = 1;\nint c = 1 @;\n",
     "int a = 1 @;\nint b = 1 @;\nint c = 1 @;\n", "c unexpected syntax (line 1)"),
    ("x.c", "", "int a = 1 @;\n", "c unexpected syntax (line 1)"),
    ("x.h", None, "template <class T> T f();\n", "c unexpected syntax (line 1)"),
    ("x.c", None, GOOD_C, "ok"),
    ("page.htm", None, "<div><p>x</p></div>\n", "ok"),
    ("s.css", None, "a { color: red;\n", "css missing bracket/token (line 1)"),
    # Not checkable.
    ("notes.txt", None, "anything (", None),
    ("stub.pyi", None, "def f(:", None),
    ("README.md", None, "x", None),
    ("Makefile", None, "x", None),
])
def test_verdicts(tmp_path, name, before, after, verdict):
    assert check(tmp_path, name, after, before) == verdict


def test_a_nul_in_a_python_file_is_a_syntax_error_at_its_line(tmp_path):
    got = check(tmp_path, "a.py", "x = 1\ny = 2\nz = '\x00'\n", "x = 1\n")
    assert got == "SyntaxError: source code string cannot contain null bytes (line 3)"


def test_a_file_that_is_not_utf8_raises_in_the_caller(tmp_path):
    with pytest.raises(UnicodeDecodeError):
        check(tmp_path, "a.c", b"int a = 1;\n\xff\n", None)


def test_a_missing_file_or_a_directory_gives_none(tmp_path):
    assert editor.syntax_check(str(tmp_path / "gone.py")) is None
    (tmp_path / "d.py").mkdir()
    assert editor.syntax_check(str(tmp_path / "d.py"), "") is None


def test_the_compile_check_runs_on_the_big_stack_worker(tmp_path, monkeypatch):
    seen = []
    real = builtins.compile

    def recorder(source, filename, mode, *args, **kwargs):
        seen.append((threading.current_thread().name, filename, mode))
        return real(source, filename, mode, *args, **kwargs)

    monkeypatch.setattr(builtins, "compile", recorder)
    path = str(tmp_path / "a.py")
    assert check(tmp_path, "a.py", "x = 1\n") == "ok"
    assert seen == [("orvane-deepcall:syntax_check", path, "exec")]
    assert editor.syntax_check.__name__ == "syntax_check"
    assert "verdict" in editor.syntax_check.__doc__


def test_other_compile_failures_are_raised(tmp_path, monkeypatch):
    def broken(*args, **kwargs):
        raise MemoryError("no room")

    monkeypatch.setattr(builtins, "compile", broken)
    with pytest.raises(MemoryError):
        check(tmp_path, "a.py", "x = 1\n")


def test_a_deeply_nested_broken_file_is_checked(tmp_path):
    depth = 50_000
    text = "int f() { return " + "(" * depth + "1" + ")" * (depth - 1) + "; }\n"
    assert check(tmp_path, "deep.c", text) == "c missing bracket/token (line 1)"
    assert check(tmp_path, "deep.c", text, GOOD_C) == "c missing bracket/token (line 1)"


def test_editor_does_not_load_without_memory():
    code = "import sys; sys.modules['memory'] = None\ntry:\n import editor\nexcept ImportError:\n print('refused')"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "refused"


@pytest.mark.parametrize("ext, lang", [
    (".py", "python"), (".js", "javascript"), (".jsx", "javascript"), (".mjs", "javascript"),
    (".ts", "typescript"), (".tsx", "tsx"), (".h", "c"), (".hpp", "cpp"), (".cs", "csharp"),
    (".css", "css"), (".html", "html"), (".htm", "html"), (".txt", None), (".JS", None), ("", None),
])
def test_native_language(ext, lang):
    assert editor._native_language(ext) == lang


def test_module_tables():
    assert list(editor._WEB_KIND_LANG.items()) == [("css", "css"), ("js", "javascript"), ("html", "html")]
    assert list(editor._WEB_EXT_LANG) == [".css", ".html", ".htm", ".js", ".mjs", ".jsx"]


# Grammar error search.

def root(lang, text):
    return langpack.get_parser(lang).parse(text.encode()).root_node


@pytest.mark.parametrize("lang, text, first, counts, sample", [
    ("c", GOOD_C, None, {}, {}),
    ("c", "int x = (1;\n", (1, M), {M: 1}, {M: 1}),
    ("c", "int a = 1;\n@@\nint b = (1;\nint c = 1 @;\nint d = 1 @;\n", (2, U), {U: 3, M: 1}, {U: 2, M: 3}),
    ("c", "int a = 1;\r\nint b = 1;\rint c = 1 @;\n", (2, U), {U: 1}, {U: 2}),
    ("javascript", "function f( {\n", (1, U), {U: 1}, {U: 1}),
    ("nope", "int x = (1;", None, {}, {}),
])
def test_grammar_search(lang, text, first, counts, sample):
    assert editor._treesitter_error(lang, text) == first
    got_counts, got_sample = editor._treesitter_error_counts(lang, text)
    assert got_counts == counts and list(got_counts) == list(counts)
    assert got_sample == sample


def test_error_nodes_are_searched_in_preorder_without_entering_them():
    tree_root = root("c", "int a = 1;\n@@\nint b = (1;\nint c = 1 @;\n")
    out = ["kept"]
    assert editor._all_error_nodes(tree_root, out) is None
    assert out[0] == "kept"
    found = out[1:]
    assert [(n.type == "ERROR", n.is_missing, n.start_point[0]) for n in found] == [
        (True, False, 1), (False, True, 2), (True, False, 3)]
    first = editor._first_error_node(tree_root)
    assert (first.type, first.start_point) == (found[0].type, found[0].start_point)
    assert editor._first_error_node(root("c", GOOD_C)) is None


def test_a_root_error_node_is_the_only_one():
    tree_root = root("css", "}}}{{{")
    out = []
    editor._all_error_nodes(tree_root, out)
    if tree_root.type == "ERROR":
        assert len(out) == 1 and out[0].start_point == tree_root.start_point


# Embedded regions.

def css_literal(line_of_error):
    body = ["body { color: red; }", ".card { margin: 0; padding: 4px; }", "p { color: blue; }"]
    body[line_of_error - 2] += " }}"
    return 'CSS = """\n' + "\n".join(body) + '\n"""\n'


def test_web_counts_use_the_file_line_of_each_regions_first_error():
    text = "\n" * 9 + css_literal(3)  # the literal starts on line 10 (base line 9)
    assert editor._web_error_counts(text) == ({("css", U): 1}, {("css", U): 12})


def test_web_counts_count_broken_regions_by_language_and_kind():
    text = css_literal(2) + "\n" * 30 + css_literal(3)
    counts, sample = editor._web_error_counts(text)
    assert counts == {("css", U): 2}
    assert sample == {("css", U): 2}


@pytest.mark.parametrize("text", ["x = 1\n", "x = 'short { }'\n", 'DOC = """just some words, nothing more at all here"""\n'])
def test_plain_python_has_no_web_errors(text):
    assert editor._web_error_counts(text) == ({}, {})
