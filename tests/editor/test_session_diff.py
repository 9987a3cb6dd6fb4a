"""session_diff: the unified diff of every touched file against its first-touch text."""
import difflib
import os
import random

import pytest

import editor

BOUNDARIES = ["\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029"]


def oracle(old, new, name):
    return "\n".join(difflib.unified_diff(old.splitlines(), new.splitlines(), "a/" + name, "b/" + name,
                                          lineterm=""))


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def numbered(n):
    return "".join(f"line {k}\n" for k in range(1, n + 1))


def changed(text, *line_numbers):
    lines = text.splitlines(keepends=True)
    for k in line_numbers:
        lines[k - 1] = f"CHANGED {k}\n"
    return "".join(lines)


# --- the seeded corpus against the host's difflib -------------------------------------------------

def _vocabulary(rng):
    words = ["", "", "    pass", "}", "return x", "x = 1", "# note", "else:", "é ü", "\t\tdeep"]
    return words + [f"text {rng.randrange(1000)}" for _ in range(rng.randrange(3, 40))]


def _lines(rng, n, vocab):
    return [rng.choice(vocab) for _ in range(n)]


def _edit(rng, lines, vocab):
    out = list(lines)
    for _ in range(rng.randrange(0, 8)):
        kind = rng.choice(["edit", "insert", "delete", "move", "blank", "repeat"])
        at = rng.randrange(len(out) + 1)
        if kind == "edit" and out:
            out[min(at, len(out) - 1)] = rng.choice(vocab) + "!"
        elif kind == "insert":
            out[at:at] = _lines(rng, rng.randrange(1, 6), vocab)
        elif kind == "delete":
            del out[at:at + rng.randrange(1, 6)]
        elif kind == "move" and out:
            size = rng.randrange(1, 8)
            block = out[at:at + size]
            del out[at:at + size]
            to = rng.randrange(len(out) + 1)
            out[to:to] = block
        elif kind == "blank":
            out[at:at] = [""] * rng.randrange(1, 4)
        elif kind == "repeat" and out:
            out[at:at] = [rng.choice(out)] * rng.randrange(2, 9)
    return out


def _join(rng, lines, terminators):
    if not lines:
        return ""
    text = "".join(line + rng.choice(terminators) for line in lines)
    if rng.random() < 0.3:
        text = text[:-1] if not text.endswith("\r\n") else text[:-2]
    return text


def _case(rng):
    vocab = _vocabulary(rng)
    size = rng.choice([0, 1, 2, 5, 12, 30, 60, 199, 200, 201, 250, 400])
    if size >= 199 and rng.random() < 0.7:
        # Few distinct lines: many of them pass the popular threshold of the new text.
        vocab = vocab[:rng.randrange(2, 8)]
    old = _lines(rng, size, vocab)
    new = _edit(rng, old, vocab)
    if rng.random() < 0.1:
        new = old[:] if rng.random() < 0.5 else []
    # The old text may use every line boundary; the new one is read from disk, where CR becomes LF.
    old_text = _join(rng, old, BOUNDARIES)
    new_text = _join(rng, new, [t for t in BOUNDARIES if "\r" not in t] if rng.random() < 0.7 else ["\n", "\r\n", "\r"])
    return old_text, new_text


@pytest.mark.parametrize("seed", range(6))
def test_each_section_equals_the_hosts_unified_diff_on_a_seeded_corpus(tmp_path, seed):
    rng = random.Random(seed)
    path = tmp_path / "mod.py"
    for n in range(120):
        old_text, new_text = _case(rng)
        write(path, new_text)
        now = new_text.replace("\r\n", "\n").replace("\r", "\n")
        got = editor.session_diff({str(path): old_text})
        assert got == oracle(old_text, now, "mod.py"), (seed, n, old_text, new_text)


@pytest.mark.parametrize("size", [199, 200, 201, 300])
def test_popular_lines_of_the_new_text_follow_the_hosts_threshold(tmp_path, size):
    # Around the thresholds: a line held exactly (size // 100 + 1) times is not popular, one more time is.
    rng = random.Random(size)
    path = tmp_path / "p.txt"
    for extra in range(4):
        new = [f"u{k}" for k in range(size)]
        limit = size // 100 + 1
        for k in rng.sample(range(size), limit + extra - 1):
            new[k] = "same"
        old = list(new)
        for k in rng.sample(range(size), 6):
            old[k] = "same" if rng.random() < 0.5 else f"old {k}"
        old_text, new_text = "\n".join(old) + "\n", "\n".join(new) + "\n"
        write(path, new_text)
        assert editor.session_diff({str(path): old_text}) == oracle(old_text, new_text, "p.txt")


@pytest.mark.parametrize("sep", BOUNDARIES)
def test_every_line_boundary_splits_the_old_text(tmp_path, sep):
    path = tmp_path / "f.txt"
    write(path, "a\nb\nc\n")
    old = sep.join(["a", "B", "c"]) + sep
    assert editor.session_diff({str(path): old}) == "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n a\n-B\n+b\n c"


# --- the listed edge cases ---------------------------------------------------------------------------

