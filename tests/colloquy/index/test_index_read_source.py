import json
import os

import pytest

import colloquy
from listing_maps import make_index, make_map

RAW_NOTE = "read as a raw file -- not in the code map (no symbols/edges for it)"
FN = "m.py::big#Function"


def lines(n, word="line"):
    return "".join(f"{word} {k}\n" for k in range(1, n + 1))


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """A root with m.py (big at 101-300 of 320 lines), an empty file, notes and docs the map leaves out."""
    root = tmp_path / "root"
    (root / "notes").mkdir(parents=True)
    (root / "docs").mkdir()
    (root / "m.py").write_text(lines(320))
    (root / "empty.py").write_text("")
    (root / "notes" / "plan.txt").write_text(lines(100, "plan"))
    (root / "docs" / "a.md").write_text("# A\n\ntext\n")
    (tmp_path / "outside.txt").write_text("secret\n")
    files = {"m.py": [("F", "big", 101, 300), ("F", "tail", 310, 400)], "empty.py": []}
    ix = make_index(monkeypatch, make_map(files), str(root))
    return ix, root


def expect_lines(lo, hi):
    return "\n".join(f"line {k}" for k in range(lo, hi + 1))


CLAMPED = "window clamped to the symbol's span; showing lines 101-110 (symbol spans 101-300)"
OUTSIDE = "requested window [305, 308] is outside the symbol's span (101-300); showing the whole symbol"


@pytest.mark.parametrize("start, end, lo, hi, note", [
    (151, 155, 151, 155, None),
    (90, 110, 101, 110, CLAMPED),
    (305, 308, 101, 300, OUTSIDE),
    (290, None, 290, 300, None),
    (None, None, 101, 300, None),
    (101, 300, 101, 300, None),
    (250, 9999, 250, 300, "window clamped to the symbol's span; showing lines 250-300 (symbol spans 101-300)"),
])
def test_symbol_windows(tree, same, start, end, lo, hi, note):
    ix, _ = tree
    out = ix.read_source(FN, start, end)
    want = dict(ix._brief(FN), start_line=lo, end_line=hi)
    if note:
        want["window_note"] = note
    want["source"] = expect_lines(lo, hi)
    same(out, want)


M_LINES = "; ask for lines within 1-320"


@pytest.mark.parametrize("name, start, end, error", [
    (FN, 155, 151, "window [155, 151] starts after it ends -- m.py has 320 lines" + M_LINES),
    (FN, None, 50, "window [101, 50] starts after it ends -- m.py has 320 lines" + M_LINES),
    (FN, 400, 420, "window [400, 420] lies outside the file -- m.py has 320 lines" + M_LINES),
    ("m.py", 50, 10, "window [50, 10] starts after it ends -- m.py has 320 lines" + M_LINES),
    ("m.py", 5000, 5010, "window [5000, 5010] lies outside the file -- m.py has 320 lines" + M_LINES),
    ("m.py", 321, None, "window [321, 320] starts after it ends -- m.py has 320 lines" + M_LINES),
    ("m.py", -5, 0, "window [-5, 0] lies outside the file -- m.py has 320 lines" + M_LINES),
    ("empty.py", 1, 1, "window [1, 1] lies outside the file -- empty.py has 0 lines"),
    ("notes/plan.txt", 500, 600, "window [500, 600] lies outside the file -- notes/plan.txt has 100 lines; ask for "
                                 "lines within 1-100"),
    ("notes/plan.txt", 9, 3, "window [9, 3] starts after it ends -- notes/plan.txt has 100 lines; ask for lines "
                             "within 1-100"),
    ("notes/plan.txt", 150, None, "window [150, 100] starts after it ends -- notes/plan.txt has 100 lines; ask for "
                                  "lines within 1-100"),
])
def test_a_window_that_misses_the_file_is_an_error_naming_its_line_count(tree, name, start, end, error):
    ix, _ = tree
    out = ix.read_source(name, start, end)
    assert out["error"] == error and "source" not in out
    if name == "notes/plan.txt":
        assert out == {"id": name, "path": name, "error": error}
    else:
        assert out == dict(ix._brief(ix._resolve_one(name)["id"]), error=error)
    assert colloquy._safe_json("read_source", out) == json.dumps(out)


