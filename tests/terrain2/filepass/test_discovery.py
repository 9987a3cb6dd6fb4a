import os

import pytest

import terrain2
from unprivileged import as_unprivileged


def make(root, *paths, text="x"):
    for p in paths:
        full = os.path.join(root, p)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def rel(root, paths):
    prefix = str(root) + "/"
    assert all(p.startswith(prefix) for p in paths)
    return sorted(p[len(prefix):] for p in paths)


def walk(root, skip=None):
    return rel(root, list(terrain2.iter_files(str(root), skip)))


def listed(d):
    return [e.name for e in os.scandir(d)]


def reference_order(target, skip):
    """The walk order stated for discovery: the target's entries, then
    depth-first from the most recently found directory, listing order."""
    out = []

    def produce(d):
        for name in listed(d):
            p = os.path.join(d, name)
            comps = os.path.relpath(p, target).split("/")
            if os.path.isfile(p) and not any(c.lower() in skip for c in comps):
                out.append(p)

    produce(target)
    stack = [target]
    while stack:
        d = stack.pop()
        for name in listed(d):
            sub = os.path.join(d, name)
            if os.path.isdir(sub) and not os.path.islink(sub):
                produce(sub)
                stack.append(sub)
    return out


def test_walk_order_is_listing_order_depth_first(tmp_path):
    names = ["m.py", "a/1.py", "a/b/2.py", "a/b/c/3.py", "a/z/4.py", "q/5.py", "q/r/6.py", "q/s/7.py",
             "k/l/m/n/8.py", "zz.js", "a/9.go"]
    make(tmp_path, *names)
    got = list(terrain2.iter_files(str(tmp_path)))
    assert got == reference_order(str(tmp_path), {"node_modules"})
    assert sorted(got) == sorted(os.path.join(str(tmp_path), n) for n in names)


def test_skip_rules(tmp_path):
    make(tmp_path, "src/a.py", ".git/config.py", "Node_Modules/x.js", "sub/.GIT/y.py", "sub/vendor/z.go",
         "bin", "src/target", "deep/VENV/lib/w.py", "deep/ok/v.py")
    assert walk(tmp_path) == ["deep/ok/v.py", "src/a.py"]
    # An empty set skips nothing beyond the ignore file.
    assert walk(tmp_path, set()) == sorted(["src/a.py", ".git/config.py", "Node_Modules/x.js", "sub/.GIT/y.py",
                                            "sub/vendor/z.go", "bin", "src/target", "deep/VENV/lib/w.py",
                                            "deep/ok/v.py"])
    # The caller's names replace the defaults and need not be lower-case.
    assert walk(tmp_path, {"SRC", "Deep"}) == sorted(
        [".git/config.py", "Node_Modules/x.js", "sub/.GIT/y.py", "sub/vendor/z.go", "bin"])
    assert walk(tmp_path, ["src"]) == walk(tmp_path, frozenset({"src"}))


def test_target_names_are_never_tested(tmp_path):
    # A project kept under a skipped name, or named like one, is analyzed.
    make(tmp_path, "bin/deps/proj/a.py", "bin/deps/proj/lib/b.py", "vendor/c.py")
    assert walk(tmp_path / "bin" / "deps" / "proj") == ["a.py", "lib/b.py"]
    assert walk(tmp_path / "vendor") == ["c.py"]
    make(tmp_path, "vendor/.orvaneignore", text="vendor\n")
    assert walk(tmp_path / "vendor") == [".orvaneignore", "c.py"]


def test_file_target_yields_itself(tmp_path):
    make(tmp_path, "node_modules/vendor", "proj/.orvaneignore", text="vendor\n")
    target = str(tmp_path / "node_modules" / "vendor")
    assert list(terrain2.iter_files(target)) == [target]
    os.symlink(target, tmp_path / "link")
    assert list(terrain2.iter_files(str(tmp_path / "link"), {"link"})) == [str(tmp_path / "link")]


def test_paths_start_with_the_target_as_given(tmp_path, monkeypatch):
    make(tmp_path, "p/a.py")
    monkeypatch.chdir(tmp_path)
    assert list(terrain2.iter_files("p")) == ["p/a.py"]
    assert list(terrain2.iter_files("p/")) == ["p/a.py"]
    assert list(terrain2.iter_files("./p")) == ["./p/a.py"]
    assert list(terrain2.iter_files(tmp_path / "p")) == [str(tmp_path / "p" / "a.py")]


def test_missing_or_odd_targets_yield_nothing(tmp_path):
    assert list(terrain2.iter_files(str(tmp_path / "absent"))) == []
    assert list(terrain2.iter_files("")) == []
    os.mkfifo(tmp_path / "fifo")
    assert list(terrain2.iter_files(str(tmp_path / "fifo"))) == []
    with pytest.raises(TypeError):
        terrain2.iter_files(b"/tmp")
    with pytest.raises(TypeError):
        terrain2.iter_files(str(tmp_path), {1})


