"""An index made over a map whose file records the index it replaces parsed
copies those files' node records, and trusts their ids to be distinct from
what it knew of that index's node table: ids made again by a changed file, a
file back after a deletion, ids moved from one file to another, a duplicate
id, a file listed twice or an earlier table changed by the host give the
index a fresh CodeIndex over a copy gives."""
import copy
import types

import pytest

import colloquy
import terrain2

MEMBERS = ["nodes", "edges", "defs", "flow", "callers_of", "callees_of", "edge_sites", "children_of",
           "module_defs", "module_id_by_path", "bindings", "skims_full"]


@pytest.fixture()
def project(tmp_path):
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    for m in range(4):
        (pkg / f"mod{m}.py").write_text(
            f"from pkg.mod{(m + 1) % 4} import f as other\n\nVALUE{m} = {m}\n\n\ndef f(x):\n    return other(x)\n\n\n"
            f"class C{m}:\n    def g(self):\n        return f(VALUE{m})\n\n    def h(self):\n        return self.g()\n")
    root = str(tmp_path)
    return root, terrain2.analyze_directory(root)


def picture(index):
    return {name: repr(getattr(index, name)) for name in MEMBERS}


def session(root, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    return types.SimpleNamespace(index=None, edit_config={"root": root}, exec_config=None, on_fly_shell=False,
                                 edit_snapshots=[], edited_originals={}, turn_committed_write=False,
                                 _touched_scopes=[], _scope_card_shown=True, _record_narration=lambda text: None)


def record(raw, name):
    return next(f for f in raw["files"] if f["path"] == f"pkg/{name}.py")


def changed_file_same_ids(raw):
    f = record(raw, "mod1")
    raw["files"][raw["files"].index(f)] = copy.deepcopy(f)


def file_listed_again_as_a_copy(raw):
    raw["files"].append(copy.deepcopy(record(raw, "mod2")))


def file_listed_twice(raw):
    raw["files"].append(record(raw, "mod2"))


def ids_moved_to_another_file(raw):
    f = copy.deepcopy(record(raw, "mod1"))
    f["path"] = "pkg/mod3.py"  # mod3 itself stays as it was
    raw["files"][raw["files"].index(record(raw, "mod1"))] = f


def ids_moved_from_a_deleted_file(raw):
    gone = record(raw, "mod3")
    f = copy.deepcopy(record(raw, "mod1"))
    f["path"] = "pkg/mod3.py"
    raw["files"][raw["files"].index(record(raw, "mod1"))] = f
    raw["files"].remove(gone)


def duplicate_id_in_a_changed_file(raw):
    f = copy.deepcopy(record(raw, "mod0"))
    f["structure"].append(copy.deepcopy(f["structure"][0]))
    raw["files"][raw["files"].index(record(raw, "mod0"))] = f


def item_renamed_to_a_name_its_file_has(raw):
    structure = record(raw, "mod0")["structure"]
    methods = next(item for item in structure if item["children"])["children"]
    methods[1]["name"], methods[1]["qualified_name"] = methods[0]["name"], methods[0]["qualified_name"]


@pytest.mark.parametrize("change", [changed_file_same_ids, file_listed_again_as_a_copy, file_listed_twice,
                                    ids_moved_to_another_file, ids_moved_from_a_deleted_file,
                                    duplicate_id_in_a_changed_file, item_renamed_to_a_name_its_file_has])
def test_node_ids_made_again_give_the_fresh_index(project, tmp_path, monkeypatch, change):
    root, raw = project
    s = session(root, tmp_path, monkeypatch)
    colloquy._restore_index(s, root, raw)  # keeps its node records for the next index
    change(raw)
    fresh = picture(colloquy.CodeIndex(copy.deepcopy(raw), root))
    assert picture(colloquy._restore_index(s, root, raw)) == fresh
    assert picture(colloquy._restore_index(s, root, raw)) == fresh  # and again over its own records


def test_a_deleted_file_back_with_its_ids(project, tmp_path, monkeypatch):
    root, raw = project
    s = session(root, tmp_path, monkeypatch)
    colloquy._restore_index(s, root, raw)
    gone = record(raw, "mod2")
    raw["files"].remove(gone)
    assert picture(colloquy._restore_index(s, root, raw)) == picture(colloquy.CodeIndex(copy.deepcopy(raw), root))
    raw["files"].insert(1, copy.deepcopy(gone))
    assert picture(colloquy._restore_index(s, root, raw)) == picture(colloquy.CodeIndex(copy.deepcopy(raw), root))
    raw["files"].append(copy.deepcopy(gone))  # and then twice
    assert picture(colloquy._restore_index(s, root, raw)) == picture(colloquy.CodeIndex(copy.deepcopy(raw), root))


@pytest.mark.parametrize("edit", ["pop", "replace", "add"])
def test_an_earlier_node_table_changed_by_the_host(project, tmp_path, monkeypatch, edit):
    root, raw = project
    s = session(root, tmp_path, monkeypatch)
    nodes = colloquy._restore_index(s, root, raw).nodes
    kept = "pkg/mod3.py::<module>"
    if edit == "pop":
        nodes.pop(kept)
    elif edit == "replace":
        nodes[kept] = dict(nodes[kept])
    else:
        nodes["pkg/elsewhere.py::<module>"] = nodes[kept]
    ids_moved_to_another_file(raw)  # the moved ids name mod3's records
    assert picture(colloquy._restore_index(s, root, raw)) == picture(colloquy.CodeIndex(copy.deepcopy(raw), root))