def test_a_file_path_reads_the_whole_file_and_an_empty_file_has_no_lines(tree):
    ix, root = tree
    out = ix.read_source("m.py")
    assert (out["id"], out["start_line"], out["end_line"]) == ("m.py::<module>", 1, 320)
    assert out["source"] == expect_lines(1, 320)
    assert ix.read_source("m.py", 5, 6)["source"] == "line 5\nline 6"
    empty = ix.read_source("empty.py")
    assert (empty["start_line"], empty["end_line"], empty["source"]) == (1, 0, "")


def test_a_shrunk_file_gives_the_lines_it_still_has(tree):
    ix, root = tree
    (root / "m.py").write_text(lines(305))
    out = ix.read_source("m.py::tail#Function")
    assert (out["start_line"], out["end_line"], out["source"]) == (310, 400, "")
    (root / "m.py").write_text(lines(150))
    out = ix.read_source(FN)
    assert (out["start_line"], out["end_line"], out["source"]) == (101, 300, expect_lines(101, 150))


@pytest.mark.parametrize("data, want", [
    (b"a\x0cb\rc\r\nd\ne", ["a", "b", "c", "d", "e"]),
    (b"a\x0bb\x1cc\x1dd\x1ee", ["a", "b", "c", "d", "e"]),
    ("a\u0085b\u2028c\u2029d\n".encode(), ["a", "b", "c", "d"]),
    (b"\xef\xbb\xbfbom\r\n\r\nx\r", ["\ufeffbom", "", "x"]),
    (b"bad \xff\xc3 bytes\n\xe2\x82", ["bad \ufffd\ufffd bytes", "\ufffd"]),
    (b"\n\n", ["", ""]),
])
def test_line_boundaries_and_decoding(tmp_path, monkeypatch, data, want):
    (tmp_path / "f.py").write_bytes(data)
    ix = make_index(monkeypatch, make_map({"f.py": []}), str(tmp_path))
    out = ix.read_source("f.py")
    assert out["source"] == "\n".join(want) and out["end_line"] == len(want)
    raw = ix._read_raw_file("f.py", None, None)
    assert raw["source"] == out["source"]


def test_a_raw_file(tree, same):
    ix, _ = tree
    same(ix.read_source("notes/plan.txt"), {
        "id": "notes/plan.txt", "path": "notes/plan.txt", "start_line": 1, "end_line": 100, "kind": "file",
        "not_indexed": True, "note": RAW_NOTE, "source": "\n".join(f"plan {k}" for k in range(1, 101))})


@pytest.mark.parametrize("name", ["/docs/a.md", " docs\\a.md ", "//docs/a.md"])
def test_a_rooted_name_reads_below_the_root(tree, name):
    ix, _ = tree
    out = ix.read_source(name)
    assert (out["id"], out["path"], out["source"]) == ("docs/a.md", "docs/a.md", "# A\n\ntext")


@pytest.mark.parametrize("start, end, lo, hi, note", [
    (40, 9999, 40, 100, None),
    (None, 3, 1, 3, None),
    (0, 2, 1, 2, None),
    (100, None, 100, 100, None),
])
def test_raw_windows(tree, start, end, lo, hi, note):
    ix, _ = tree
    out = ix.read_source("notes/plan.txt", start, end)
    assert (out["start_line"], out["end_line"]) == (lo, hi)
    assert out.get("window_note") == note
    assert out["source"] == "\n".join(f"plan {k}" for k in range(lo, hi + 1))


def test_names_outside_the_tree_or_unusable_as_paths_match_nothing(tree):
    ix, root = tree
    os.symlink(root.parent / "outside.txt", root / "notes" / "out.txt")
    os.symlink("loop", root / "loop")
    for name in ["../outside.txt", "notes/out.txt", "notes", "a\x00b", "loop", "nope.txt", "notes/../../outside.txt"]:
        assert ix.read_source(name) == {"error": "no symbol or file matching " + repr(name)}, name
        assert ix._read_raw_file(name, None, None) is None
    assert ix._read_raw_file("", None, None) is None and ix._read_raw_file(None, 1, 2) is None
    assert ix.read_source("../outside.txt") == {"error": "no symbol or file matching '../outside.txt'"}


def test_a_link_inside_the_tree_is_followed(tree):
    ix, root = tree
    os.symlink("plan.txt", root / "notes" / "alias.txt")
    assert ix.read_source("notes/alias.txt")["end_line"] == 100


def test_without_a_root_there_is_no_raw_fallback(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "notes.txt").write_text("x\n")
    ix = make_index(monkeypatch, make_map({"m.py": []}))
    assert ix.read_source("notes.txt") == {"error": "no symbol or file matching 'notes.txt'"}
    assert ix._read_raw_file("notes.txt", None, None) is None


