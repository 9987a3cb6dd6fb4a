import hashlib
import os
import types

import pytest

import colloquy
from upkeep_tree import bump, write_tree


def digest(root, rels):
    lines = []
    for rel in rels:
        st = os.stat(os.path.join(root, rel))
        lines.append(f"{rel}:{st.st_mtime_ns}:{st.st_size}")
    return hashlib.sha1("\n".join(sorted(lines)).encode("utf-8")).hexdigest()


def test_live_skip_set_is_the_defaults_and_the_data_dir():
    assert colloquy._LIVE_SCAN_SKIP_DIRS == colloquy.languages.DEFAULT_SKIP_DIRS | {".orvane"}
    assert len(colloquy._LIVE_SCAN_SKIP_DIRS) == 17


def test_empty_directory_digest(tmp_path):
    assert colloquy._project_signature(str(tmp_path)) == "da39a3ee5e6b4b0d3255bfef95601890afd80709"
    session = types.SimpleNamespace(_parse_cache={"results": {}, "sig": {}, "unindexed": {}})
    assert colloquy._signatures_moved(session, str(tmp_path)) is False


def test_digest_is_sha1_of_sorted_signature_lines(project):
    rels = ["README.md", "main.py", "pkg/a.py"]
    assert colloquy._project_signature(project) == digest(project, rels)
    # A symbolic link to the root resolves to the same walk and lines.
    link = project + "-link"
    os.symlink(project, link)
    assert colloquy._project_signature(link) == digest(project, rels)


def test_single_file_root_is_dot(project):
    target = os.path.join(project, "main.py")
    st = os.stat(target)
    line = f".:{st.st_mtime_ns}:{st.st_size}"
    assert colloquy._project_signature(target) == hashlib.sha1(line.encode()).hexdigest()


@pytest.mark.parametrize("folder", ["node_modules", ".orvane", "ignored"])
def test_files_in_skipped_directories_change_neither_sweep(project, folder):
    write_tree(project, {".orvaneignore": "# local\nignored\n"})
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    before = colloquy._project_signature(project)
    write_tree(project, {f"{folder}/new.py": "x = 1\n"})
    assert colloquy._project_signature(project) == before
    assert colloquy._signatures_moved(session, project) is False


@pytest.mark.parametrize("cache", ["absent", None])
def test_session_without_cache_moves_without_walking(project, monkeypatch, cache):
    def no_walk(*args):
        raise AssertionError("walked")

    monkeypatch.setattr(colloquy.terrain2, "iter_files", no_walk)
    session = types.SimpleNamespace() if cache == "absent" else types.SimpleNamespace(_parse_cache=None)
    assert colloquy._signatures_moved(session, project) is True
    assert not hasattr(session, "_parse_cache") or session._parse_cache is None


def touch(root):
    bump(os.path.join(root, "pkg/a.py"))


def add(root):
    write_tree(root, {"notes.txt": "new\n"})


def delete(root):
    os.remove(os.path.join(root, "README.md"))


def rewrite_same_size_and_time(root):
    path = os.path.join(root, "main.py")
    st = os.stat(path)
    with open(path, "r+", encoding="utf-8") as f:
        f.write("#")
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


@pytest.mark.parametrize("change, moved", [(touch, True), (add, True), (delete, True),
                                           (rewrite_same_size_and_time, False)])
def test_sweeps_after_a_reindex(project, change, moved):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    assert colloquy._signatures_moved(session, project) is False
    before = colloquy._project_signature(project)
    change(project)
    assert colloquy._signatures_moved(session, project) is moved
    assert (colloquy._project_signature(project) != before) is moved


def test_sweeps_change_no_state(project):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    cache = session._parse_cache
    sig = dict(cache["sig"])
    touch(project)
    assert colloquy._signatures_moved(session, project) is True
    assert session._parse_cache is cache and cache["sig"] == sig
    assert sorted(vars(session)) == ["_parse_cache"]


def test_sig_pairs_are_tuples_of_exact_ints(project):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    key = os.path.join(project, "main.py")
    st = os.stat(key)
    assert session._parse_cache["sig"][key] == (st.st_mtime_ns, st.st_size)
    assert type(session._parse_cache["sig"][key]) is tuple
    # A recorded pair of another shape never matches.
    session._parse_cache["sig"][key] = [st.st_mtime_ns, st.st_size]
    assert colloquy._signatures_moved(session, project) is True


def walk_with_ghost(real):
    def walk(target, skip_dirs):
        yield from real(target, skip_dirs)
        yield os.path.join(target, "ghost.py")
    return walk


def failing_walk(target, skip_dirs):
    raise PermissionError(13, "denied", target)
    yield


def test_file_vanishing_before_its_status(project, monkeypatch):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    monkeypatch.setattr(colloquy.terrain2, "iter_files", walk_with_ghost(colloquy.terrain2.iter_files))
    assert colloquy._project_signature(project) is None
    assert colloquy._signatures_moved(session, project) is True


def test_failing_walk(project, monkeypatch):
    session = types.SimpleNamespace(_parse_cache={"results": {}, "sig": {}, "unindexed": {}})
    monkeypatch.setattr(colloquy.terrain2, "iter_files", failing_walk)
    assert colloquy._project_signature(project) is None
    # Only the status read is guarded in the change sweep.
    with pytest.raises(PermissionError):
        colloquy._signatures_moved(session, project)
