import pytest

import colloquy
import terrain2

EMPTY_MAP = {"schema": 3, "root": "", "files": [], "edges": [], "references": [], "inheritance": [],
             "external_calls": {}, "defs": {}, "flow": {}, "third_party": {}}


def index_of(root):
    return colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))


@pytest.fixture
def tree(tmp_path):
    for rel in ("a.py", "pkg/b.py", "pkg/sub/c.py", "docs/x.md", "src/app/m.py", "src/n.py"):
        p = tmp_path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text("def f():\n    return 1\n" if rel.endswith(".py") else "# notes\n")
    return tmp_path


def test_inventory_without_a_root_is_cached_empty():
    idx = colloquy.CodeIndex(EMPTY_MAP)
    assert not hasattr(idx, "_all_files_cache")
    first = idx._all_repo_files()
    assert first == [] and idx._all_repo_files() is first


def test_inventory_skips_and_caches(tmp_path):
    for rel in ("keep.txt", "Node_Modules/x.js", "build/out.txt", "BUILD2/y.txt", "deep/Vendor/z.txt", "deep/ok.txt"):
        p = tmp_path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text("x\n")
    (tmp_path / ".orvaneignore").write_text("Build\nbuild2\n")
    idx = colloquy.CodeIndex(EMPTY_MAP, str(tmp_path))
    files = idx._all_repo_files()
    assert sorted(files) == [".orvaneignore", "deep/ok.txt", "keep.txt"]
    (tmp_path / "later.txt").write_text("x\n")
    assert idx._all_repo_files() is files and "later.txt" not in files


def test_a_file_root_is_dot(tmp_path):
    (tmp_path / "one.txt").write_text("x\n")
    assert colloquy.CodeIndex(EMPTY_MAP, str(tmp_path / "one.txt"))._all_repo_files() == ["."]


def paths(listing):
    return [row["path"] for row in listing["files"]]


@pytest.mark.parametrize("path", ["", "/", " / "])
def test_root_spellings(tree, path):
    listing = index_of(tree).list_files(path)
    assert listing["dir"] == "." and paths(listing) == ["a.py"]
    assert listing["subdirs"] == [{"name": "pkg", "files": 2}, {"name": "src", "files": 2}]
    assert list(listing) == ["dir", "subdirs", "files"]


@pytest.mark.parametrize("path", ["src/", "/src", " src ", "src"])
def test_directory_spellings(tree, path):
    listing = index_of(tree).list_files(path)
    assert listing["dir"] == "src" and paths(listing) == ["src/n.py"]
    assert listing["subdirs"] == [{"name": "app", "files": 1}]


def test_rows_are_the_index_records(tree):
    idx = index_of(tree)
    listing = idx.list_files("pkg")
    assert paths(listing) == ["pkg/b.py"] and listing["subdirs"] == [{"name": "sub", "files": 1}]
    assert listing["files"][0] is next(r for r in idx.files_meta if r["path"] == "pkg/b.py")
    assert paths(idx.list_files("src\\app")) == ["src/app/m.py"]


@pytest.mark.parametrize("path, prefix", [("src\\", "src/"), (".", "."), ("lib", "lib"), ("src/n.py", "src/n.py")])
def test_nothing_under(tree, path, prefix):
    listing = index_of(tree).list_files(path)
    assert listing["files"] == [] and listing["subdirs"] == []
    assert listing["note"] == f'nothing under "{prefix}" -- check the path (root is "").'


def test_the_lib_note_exactly(tree):
    assert index_of(tree).list_files("lib")["note"] == 'nothing under "lib" -- check the path (root is "").'


def test_a_crowded_directory(tmp_path):
    for i in range(250):
        (tmp_path / f"m{i:03}.py").write_text("x = 1\n")
    listing = index_of(tmp_path).list_files()
    assert len(listing["files"]) == 200 and listing["files_truncated"] is True and listing["files_here_total"] == 250
    assert listing["note"] == "250 files directly in this dir; showing 200. (Unusual -- most trees nest deeper.)"
    assert list(listing)[-3:] == ["files_truncated", "files_here_total", "note"]


def test_raw_mode(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "guide.md").write_text("# g\n")
    (tmp_path / "README.md").write_text("# r\n")
    idx = index_of(tmp_path)
    assert idx.files_meta == []
    listing = idx.list_files()
    assert listing["files"] == [{"path": "README.md"}] and listing["subdirs"] == [{"name": "docs", "files": 1}]
    note = "no code the map understands -- these are raw files. read_source(<path>) reads any of them; grep searches them."
    assert listing["unindexed_repo"] == note and idx.list_files("docs")["unindexed_repo"] == note
    bare = colloquy.CodeIndex(EMPTY_MAP).list_files()
    assert bare == {"dir": ".", "subdirs": [], "files": [], "unindexed_repo": note,
                    "note": 'nothing under "" -- check the path (root is "").'}


def test_list_files_constant():
    assert colloquy.LIST_FILES_MAX == 200