def test_max_chars_cuts_in_characters(tmp_path, monkeypatch):
    (tmp_path / "t.py").write_text("é" * 5 + "\n" + "x" * 19)  # 25 characters joined
    ix = make_index(monkeypatch, make_map({"t.py": []}), str(tmp_path))
    out = ix.read_source("t.py", max_chars=10)
    assert out["source"] == "é" * 5 + "\nxxxx"
    assert out["truncated"] == ("showing the first 10 characters of a 25-character span -- narrow the line window "
                                "(or read a smaller symbol) for the rest")
    assert "truncated" not in ix.read_source("t.py", max_chars=25)
    with pytest.raises(TypeError):
        ix.read_source("t.py", None, None, 10)  # keyword-only


@pytest.mark.parametrize("args, kwargs, named", [
    (("m.py", "3"), {}, "start_line"),
    (("m.py", None, 2.0), {}, "end_line"),
    (("nothing-here",), {"max_chars": "10"}, "max_chars"),
    (([],), {}, "name_or_id"),
])
def test_bad_arguments_raise_type_error_naming_them(tree, args, kwargs, named):
    ix, _ = tree
    with pytest.raises(TypeError, match=named):
        ix.read_source(*args, **kwargs)


@pytest.mark.parametrize("path", ["../x.py", "/abs/x.py", "sub/../../x.py"])
def test_a_symbol_whose_file_lies_outside_the_root_is_refused(tmp_path, monkeypatch, same, path):
    root = tmp_path / "root"
    (root / "sub").mkdir(parents=True)
    (tmp_path / "x.py").write_text("def f():\n    pass\n")
    data = make_map({path: [("F", "f", 1, 2)]})
    ix = make_index(monkeypatch, data, str(root))
    fid = f"{path}::f#Function"
    shown = path if path.startswith("/") else f"{root}/{path}"
    same(ix.read_source(fid), dict(ix._brief(fid), error="source file not available at " + shown))


def test_without_a_root_absolute_and_dotdot_paths_are_refused(tmp_path, monkeypatch):
    work = tmp_path / "work"
    work.mkdir()
    (tmp_path / "x.py").write_text("a\n")
    (work / "y.py").write_text("b\n")
    monkeypatch.chdir(work)
    ix = make_index(monkeypatch, make_map({"../x.py": [], str(tmp_path / "x.py"): [], "y.py": []}))
    assert ix.read_source("../x.py::<module>")["error"] == "source file not available at ../x.py"
    assert ix.read_source(f"{tmp_path}/x.py::<module>")["error"].endswith(f"{tmp_path}/x.py")
    assert ix.read_source("y.py::<module>")["source"] == "b"


def test_a_file_replaced_by_a_link_out_is_refused(tree):
    ix, root = tree
    (root / "m.py").unlink()
    os.symlink(root.parent / "outside.txt", root / "m.py")
    assert ix.read_source(FN)["error"] == f"source file not available at {root}/m.py"


def test_a_missing_or_unreadable_symbol_file(tree):
    ix, root = tree
    (root / "m.py").unlink()
    (root / "m.py").mkdir()
    assert ix.read_source("m.py")["error"] == f"source file not available at {root}/m.py"
    (root / "m.py").rmdir()
    assert ix.read_source(FN)["error"] == f"source file not available at {root}/m.py"


def test_a_huge_raw_file_stops_at_the_last_whole_line_within_the_bound(tmp_path, monkeypatch):
    cap = colloquy.RAW_READ_MAX_CHARS
    assert cap == 4194304
    line = "x" * 99
    count = 10 * 1024 * 1024 // 100
    (tmp_path / "data.csv").write_text((line + "\n") * count)
    ix = make_index(monkeypatch, make_map({"m.py": []}), str(tmp_path))
    out = ix.read_source("data.csv")
    shown = (cap + 1) // 100  # each line and its separator take 100 characters
    assert (out["start_line"], out["end_line"]) == (1, shown)
    assert len(out["source"]) == shown * 100 - 1 <= cap
    assert out["window_note"] == (f"showing lines 1-{shown} of {count} -- the file is too large to return whole; "
                                  "pass start_line and end_line for the rest")
    small = ix.read_source("data.csv", 1, 3)
    assert "window_note" not in small and small["source"] == "\n".join([line] * 3)
    inverted = ix.read_source("data.csv", 5, 2)
    assert inverted["error"] == (f"window [5, 2] starts after it ends -- data.csv has {count} lines; ask for lines "
                                 f"within 1-{count}")
