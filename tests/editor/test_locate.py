import itertools
import os

import pytest

import editor

AMBIGUOUS = "'{}' matches {} files -- be more specific"
OUTSIDE = "'{}' is outside the project root -- edits are confined to it"


@pytest.fixture
def tree(tmp_path):
    """A project root with a folder, a sibling whose name extends the root's,
    a folder outside and links pointing in and out."""
    root = tmp_path / "proj"
    (root / "sub").mkdir(parents=True)
    (root / "sub" / "x.py").write_text("")
    (tmp_path / "proj2").mkdir()
    (tmp_path / "outside").mkdir()
    (root / "out").symlink_to(tmp_path / "outside")
    (root / "in").symlink_to(root / "sub")
    (root / "up").symlink_to("..")
    (root / "loop").symlink_to("loop")
    (tmp_path / "alias").symlink_to(root)
    return root


@pytest.mark.parametrize("path, inside", [
    ("{root}", True),
    ("{root}/", True),
    ("{root}/sub/x.py", True),
    ("{root}/new/deeper/file.py", True),  # missing components stay as written
    ("{root}/sub/../sub/x.py", True),
    ("{root}/missing/../../outside/x", False),
    ("{root}/..", False),
    ("{tmp}/proj2/x", False),  # a sibling whose name begins with the root's
    ("{tmp}/proj2", False),
    ("{root}/out/x.py", False),  # a link pointing out
    ("{root}/out/../proj2", False),  # ".." after a link is taken from its target
    ("{root}/up/proj/sub", True),
    ("{root}/up/outside", False),
    ("{root}/in/x.py", True),
    ("{tmp}/alias/sub/x.py", True),  # another spelling of the root
    ("{root}/loop/x", True),  # a link loop stays unresolved
    ("/", False),
])
def test_within_root(tree, path, inside):
    got = editor._within_root(str(tree), path.format(root=tree, tmp=tree.parent))
    assert got is inside


def test_within_root_agrees_with_the_hosts_canonical_paths(tree):
    def reference(root, path):
        r, p = os.path.realpath(root), os.path.realpath(path)
        return p == r or p.startswith(r + "/")

    parts = ["sub", "out", "in", "up", "loop", "..", ".", "", "proj", "missing", "outside", "x.py"]
    paths = [str(tree)] + [str(tree) + "/" + "/".join(c) for c in itertools.product(parts, repeat=3)]
    for root in (str(tree), str(tree.parent / "alias"), str(tree / "in")):
        for path in paths:
            assert editor._within_root(root, path) is reference(root, path), (root, path)


def test_within_root_follows_the_roots_own_links(tree):
    alias = str(tree.parent / "alias")
    assert editor._within_root(alias, str(tree / "sub" / "x.py"))
    assert editor._within_root(alias + "/", alias)
    assert not editor._within_root(alias, str(tree.parent / "outside"))


def test_within_root_on_paths_that_do_not_exist():
    assert editor._within_root("/p/proj", "/p/proj")
    assert editor._within_root("/p/proj", "/p/proj/a/../b")
    assert not editor._within_root("/p/proj", "/p/proj2/x")
    assert not editor._within_root("/p/proj", "/p/proj/../proj2")


def test_within_root_of_relative_paths(tree, monkeypatch):
    monkeypatch.chdir(tree)
    assert editor._within_root(".", "sub/x.py")
    assert editor._within_root(str(tree), "new.py")
    assert not editor._within_root(".", "../proj2")


def test_the_file_system_root_holds_every_path():
    assert editor._within_root("/", "/")
    assert editor._within_root("/", "/etc/passwd")
    assert editor._within_root("//", "/x")


def test_a_nul_byte_raises_as_the_hosts_path_functions_do(tree):
    with pytest.raises(ValueError):
        editor._within_root(str(tree), str(tree) + "/a\0/../../x")
    with pytest.raises(ValueError):
        editor.resolve_target(str(tree), "../x\0", [])


KNOWN = ["src/app.py", "lib/helpers.py", "README.md"]


@pytest.mark.parametrize("path_str, known, want", [
    # case- and separator-insensitive, the hit spelled as the map writes it
    ("App.PY", KNOWN, "src/app.py"),
    ("src\\app.py", KNOWN, "src/app.py"),
    ("SRC\\APP.PY", KNOWN, "src/app.py"),
    ("readme.md", KNOWN, "README.md"),
    ("src/App.py", ["Src/App.py"], "Src/App.py"),
    # a suffix starts at a "/" of the known path
    ("pp.py", ["app.py", "src/app.py"], "pp.py"),
    ("c/app.py", ["src/app.py"], "c/app.py"),
    # a longer path picks one of several files of that name
    ("a/app.py", ["app.py", "a/app.py", "b/app.py"], "a/app.py"),
    ("b\\APP.py", ["app.py", "a/app.py", "b/app.py"], "b/app.py"),
    # full lower-casing: one character may become two
    ("i\u0307ndex.md", ["docs/\u0130ndex.md"], "docs/\u0130ndex.md"),
    ("\u0130NDEX.MD", ["docs/i\u0307ndex.md"], "docs/i\u0307ndex.md"),
    ("\u03a3\u039f\u03a6\u039f\u03a3", ["d/\u03c3\u03bf\u03c6\u03bf\u03c2"], "d/\u03c3\u03bf\u03c6\u03bf\u03c2"),  # final sigma
    # not in the map: joined onto the root, whether or not it exists
    ("new/module.py", KNOWN, "new/module.py"),
    ("sub/./x.py", KNOWN, "sub/x.py"),
    ("sub//x.py", KNOWN, "sub/x.py"),
    ("sub/../sub/x.py", [], "sub/x.py"),
    ("in/x.py", [], "in/x.py"),  # a link that stays inside keeps its spelling
    ("..\\..\\x.py", [], "..\\..\\x.py"),  # no separator on POSIX: one odd name inside the root
    ("", [], ""),
])
def test_resolve_target_finds_one_file(tree, path_str, known, want):
    got = editor.resolve_target(str(tree), path_str, known)
    assert got == (str(tree) + "/" + want if want else str(tree))


