"""The reindex's own walk: each file's status read as its directory is
listed, the skipped directories taken from the walk, the first changed file
analyzed beside the rest of the walk. Every case is checked against what the
analyzer's own functions give when called."""
import os
import types

import pytest

import colloquy
from upkeep_tree import write_tree

terrain2 = colloquy.terrain2


def skipped_by_function(root):
    return terrain2.find_skipped_dirs(root, colloquy._LIVE_SCAN_SKIP_DIRS)


def def_names(doc, rel):
    for record in doc["files"]:
        if record["path"] == rel:
            return sorted(d["name"] for d in record["structure"])
    return None


def linked(target, name):
    def make(root):
        os.symlink(os.path.join(root, target), os.path.join(root, name))
    return make


def many_skipped(root):
    for i in range(60):
        write_tree(root, {f"d{i:02d}/node_modules/x.js": "var a;\n"})


def ignored_name(root):
    write_tree(root, {".orvaneignore": "generated\n", "generated/g.py": "g = 1\n", "pkg/Generated/h.py": "h = 1\n"})


LAYOUTS = {
    "none": None,
    "nested and mixed case": {"node_modules/m.js": "var a;\n", "pkg/sub/__PYCACHE__/c.py": "c = 1\n",
                              "pkg/.git/config": "[core]\n", "pkg/sub/ok.py": "ok = 1\n"},
    "a skipped name inside a skipped directory": {"node_modules/node_modules/m.js": "var a;\n"},
    "a link to a skipped directory": lambda root: (write_tree(root, {"real/node_modules/m.js": "var a;\n"}),
                                                   linked("real/node_modules", "pkg/.venv")(root)),
    "a file with a skipped name": {"pkg/node_modules": "not a directory\n"},
    "the ignore file's names": ignored_name,
    "past the cap": many_skipped,
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_skipped_dirs_are_the_functions(project, state_home, layout):
    extra = LAYOUTS[layout]
    if callable(extra):
        extra(project)
    elif extra:
        write_tree(project, extra)
    session = types.SimpleNamespace(edit_config={"root": project})
    doc = colloquy._incremental_analyze(session, project)
    assert doc.get("skipped_dirs", []) == skipped_by_function(project)
    if layout == "past the cap":
        assert len(doc["skipped_dirs"]) == terrain2.SKIPPED_DIRS_MAX


def test_skipped_dirs_follow_the_tree_between_steps(project, state_home):
    session = types.SimpleNamespace(edit_config={"root": project})
    write_tree(project, {"web/node_modules/m.js": "var a;\n"})
    assert colloquy._incremental_analyze(session, project)["skipped_dirs"] == ["web/node_modules"]
    os.rename(os.path.join(project, "web"), os.path.join(project, "site"))
    assert colloquy._incremental_analyze(session, project)["skipped_dirs"] == ["site/node_modules"]
    write_tree(project, {".orvaneignore": "site\n"})
    doc = colloquy._incremental_analyze(session, project)
    assert doc["skipped_dirs"] == ["site"] == skipped_by_function(project)


def test_a_replaced_find_skipped_dirs_is_called(project, state_home, monkeypatch):
    calls = []

    def finding(target, skip):
        calls.append(target)
        return ["made/up"]

    monkeypatch.setattr(terrain2, "find_skipped_dirs", finding)
    doc = colloquy._incremental_analyze(types.SimpleNamespace(edit_config={"root": project}), project)
    assert doc["skipped_dirs"] == ["made/up"] and calls == [project]


def test_a_changed_skip_set_is_asked_again(project, state_home, monkeypatch):
    write_tree(project, {"node_modules/m.js": "var a;\n", "build/b.py": "b = 1\n"})
    live = set(colloquy._LIVE_SCAN_SKIP_DIRS) | {"build"}
    monkeypatch.setattr(colloquy, "_LIVE_SCAN_SKIP_DIRS", live)
    real = terrain2.other_files_list

    def widening(names):
        # Runs after the walk and before the inventory's skipped directories.
        live.discard("node_modules")
        return real(names)

    monkeypatch.setattr(terrain2, "other_files_list", widening)
    doc = colloquy._incremental_analyze(types.SimpleNamespace(edit_config={"root": project}), project)
    assert doc["skipped_dirs"] == ["build"] == skipped_by_function(project)


def rewrite_keeping_second(path, text):
    """Rewrites the file with a modification time in the same second as before."""
    before = os.stat(path).st_mtime_ns
    with open(path, "w") as f:
        f.write(text)
    second = before - before % 1_000_000_000
    nudged = second + (before % 1_000_000_000 + 1) % 1_000_000_000
    os.utime(path, ns=(nudged, nudged))
    return before, nudged


@pytest.mark.parametrize("how", ["same second, other size", "same second, same size", "deleted and created again"])
def test_a_change_the_status_shows_is_analyzed(project, state_home, how):
    session = types.SimpleNamespace(edit_config={"root": project})
    target = os.path.join(project, "pkg", "a.py")
    with open(target, "w") as f:
        f.write("def alpha():\n    return 1\n")
    assert def_names(colloquy._incremental_analyze(session, project), "pkg/a.py") == ["alpha"]
    if how == "deleted and created again":
        stamp = os.stat(target).st_mtime_ns
        os.unlink(target)
        assert def_names(colloquy._incremental_analyze(session, project), "pkg/a.py") is None
        with open(target, "w") as f:
            f.write("def gamma():\n    return 1\n")
        os.utime(target, ns=(stamp, stamp))
        expect = ["gamma"]
    else:
        text = "def bravo():\n    return 1\n" if how.endswith("same size") else "def charlie():\n    return 22\n"
        before, after = rewrite_keeping_second(target, text)
        assert before // 1_000_000_000 == after // 1_000_000_000 and before != after
        expect = [text[4:text.index("(")]]
    doc = colloquy._incremental_analyze(session, project)
    assert def_names(doc, "pkg/a.py") == expect
    assert doc == colloquy._incremental_analyze_v1(types.SimpleNamespace(), project)


def test_links_and_unlisted_files_keep_their_rows(project, state_home):
    write_tree(project, {"pkg/b.py": "def beta():\n    return 2\n"})
    os.symlink(os.path.join(project, "pkg", "b.py"), os.path.join(project, "b_link.py"))
    outside = os.path.join(os.path.dirname(project), "outside.py")
    with open(outside, "w") as f:
        f.write("o = 1\n")
    os.symlink(outside, os.path.join(project, "out_link.py"))
    os.symlink(os.path.join(project, "missing.py"), os.path.join(project, "dangling.py"))
    session = types.SimpleNamespace(edit_config={"root": project})
    first = colloquy._incremental_analyze(session, project)
    assert def_names(first, "b_link.py") == ["beta"]
    walked = sorted(os.path.relpath(p, project) for p in terrain2.iter_files(project, colloquy._LIVE_SCAN_SKIP_DIRS))
    assert sorted(os.path.relpath(k, project) for k in session._parse_cache["sig"]) == walked
    for key, pair in session._parse_cache["sig"].items():
        st = os.stat(key)
        assert pair == (st.st_mtime_ns, st.st_size)
    # A link's target edited shows through the link.
    with open(os.path.join(project, "pkg", "b.py"), "a") as f:
        f.write("def beta_two():\n    return 3\n")
    assert def_names(colloquy._incremental_analyze(session, project), "b_link.py") == ["beta", "beta_two"]


@pytest.mark.parametrize("classify", ["own", "replaced"])
def test_several_changed_files_each_get_their_own_record(project, state_home, request, classify):
    analyzed = request.getfixturevalue("analyzed") if classify == "replaced" else None
    session = types.SimpleNamespace(edit_config={"root": project})
    colloquy._incremental_analyze(session, project)
    names = {"main.py": "first_changed", "pkg/a.py": "second_changed", "pkg/z.py": "third_changed"}
    for rel, name in names.items():
        with open(os.path.join(project, rel), "a") as f:
            f.write(f"\ndef {name}():\n    return 0\n")
    if analyzed is not None:
        analyzed.clear()
    doc = colloquy._incremental_analyze(session, project)
    if analyzed is not None:
        assert sorted(analyzed) == sorted(names)
    for rel, name in names.items():
        assert name in def_names(doc, rel)
    assert doc == colloquy._incremental_analyze_v1(types.SimpleNamespace(), project)
