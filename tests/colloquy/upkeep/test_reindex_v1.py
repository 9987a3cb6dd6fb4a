import json
import os
import types

import pytest

import colloquy
from upkeep_tree import bump, write_tree

terrain2 = colloquy.terrain2


def text_of(doc):
    return json.dumps(doc)


def file_paths(doc):
    return [r["path"] for r in doc["files"]]


def test_first_call_equals_the_directory_driver_and_second_analyzes_nothing(project, analyzed):
    session = types.SimpleNamespace()
    first = colloquy._incremental_analyze_v1(session, project)
    assert sorted(analyzed) == ["README.md", "main.py", "pkg/a.py"]
    assert text_of(first) == text_of(terrain2.analyze_directory(project))
    assert list(session._parse_cache) == ["results", "sig", "unindexed"]
    del analyzed[:]
    second = colloquy._incremental_analyze_v1(session, project)
    assert analyzed == []
    assert text_of(second) == text_of(first)


def test_cached_records_stay_the_analysis_own_objects(project, analyzed):
    session = types.SimpleNamespace()
    doc = colloquy._incremental_analyze_v1(session, project)
    results = session._parse_cache["results"]
    key = os.path.join(project, "main.py")
    record = results[key]
    # No global pass reached the cached record: it is what the analysis gives.
    assert record == terrain2.classify_and_analyze(key, project)[1]
    assert "resolved" not in record["imports"][0] and "calls" in record
    assert all(r is not record for r in doc["files"])
    colloquy._incremental_analyze_v1(session, project)
    assert results[key] is record


def test_touched_file_is_analyzed_alone(project, analyzed):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    del analyzed[:]
    path = os.path.join(project, "pkg/a.py")
    with open(path, "a", encoding="utf-8") as f:
        f.write("\n\ndef h():\n    return f()\n")
    doc = colloquy._incremental_analyze_v1(session, project)
    assert analyzed == ["pkg/a.py"]
    record = next(r for r in doc["files"] if r["path"] == "pkg/a.py")
    assert [item["name"] for item in record["structure"]] == ["f", "g", "h"]
    assert text_of(doc) == text_of(terrain2.analyze_directory(project))


def test_data_blob_moves_out_and_back(project, analyzed):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    path = os.path.join(project, "main.py")
    original = open(path, encoding="utf-8").read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(original + "x = '" + "y" * (terrain2.MAX_ANALYZED_LINE + 1) + "'\n")
    doc = colloquy._incremental_analyze_v1(session, project)
    assert file_paths(doc) == ["pkg/a.py"]
    assert {"path": "main.py", "reason": "data_blob"} in doc["unindexed"]
    assert "main.py" in doc["other_files"]
    with open(path, "w", encoding="utf-8") as f:
        f.write(original)
    bump(path)
    doc = colloquy._incremental_analyze_v1(session, project)
    assert sorted(file_paths(doc)) == ["main.py", "pkg/a.py"]
    assert [r["path"] for r in doc["unindexed"]] == ["README.md"]
    assert analyzed.count("main.py") == 3


def test_readme_is_an_other_file_without_grammar(project):
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(), project)
    assert doc["other_files"] == ["README.md"]
    assert doc["unindexed"] == [{"path": "README.md", "reason": "no_grammar"}]


def test_parse_error_row_carries_the_payload(project, monkeypatch):
    real = terrain2.classify_and_analyze

    def failing(path, base):
        if path.endswith("main.py"):
            return ("parse_error", "ValueError: boom")
        return real(path, base)

    monkeypatch.setattr(terrain2, "classify_and_analyze", failing)
    session = types.SimpleNamespace()
    doc = colloquy._incremental_analyze_v1(session, project)
    row = {"path": "main.py", "reason": "parse_error", "error": "ValueError: boom"}
    assert row in doc["unindexed"]
    assert session._parse_cache["unindexed"][os.path.join(project, "main.py")] == row
    assert os.path.join(project, "main.py") not in session._parse_cache["results"]


@pytest.mark.parametrize("rel", ["README.md", "pkg/a.py"])
def test_deleted_file_leaves_map_and_cache(project, rel):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    os.remove(os.path.join(project, rel))
    doc = colloquy._incremental_analyze_v1(session, project)
    key = os.path.join(project, rel)
    assert rel not in file_paths(doc) + doc.get("other_files", [])
    assert all(r["path"] != rel for r in doc.get("unindexed", []))
    cache = session._parse_cache
    assert all(key not in cache[t] for t in ("results", "sig", "unindexed"))
    assert colloquy._signatures_moved(session, project) is False


def test_cache_without_unindexed_lists_unrecorded(project, analyzed):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    del session._parse_cache["unindexed"]
    del analyzed[:]
    doc = colloquy._incremental_analyze_v1(session, project)
    assert analyzed == []
    assert doc["unindexed"] == [{"path": "README.md", "reason": "unrecorded"}]
    assert session._parse_cache["unindexed"] == {}
    bump(os.path.join(project, "README.md"))
    doc = colloquy._incremental_analyze_v1(session, project)
    assert doc["unindexed"] == [{"path": "README.md", "reason": "no_grammar"}]


