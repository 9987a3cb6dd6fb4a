"""An index made over a map whose records the index it replaces converted
takes those rows only while they still say what they said: a record changed
in place, a value moved under another key, or an outline's text changed to
one of the same size gives the index a fresh CodeIndex over a copy gives."""
import copy
import types

import pytest

import colloquy
import terrain2

MEMBERS = ["nodes", "edges", "defs", "flow", "external_calls", "callers_of", "callees_of", "edge_sites",
           "children_of", "module_defs", "bindings", "binding_names", "unlisted_calls", "skims_full"]


@pytest.fixture()
def project(tmp_path):
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    for m in range(6):
        body = [f"from pkg.mod{(m + 1) % 6} import f0 as other\n\nVALUE{m} = {m}\n"]
        for f in range(300 if m == 0 else 4):  # one module past several batches
            body.append(f"\n\ndef f{f}(x):\n    y = x + VALUE{m} + {f}\n"
                        f"    z = f{(f + 1) % 4}(y) if x else other(y)\n    print(y, z)\n    return len(str(z))\n")
        (pkg / f"mod{m}.py").write_text("".join(body))
    root = str(tmp_path)
    return root, terrain2.analyze_directory(root)


def picture(index):
    return {name: repr(getattr(index, name)) for name in MEMBERS}


def session(root, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    return types.SimpleNamespace(index=None, edit_config={"root": root}, exec_config=None, on_fly_shell=False,
                                 edit_snapshots=[], edited_originals={}, turn_committed_write=False,
                                 _touched_scopes=[], _scope_card_shown=True, _record_narration=lambda text: None)


def scopes(table):
    keys = [k for k in table if k.startswith("pkg/mod0.py::f")]
    return keys[3], keys[250]


def swap_values(table):
    a, b = scopes(table)
    items = [(b if k == a else a if k == b else k, v) for k, v in table.items()]
    table.clear()
    table.update(items)


def defs_moved_between_keys(raw):
    swap_values(raw["defs"])


def flow_moved_between_keys(raw):
    swap_values(raw["flow"])


def external_calls_moved_between_keys(raw):
    swap_values(raw["external_calls"])


def flow_text_of_the_same_size(raw):
    line = raw["flow"][scopes(raw["flow"])[1]][-1]
    line["text"] = line["text"][::-1]


def flow_line_replaced_by_an_equal_size_one(raw):
    lines = raw["flow"][scopes(raw["flow"])[0]]
    lines[0] = dict(lines[0], text="x" * len(lines[0]["text"]))


def edge_site_moved_in_place(raw):
    raw["edges"][len(raw["edges"]) // 2]["sites"][0]["line"] += 1


def edge_caller_changed_in_place(raw):
    edges = raw["edges"]
    edge = edges[len(edges) // 2]
    edge["caller"] = next(e["caller"] for e in edges if e["caller"] != edge["caller"] and e["sites"])


def call_name_of_the_same_size(raw):
    calls = raw["external_calls"][scopes(raw["external_calls"])[1]]
    calls[0]["name"] = calls[0]["name"].upper()


def def_rhs_changed_in_place(raw):
    names = raw["defs"][scopes(raw["defs"])[1]]
    next(iter(names.values()))[0]["rhs"] += " + 1"


def item_renamed_in_its_file(raw):
    record = next(f for f in raw["files"] if f["path"].endswith("mod0.py"))
    item = record["structure"][-1]
    item["name"] = item["qualified_name"] = item["name"][::-1]


@pytest.mark.parametrize("change", [defs_moved_between_keys, flow_moved_between_keys, external_calls_moved_between_keys,
                                    flow_text_of_the_same_size,
                                    flow_line_replaced_by_an_equal_size_one, edge_site_moved_in_place, edge_caller_changed_in_place,
                                    call_name_of_the_same_size, def_rhs_changed_in_place, item_renamed_in_its_file])
def test_rows_changed_since_the_earlier_index_are_converted_again(project, tmp_path, monkeypatch, change):
    root, raw = project
    s = session(root, tmp_path, monkeypatch)
    colloquy._restore_index(s, root, raw)  # keeps its rows for the next index
    before = picture(s.index)
    change(raw)
    fresh = picture(colloquy.CodeIndex(copy.deepcopy(raw), root))
    assert fresh != before
    assert picture(colloquy._restore_index(s, root, raw)) == fresh
    assert picture(colloquy._restore_index(s, root, raw)) == fresh  # and again over its own rows