def test_lazy_until_first_next(tmp_path):
    it = terrain2.iter_files(str(tmp_path / "later"))
    # The tree and its ignore file only appear now: the walk sees both.
    make(tmp_path, "later/a.py", "later/skipme/b.py")
    make(tmp_path, "later/.orvaneignore", text="skipme\n")
    assert iter(it) is it
    assert sorted(it) == [str(tmp_path / "later" / ".orvaneignore"), str(tmp_path / "later" / "a.py")]
    assert list(it) == []
    with pytest.raises(StopIteration):
        next(it)


def test_hidden_entries_are_walked(tmp_path):
    make(tmp_path, ".hidden/a.py", ".b.py", "x/.c/d.py")
    assert walk(tmp_path) == [".b.py", ".hidden/a.py", "x/.c/d.py"]


def test_symbolic_links(tmp_path):
    root = tmp_path / "root"
    make(tmp_path, "root/real/a.py", "root/sub/b.py", "outside/secret.py", "outside/dir/c.py")
    os.symlink(root / "real" / "a.py", root / "sub" / "alias.py")
    os.symlink("../real/a.py", root / "sub" / "relative.py")
    os.symlink(root / "real", root / "dirlink")
    os.symlink(tmp_path / "outside" / "secret.py", root / "escape.py")
    os.symlink(tmp_path / "outside" / "dir", root / "escape_dir")
    os.symlink(root / "nowhere.py", root / "dangling.py")
    # Links to files inside the root are yielded under their own path; links
    # to directories are never entered; a link out of the root is not yielded.
    assert walk(root) == ["real/a.py", "sub/alias.py", "sub/b.py", "sub/relative.py"]
    # A linked target is walked through its link.
    os.symlink(root, tmp_path / "rootlink")
    assert walk(tmp_path / "rootlink") == ["real/a.py", "sub/alias.py", "sub/b.py", "sub/relative.py"]


def test_unicode_names_fold_case(tmp_path):
    make(tmp_path, "ΟΔΟΣ/a.py", "Backups/b.py", "STRASSE/c.py", "İ/d.py", "keep/e.py")
    make(tmp_path, ".orvaneignore", text="οδος\nbackups\nstraße\ni\n")
    assert walk(tmp_path) == [".orvaneignore", "STRASSE/c.py", "keep/e.py", "İ/d.py"]
    assert walk(tmp_path, {"İ", "strasse"}) == [".orvaneignore", "keep/e.py"]


def test_undecodable_file_names_round_trip(tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9.py"
    with open(raw, "w") as f:
        f.write("x")
    (got,) = list(terrain2.iter_files(str(tmp_path)))
    assert os.fsencode(got) == raw


def test_unlistable_directory_contributes_nothing(open_dir):
    make(open_dir, "a.py", "locked/b.py", "open/c.py")
    os.chmod(os.path.join(open_dir, "locked"), 0)
    try:
        assert as_unprivileged(walk, open_dir) == ["a.py", "open/c.py"]
    finally:
        os.chmod(os.path.join(open_dir, "locked"), 0o755)


def write_ignore(root, data):
    with open(os.path.join(root, ".orvaneignore"), "wb") as f:
        f.write(data)


def test_load_ignore_lines(tmp_path):
    write_ignore(tmp_path, b"  build  \n\n# comment\n   # indented comment\nnot#comment x\nout/\nBuild\nbuild\n\t\n")
    assert terrain2.load_ignore(str(tmp_path)) == {"build", "not#comment x", "out/", "Build"}
    write_ignore(tmp_path, b"a\r\nb\r\n\r\nc\rd\x0be\xc2\x85f\xe2\x80\xa8g")
    assert terrain2.load_ignore(tmp_path) == {"a", "b", "c", "d", "e", "f", "g"}
    write_ignore(tmp_path, b"\xef\xbb\xbfa\nb\n")
    assert terrain2.load_ignore(str(tmp_path)) == {"\ufeffa", "b"}


def test_load_ignore_missing_or_unreadable(tmp_path):
    assert terrain2.load_ignore(str(tmp_path)) == set()
    assert terrain2.load_ignore(str(tmp_path / "absent")) == set()
    os.mkdir(tmp_path / ".orvaneignore")
    assert terrain2.load_ignore(str(tmp_path)) == set()


def test_ignore_file_not_utf8_is_read_with_replacement(tmp_path):
    write_ignore(tmp_path, b"caf\xe9\ngen\n")
    assert terrain2.load_ignore(str(tmp_path)) == {"caf\ufffd", "gen"}
    make(tmp_path, "gen/a.py", "src/b.py")
    assert walk(tmp_path) == [".orvaneignore", "src/b.py"]


def test_ignore_names_in_the_walk(tmp_path):
    make(tmp_path, "src/a.py", "backups/b.py", "x/Backups/c.py", "out/d.py", "keep/out/e.py")
    write_ignore(tmp_path, b"Backups\nout/\n")
    assert walk(tmp_path) == [".orvaneignore", "keep/out/e.py", "out/d.py", "src/a.py"]
    # Only the root's ignore file counts.
    write_ignore(tmp_path / "src", b"a.py\n")
    assert "src/a.py" in walk(tmp_path)
    # A missing and an empty ignore file walk alike.
    os.remove(tmp_path / ".orvaneignore")
    missing = walk(tmp_path)
    write_ignore(tmp_path, b"")
    assert [p for p in walk(tmp_path) if p != ".orvaneignore"] == missing