def test_unindexed_rows_are_capped(tmp_path):
    names = {f"d{i:03}.txt": "" for i in range(301)}
    root = write_tree(tmp_path, names)
    doc = colloquy._incremental_analyze_v1(None, root)
    walked = [os.path.relpath(p, root) for p in terrain2.iter_files(root, colloquy._LIVE_SCAN_SKIP_DIRS)]
    assert [r["path"] for r in doc["unindexed"]] == walked[:300]
    assert doc["unindexed_total"] == 301
    assert doc["other_files"] == sorted(names)[:300] + ["... (+1 more)"]
    assert "files" in doc and doc["files"] == []


@pytest.mark.parametrize("prior, readme, other_files", [
    (["logo.png", "... (+4 more)"], True, ["README.md", "logo.png"]),
    (["logo.png", "README.md"], True, ["README.md", "logo.png"]),
    (["logo.png"], False, ["logo.png"]),
    ([], False, []),
    (None, False, []),
])
def test_tree_listed_prior_map_keeps_the_union_and_the_flag(project, prior, readme, other_files):
    if not readme:
        os.remove(os.path.join(project, "README.md"))
    raw = {"other_files_from_tree": True}
    if prior is not None:
        raw["other_files"] = prior
    session = types.SimpleNamespace(index=types.SimpleNamespace(raw=raw))
    doc = colloquy._incremental_analyze_v1(session, project)
    assert doc["other_files"] == other_files
    assert doc["other_files_from_tree"] is True
    keys = list(doc)
    assert keys.index("other_files") + 1 == keys.index("other_files_from_tree")


@pytest.mark.parametrize("index", [None, types.SimpleNamespace(raw={}), types.SimpleNamespace(raw=None),
                                   types.SimpleNamespace(raw={"other_files": ["logo.png"]})])
def test_without_tree_listing_no_inventory_keys(project, index):
    os.remove(os.path.join(project, "README.md"))
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(index=index), project)
    assert list(doc) == ["schema", "root", "files", "edges", "references", "inheritance",
                         "external_calls", "defs", "flow", "third_party"]


def test_data_directory_is_skipped_and_listed(project, analyzed):
    write_tree(project, {".orvane/cache.py": "x = 1\n", "node_modules/m.js": "var a;\n"})
    doc = colloquy._incremental_analyze_v1(types.SimpleNamespace(), project)
    assert doc["skipped_dirs"] == [".orvane", "node_modules"]
    assert sorted(analyzed) == ["README.md", "main.py", "pkg/a.py"]


def test_null_session_analyzes_every_file_each_time(project, analyzed):
    first = colloquy._incremental_analyze_v1(None, project)
    second = colloquy._incremental_analyze_v1(None, project)
    assert sorted(analyzed) == sorted(["README.md", "main.py", "pkg/a.py"] * 2)
    assert text_of(first) == text_of(second)


def test_failing_global_pass_leaves_the_cache_pristine(project, monkeypatch):
    session = types.SimpleNamespace()
    colloquy._incremental_analyze_v1(session, project)
    key = os.path.join(project, "main.py")
    before = json.dumps(session._parse_cache["results"][key])

    def failing(results):
        for r in results:
            r.clear()
        raise RuntimeError("pass failed")

    monkeypatch.setattr(terrain2, "resolve_call_edges", failing)
    with pytest.raises(RuntimeError, match="pass failed"):
        colloquy._incremental_analyze_v1(session, project)
    assert json.dumps(session._parse_cache["results"][key]) == before


def test_unreadable_status_ends_the_pass_keeping_earlier_updates(project, monkeypatch):
    real = terrain2.iter_files

    def walk(target, skip_dirs):
        yield from real(target, skip_dirs)
        yield os.path.join(target, "ghost.py")

    monkeypatch.setattr(terrain2, "iter_files", walk)
    session = types.SimpleNamespace()
    with pytest.raises(FileNotFoundError):
        colloquy._incremental_analyze_v1(session, project)
    assert len(session._parse_cache["sig"]) == 3


def test_entry_serves_the_first_generation_on_a_big_stack(project, monkeypatch):
    import threading
    seen = {}

    def v1(session, root):
        seen["thread"] = threading.current_thread()
        return {"root": root}

    monkeypatch.setattr(colloquy, "_incremental_analyze_v1", v1)
    monkeypatch.setenv("ORVANE_INCREMENTAL_TABLES", "0")
    assert colloquy._incremental_analyze(None, project) == {"root": project}
    assert seen["thread"] is not threading.current_thread()


def test_path_value_root_and_symlinked_root(project):
    import pathlib
    link = project + "-link"
    os.symlink(project, link)
    doc = colloquy._incremental_analyze_v1(None, pathlib.Path(link))
    assert doc["root"] == project
