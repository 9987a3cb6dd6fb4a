"""A step over a state without its native twin (a checkpoint's, a copy)
reads the whole-set views of many records together on several threads: the
map is the one a record-by-record reading gives, with records the threads
cannot vouch for (subclassed containers and keys, deep nesting) read on the
host's thread, and a record that fails to read fails the step as before."""
import copy
import json
import os

import pytest

import terrain2

N_FILES = 72  # past the step's threshold for reading views ahead


class Items(list):
    pass


class Record(dict):
    pass


class Name(str):
    pass


def project(root):
    files = {"base.py": "class Base:\n    def run(self):\n        return 1\n"}
    for i in range(N_FILES):
        files[f"m{i:02d}.py"] = (f"from base import Base\nfrom m{(i + 1) % N_FILES:02d} import f{(i + 1) % N_FILES}\n\n"
                                 f"class K{i}(Base):\n    def go(self):\n        return self.run()\n\n"
                                 f"def f{i}():\n    return K{i}().go()\n")
    for rel, text in files.items():
        (root / rel).write_text(text)
    root_str = os.path.realpath(root)
    pristine = {}
    for path in terrain2.iter_files(root_str, None):
        status, rec = terrain2.classify_and_analyze(path, root_str)
        assert status == "ok"
        pristine[path] = rec
    return root_str, pristine


def dumps(doc):
    return json.dumps(doc, sort_keys=True, default=sorted)


def step_without_twin(root, pristine):
    """A cold step, then a step that changes nothing over a copy of its state."""
    ordered = list(pristine)
    state = terrain2.incremental_state()
    cold = terrain2.incremental_apply(state, ordered, pristine, set(ordered), set(), root)
    again = terrain2.incremental_apply(copy.deepcopy(state), ordered, pristine, set(), set(), root)
    return cold, again


def nested_items(depth):
    item = {"type": "function", "name": "leaf", "qualified_name": "leaf", "children": []}
    for level in range(depth):
        item = {"type": "class", "name": f"c{level}", "qualified_name": f"c{level}", "children": [item]}
    return [item]


def subclassed_structure(rec):
    rec["structure"] = Items(rec["structure"])


def subclassed_item(rec):
    rec["structure"][0] = Record(rec["structure"][0])


def subclassed_key(rec):
    rec[Name("language")] = rec.pop("language")


def deep_structure(rec):
    rec["structure"] = rec["structure"] + nested_items(60)


def subclassed_record(pristine, key):
    pristine[key] = Record(pristine[key])


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    return project(tmp_path_factory.mktemp("views"))


def test_a_step_without_its_twin_gives_the_cold_map(made):
    root, pristine = made
    cold, again = step_without_twin(root, copy.deepcopy(pristine))
    assert dumps(again) == dumps(cold)
    assert dumps(again["files"]) == dumps(terrain2.analyze_directory(root)["files"])


@pytest.mark.parametrize("spoil", [subclassed_structure, subclassed_item, subclassed_key, deep_structure],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("where", [0, 40, -1], ids=["first", "middle", "last"])
def test_records_left_to_the_hosts_thread_read_as_the_others(made, spoil, where):
    root, pristine = made
    spoiled = copy.deepcopy(pristine)
    spoil(spoiled[list(spoiled)[where]])
    cold, again = step_without_twin(root, spoiled)
    assert dumps(again) == dumps(cold)


def test_a_subclassed_record_reads_as_the_others(made):
    root, pristine = made
    spoiled = copy.deepcopy(pristine)
    subclassed_record(spoiled, list(spoiled)[5])
    cold, again = step_without_twin(root, spoiled)
    assert dumps(again) == dumps(cold)


@pytest.mark.parametrize("where", [3, -1], ids=["early", "last"])
def test_a_view_that_cannot_be_read_fails_the_step(made, where):
    root, pristine = made
    ordered = list(pristine)
    state = terrain2.incremental_state()
    recs = copy.deepcopy(pristine)
    terrain2.incremental_apply(state, ordered, recs, set(ordered), set(), root)
    # The same records read again over a state without its twin, one view
    # holding a value no map can carry.
    recs[ordered[where]]["structure"][0]["name"] = object()
    with pytest.raises(TypeError, match="object"):
        terrain2.incremental_apply(copy.deepcopy(state), ordered, recs, set(), set(), root)