def test_resolve_target_accepts_absolute_paths(tree):
    inside = str(tree / "deep" / "file.py")
    assert editor.resolve_target(str(tree), inside, KNOWN) == inside
    assert editor.resolve_target(str(tree), str(tree) + "//deep/./x/../file.py", KNOWN) == inside
    # A map of an older schema holds absolute paths; they are taken as they are.
    known = [str(tree / "src" / "app.py")]
    assert editor.resolve_target(str(tree), "app.py", known) == known[0]


def test_root_spellings_join_cleanly(tree):
    assert editor.resolve_target(str(tree) + "/", "app.py", KNOWN) == str(tree / "src" / "app.py")
    assert editor.resolve_target(str(tree) + "/", "new.py", []) == str(tree / "new.py")


def test_resolve_target_against_a_relative_root(tree, monkeypatch):
    monkeypatch.chdir(tree.parent)
    assert editor.resolve_target("proj", "App.py", KNOWN) == str(tree / "src" / "app.py")
    assert editor.resolve_target("proj", "sub/y.py", KNOWN) == str(tree / "sub" / "y.py")


@pytest.mark.parametrize("path_str, known, count, candidates", [
    ("app.py", ["app.py", "a/app.py", "b/app.py"], 3, ["app.py", "a/app.py", "b/app.py"]),
    # an exact match does not win over a deeper file with the same tail
    ("App.py", ["x/app.py", "App.py"], 2, ["x/app.py", "App.py"]),
    ("util.py", [f"m{i}/util.py" for i in range(12)] + ["util.pyc"], 12, [f"m{i}/util.py" for i in range(8)]),
    ("a\\b.py", ["x/A/B.py", "a/b.py", "c/a/b.py"], 3, ["x/A/B.py", "a/b.py", "c/a/b.py"]),
])
def test_an_ambiguous_name_is_refused_with_its_candidates(tree, same, path_str, known, count, candidates):
    got = editor.resolve_target(str(tree), path_str, known)
    same(got, {"error": AMBIGUOUS.format(path_str, count), "candidates": candidates})


@pytest.mark.parametrize("path_str", [
    "../outside.py",
    "sub/../../proj2/x.py",
    "out/x.py",  # a link inside the root that points out
    "out",
    "up/outside/x.py",
    "{tmp}/outside/x.py",
    "{tmp}/proj2/x.py",
    "/etc/passwd",
])
def test_a_path_outside_the_root_is_refused(tree, same, path_str):
    path_str = path_str.format(tmp=tree.parent)
    got = editor.resolve_target(str(tree), path_str, KNOWN)
    same(got, {"error": OUTSIDE.format(path_str)})


def test_nothing_is_created(tree):
    before = sorted(os.listdir(tree))
    editor.resolve_target(str(tree), "new/deeper/module.py", [])
    editor._within_root(str(tree), str(tree / "new" / "x.py"))
    assert sorted(os.listdir(tree)) == before


def test_known_paths_may_be_any_sequence_of_str(tree):
    table = {"src/app.py": [], "lib/a.py": []}
    assert editor.resolve_target(str(tree), "app.py", table.keys()) == str(tree / "src" / "app.py")
    assert editor.resolve_target(str(tree), "a.py", ("lib/a.py",)) == str(tree / "lib" / "a.py")


@pytest.mark.parametrize("args", [
    (1, "a.py", []),
    ("/r", None, []),
    ("/r", "a.py", ["ok.py", 3]),
    ("/r", "a.py", None),
])
def test_wrong_argument_types_raise(args):
    with pytest.raises(TypeError):
        editor.resolve_target(*args)


def test_undecodable_names_round_trip(tree):
    name = os.fsdecode(b"caf\xe9.py")
    assert editor.resolve_target(str(tree), name, ["x/" + name]) == str(tree) + "/x/" + name
    got = editor.resolve_target(str(tree), name, ["a/" + name, "b/" + name])
    assert got == {"error": AMBIGUOUS.format(name, 2), "candidates": ["a/" + name, "b/" + name]}
    assert editor.resolve_target(str(tree), os.fsdecode(b"caf\xc9.py"), ["x/" + name]) == \
        str(tree) + "/" + os.fsdecode(b"caf\xc9.py")
