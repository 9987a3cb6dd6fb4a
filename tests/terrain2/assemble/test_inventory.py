import os

import pytest

import terrain2


def test_other_files_list():
    assert terrain2.other_files_list([]) == []
    assert terrain2.other_files_list(("b.txt", "a.txt", "b.txt")) == ["a.txt", "b.txt"]
    # Code-point order: upper case before lower case, "." before "/".
    assert terrain2.other_files_list({"a/b", "a.b", "B", "a"}) == ["B", "a", "a.b", "a/b"]
    names = [f"f{i:03d}.png" for i in range(301)]
    assert terrain2.other_files_list(reversed(names)) == names[:300] + ["... (+1 more)"]
    assert terrain2.other_files_list(names[:300]) == names[:300]
    many = [f"x{i:03d}" for i in range(650)]
    out = terrain2.other_files_list(many + many[:100])
    assert len(out) == 301 and out[-1] == "... (+350 more)" and out[:300] == many[:300]
    with pytest.raises(TypeError):
        terrain2.other_files_list(["a", 1])


def mkdirs(root, *paths):
    for p in paths:
        os.makedirs(os.path.join(root, p), exist_ok=True)


def test_skipped_dirs_nesting_and_case(tmp_path):
    mkdirs(tmp_path, "node_modules/pkg/node_modules", "web/node_modules", "src/Vendor/x", "tools/BIN",
           "backups", "keep/deeper")
    (tmp_path / "web" / "target").write_text("a file, not a directory")
    (tmp_path / ".orvaneignore").write_text("# comment\nBackups\n")
    skip = set(terrain2.DEFAULT_SKIP_DIRS)
    assert terrain2.find_skipped_dirs(tmp_path, skip) == [
        "backups", "node_modules", "src/Vendor", "tools/BIN", "web/node_modules"]
    assert terrain2.find_skipped_dirs(str(tmp_path), {"DEEPER"}) == ["backups", "keep/deeper"]
    assert terrain2.find_skipped_dirs(tmp_path, set()) == ["backups"]


def test_skipped_dirs_root_named_like_a_skip_name_and_links(tmp_path):
    root = tmp_path / "target"
    mkdirs(root, "deps", "real/obj")
    os.symlink(root / "real", root / "vendor")      # a link named like a skip name is reported
    os.symlink(root / "real", root / "alias")       # and a link is never entered
    assert terrain2.find_skipped_dirs(root, set(terrain2.DEFAULT_SKIP_DIRS)) == ["deps", "real/obj", "vendor"]


def test_skipped_dirs_cap(tmp_path):
    names = [f"n{i:02d}" for i in range(60)]
    mkdirs(tmp_path, *[f"{n}/bin" for n in names])
    listing = [e.name for e in os.scandir(tmp_path)]
    out = terrain2.find_skipped_dirs(tmp_path, {"bin"})
    assert out == sorted(f"{n}/bin" for n in listing[:50])


def test_skipped_dirs_of_a_file_or_nothing(tmp_path):
    f = tmp_path / "vendor"
    f.write_text("x")
    assert terrain2.find_skipped_dirs(f, {"vendor"}) == []
    assert terrain2.find_skipped_dirs(tmp_path / "missing", {"vendor"}) == []
    assert terrain2.find_skipped_dirs(tmp_path, {"nothing"}) == []