def test_an_empty_table_gives_the_empty_text():
    assert editor.session_diff({}) == ""


@pytest.mark.parametrize("old, now", [
    ("a\nb\n", "a\nb\n"),      # unchanged
    ("a\nb", "a\nb\n"),        # final line feed added
    ("a\nb\n", "a\nb"),        # final line feed removed
    ("a\r\nb\r\n", "a\nb\n"),  # CR LF turned into LF
    ("a\rb\r", "a\nb\n"),
    (None, ""),                # created empty
])
def test_no_section_when_the_lines_are_the_same(tmp_path, old, now):
    path = tmp_path / "x.py"
    write(path, now)
    assert editor.session_diff({str(path): old}) == ""


def test_one_changed_line_in_twenty_gives_one_hunk_with_three_lines_of_context(tmp_path):
    path = tmp_path / "x.py"
    write(path, changed(numbered(20), 10))
    want = "\n".join([
        "--- a/x.py", "+++ b/x.py", "@@ -7,7 +7,7 @@",
        " line 7", " line 8", " line 9", "-line 10", "+CHANGED 10", " line 11", " line 12", " line 13",
    ])
    assert editor.session_diff({str(path): numbered(20)}) == want


@pytest.mark.parametrize("lines, headers", [
    ((1,), ["@@ -1,4 +1,4 @@"]),
    ((20,), ["@@ -17,4 +17,4 @@"]),
    ((3, 10), ["@@ -1,13 +1,13 @@"]),
    ((3, 11), ["@@ -1,6 +1,6 @@", "@@ -8,7 +8,7 @@"]),
])
def test_hunk_headers(tmp_path, lines, headers):
    path = tmp_path / "x.py"
    write(path, changed(numbered(20), *lines))
    got = editor.session_diff({str(path): numbered(20)})
    assert [line for line in got.split("\n") if line.startswith("@@")] == headers
    assert got == oracle(numbered(20), changed(numbered(20), *lines), "x.py")


@pytest.mark.parametrize("old, now, want", [
    (None, "one\ntwo\n", ["@@ -0,0 +1,2 @@", "+one", "+two"]),
    (None, "one\n", ["@@ -0,0 +1 @@", "+one"]),
    ("a\nb\nc\n", None, ["@@ -1,3 +0,0 @@", "-a", "-b", "-c"]),
    ("a\n", None, ["@@ -1 +0,0 @@", "-a"]),
])
def test_created_and_deleted_files(tmp_path, old, now, want):
    path = tmp_path / "new.py"
    if now is not None:
        write(path, now)
    assert editor.session_diff({str(path): old}) == "\n".join(["--- a/new.py", "+++ b/new.py"] + want)


def test_a_created_file_deleted_again_gives_nothing(tmp_path):
    assert editor.session_diff({str(tmp_path / "gone.py"): None}) == ""


def test_a_directory_at_the_path_reads_as_empty(tmp_path):
    (tmp_path / "d").mkdir()
    assert editor.session_diff({str(tmp_path / "d"): "x\n"}) == "--- a/d\n+++ b/d\n@@ -1 +0,0 @@\n-x"


def test_sections_follow_the_paths_in_code_point_order_with_the_same_headers(tmp_path):
    for d in ("a", "b", "B"):
        (tmp_path / d).mkdir()
        write(tmp_path / d / "x.py", d + "\n")
    touched = {str(tmp_path / d / "x.py"): "old\n" for d in ("b", "a", "B")}
    section = "--- a/x.py\n+++ b/x.py\n@@ -1 +1 @@\n-old\n+{}"
    assert editor.session_diff(touched) == "\n\n".join(section.format(d) for d in ("B", "a", "b"))
    assert list(touched.values()) == ["old\n"] * 3


def test_a_backslash_path_takes_the_name_after_its_last_backslash(tmp_path):
    path = tmp_path / "src\\pkg\\mod.py"
    write(path, "new\n")
    assert editor.session_diff({str(path): "old\n"}) == "--- a/mod.py\n+++ b/mod.py\n@@ -1 +1 @@\n-old\n+new"


def test_a_file_that_is_not_utf8_fails_the_whole_call(tmp_path):
    write(tmp_path / "a.py", "fine\n")
    (tmp_path / "b.py").write_bytes(b"ok\n\xff\xfe\n")
    touched = {str(tmp_path / "a.py"): "old\n", str(tmp_path / "b.py"): "ok\n"}
    with pytest.raises(UnicodeDecodeError) as err:
        editor.session_diff(touched)
    assert err.value.start == 3


def test_a_path_with_a_null_byte_is_refused_not_shortened(tmp_path):
    write(tmp_path / "a.py", "new\n")
    with pytest.raises(ValueError, match="embedded null byte"):
        editor.session_diff({str(tmp_path / "a.py") + "\0.txt": "old\n"})


@pytest.mark.parametrize("touched, error", [
    ([], TypeError),
    ({"/x": 1}, TypeError),
    ({1: None}, TypeError),
])
def test_bad_tables_raise(touched, error):
    with pytest.raises(error):
        editor.session_diff(touched)
