"""A step over a state without its native twin (a checkpoint's, a copy)
reads the unchanged files' fragments ahead, beside its other work: the map is
the one a file-by-file reading gives, its rows holding the state's own
objects; entries the plain reads cannot vouch for are read at their turn; a
fragment the step stores anew is read as stored; a fragment that cannot be
read fails the step with the error it always raised."""
import copy
import json
import os

import pytest

import terrain2

N_FILES = 72  # past the step's threshold for reading fragments ahead


class Table(dict):
    pass


class Entries(list):
    pass


class Name(str):
    pass


def base_source(method):
    return f"class Base:\n    def {method}(self):\n        return 1\n"


def project(root):
    files = {"base.py": base_source("run")}
    for i in range(N_FILES):
        j = (i + 1) % N_FILES
        files[f"m{i:02d}.py"] = (f"import json\nfrom base import Base\nfrom m{j:02d} import f{j}\n\nLIMIT = {i}\n\n"
                                 f"class K{i}(Base):\n    size = 2\n\n    def go(self):\n"
                                 f"        total = LIMIT + self.size\n        return self.run() if total else f{j}\n\n"
                                 f"def f{i}(x=None):\n    if x:\n        return json.dumps(len(x))\n    return K{i}().go()\n")
    for rel, text in files.items():
        (root / rel).write_text(text)
    root_str = os.path.realpath(root)
    return root_str, records(root_str)


def records(root):
    pristine = {}
    for path in terrain2.iter_files(root, None):
        status, rec = terrain2.classify_and_analyze(path, root)
        assert status == "ok"
        pristine[path] = rec
    return pristine


def dumps(doc):
    return json.dumps(doc, sort_keys=True, default=sorted)


def cold_state(root, pristine):
    ordered = list(pristine)
    state = terrain2.incremental_state()
    cold = terrain2.incremental_apply(state, ordered, pristine, set(ordered), set(), root)
    return ordered, state, cold


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    return project(tmp_path_factory.mktemp("fragments"))


def test_a_step_without_its_twin_hands_out_the_states_objects(made):
    root, pristine = made
    ordered, state, cold = cold_state(root, copy.deepcopy(pristine))
    copied = copy.deepcopy(state)
    again = terrain2.incremental_apply(copied, ordered, copy.deepcopy(pristine), set(), set(), root)
    assert dumps(again) == dumps(cold)
    assert cold["edges"] and cold["references"] and cold["external_calls"] and cold["defs"]
    assert all(again["files"][i] is copied["post"][key] for i, key in enumerate(ordered))
    frag = copied["frag"]
    by_caller = {}
    for key in ordered:
        for (caller, callee), sites in frag[key]["edges"].items():
            by_caller[(caller, callee)] = sites
        for scope, entries in frag[key]["external"].items():
            assert again["external_calls"][scope] is entries
    for row in again["edges"]:
        assert row["sites"] is by_caller[(row["caller"], row["callee"])]


def subclassed_fragment(state, key):
    state["frag"][key] = Table(state["frag"][key])


def subclassed_table(state, key):
    state["frag"][key]["refs"] = Table(state["frag"][key]["refs"])


def subclassed_external_list(state, key):
    ext = state["frag"][key]["external"]
    scope = next(iter(ext))
    ext[scope] = Entries(ext[scope])


def subclassed_external_entry(state, key):
    ext = state["frag"][key]["external"]
    entries = ext[next(iter(ext))]
    entries[0] = Table(entries[0])


def subclassed_defs_scope(state, key):
    defs = state["frag"][key]["defs"]
    scope = next(iter(defs))
    defs[scope] = Table(defs[scope])


def subclassed_edge_key(state, key):
    edges = state["frag"][key]["edges"]
    items = list(edges.items())
    edges.clear()
    for n, ((caller, callee), sites) in enumerate(items):
        edges[(Name(caller) if n == 0 else caller, callee)] = sites


def subclassed_post(state, key):
    state["post"][key] = Table(state["post"][key])


def subclassed_imports(state, key):
    post = state["post"][key]
    post["imports"] = Entries(post["imports"])


SPOILS = [subclassed_fragment, subclassed_table, subclassed_external_list, subclassed_external_entry,
          subclassed_defs_scope, subclassed_edge_key, subclassed_post, subclassed_imports]


@pytest.mark.parametrize("spoil", SPOILS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("where", [0, 40, -1], ids=["first", "middle", "last"])
def test_entries_left_to_their_turn_read_as_the_others(made, spoil, where):
    root, pristine = made
    ordered, state, cold = cold_state(root, copy.deepcopy(pristine))
    copied = copy.deepcopy(state)
    spoil(copied, ordered[where])
    again = terrain2.incremental_apply(copied, ordered, copy.deepcopy(pristine), set(), set(), root)
    assert dumps(again) == dumps(cold)


def test_fragments_the_step_stores_anew_are_read_as_stored(tmp_path):
    root, pristine = project(tmp_path)
    ordered, state, cold = cold_state(root, copy.deepcopy(pristine))
    twinless = copy.deepcopy(state)
    base = next(k for k in ordered if k.endswith("base.py"))
    # Base.run becomes Base.walk: every K*.go's call moves, so the step
    # stores the importers' fragments anew.
    (tmp_path / "base.py").write_text(base_source("walk"))
    status, rec = terrain2.classify_and_analyze(base, root)
    assert status == "ok"
    changed = copy.deepcopy(pristine)
    changed[base] = rec
    kept = terrain2.incremental_apply(state, ordered, copy.deepcopy(changed), {base}, set(), root)
    again = terrain2.incremental_apply(twinless, ordered, changed, {base}, set(), root)
    assert dumps(again) == dumps(kept)
    assert "Base#Class.run" in dumps(cold["edges"]) and "Base#Class.run" not in dumps(again["edges"])


def not_a_dict(state, key):
    state["frag"][key]["edges"] = list(state["frag"][key]["edges"].items())


def a_line_not_an_int(state, key):
    refs = state["frag"][key]["refs"]
    refs[next(iter(refs))] = ["7"]


def no_post_record(state, key):
    del state["post"][key]


def no_import_source(state, key):
    for imp in state["post"][key]["imports"]:
        if not imp.get("resolved"):
            del imp["source"]


@pytest.mark.parametrize("spoil, error, message", [
    (not_a_dict, TypeError, "incremental state 'frag': an edges fragment must be a dict, not list"),
    (a_line_not_an_int, TypeError, "incremental state 'frag': a reference line must be int, not str"),
    (no_post_record, KeyError, None),  # the key's repr
    (no_import_source, ValueError, "incremental state 'post': missing key 'source'"),
], ids=["edges-not-a-dict", "line-not-an-int", "no-post-record", "no-import-source"])
@pytest.mark.parametrize("where", [3, -1], ids=["early", "last"])
def test_a_fragment_that_cannot_be_read_fails_the_step(made, spoil, error, message, where):
    root, pristine = made
    ordered, state, _ = cold_state(root, copy.deepcopy(pristine))
    copied = copy.deepcopy(state)
    spoil(copied, ordered[where])
    with pytest.raises(error) as raised:
        terrain2.incremental_apply(copied, ordered, copy.deepcopy(pristine), set(), set(), root)
    assert type(raised.value) is error
    assert str(raised.value) == (message or repr(ordered[where]))
