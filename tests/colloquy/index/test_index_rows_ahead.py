"""A large table's records are converted (and read for the outlines) on
several threads ahead of their turn: the index equals the one of a table
converted record by record (a record of no plain type makes the whole table
wait for its turn), and a failing conversion or read reports the first
failing record in table order, with the message that record's own
conversion gives."""
import copy
import json

import pytest

import colloquy
import terrain2

MODULES, FUNCTIONS = 30, 40  # thousands of edges, definitions and external calls


class Text(str):
    pass


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    root = tmp_path_factory.mktemp("many")
    pkg = root / "pkg"
    pkg.mkdir()
    for m in range(MODULES):
        body = [f"from pkg.mod{(m + 1) % MODULES} import f0 as other\n\nVALUE{m} = {m}\n"]
        for f in range(FUNCTIONS):
            body.append(f"\n\ndef f{f}(x):\n    y = x + VALUE{m} + {f}\n"
                        f"    z = f{(f + 1) % FUNCTIONS}(y) if x else other(y)\n    print('é', y, z)\n"
                        "    return len(str(z))\n")
        (pkg / f"mod{m}.py").write_text("".join(body), encoding="utf-8")
    root = str(root)
    return root, terrain2.analyze_directory(root)


# Tables the core derives from the converted rows (plain host values of its own).
DERIVED = ["callers_of", "callees_of", "edge_sites", "referenced_by", "references_out", "children_of",
           "module_defs", "bindings", "binding_names", "unlisted_calls", "file_lines", "module_id_by_path",
           "skims_full"]


def picture(index):
    ids = sorted(index.nodes)[::97]
    tools = [(n, {"name_or_id": i}) for i in ids
             for n in ("get_definition", "get_callers", "list_external_calls", "backflow", "profile")]
    answers = [json.dumps(colloquy.run_index_tool(index, n, a, None), default=str) for n, a in tools]
    return {name: repr(getattr(index, name)) for name in DERIVED}, answers


def entry_keys(table):
    keys = list(table)
    return keys[len(keys) // 3], keys[-1]


def last_edge_caller_as_subclass(raw):
    raw["edges"][-1]["caller"] = Text(raw["edges"][-1]["caller"])


def last_call_name_as_subclass(raw):
    calls = raw["external_calls"][entry_keys(raw["external_calls"])[1]]
    calls[-1]["name"] = Text(calls[-1]["name"])


def last_def_rhs_as_subclass(raw):
    scope = raw["defs"][entry_keys(raw["defs"])[1]]
    rows = next(iter(scope.values()))
    rows[0]["rhs"] = Text(rows[0]["rhs"])


def last_flow_text_as_subclass(raw):
    lines = raw["flow"][entry_keys(raw["flow"])[1]]
    lines[-1]["text"] = Text(lines[-1]["text"])


@pytest.mark.parametrize("make_odd", [last_edge_caller_as_subclass, last_call_name_as_subclass,
                                      last_def_rhs_as_subclass, last_flow_text_as_subclass])
def test_a_table_converted_ahead_equals_one_converted_at_each_turn(project, make_odd):
    root, raw = project
    assert len(raw["edges"]) > 2048 and min(len(raw[t]) for t in ("external_calls", "defs", "flow")) > 1024
    odd = copy.deepcopy(raw)
    make_odd(odd)  # the same text, of a str subclass: the table is converted record by record
    assert picture(colloquy.CodeIndex(copy.deepcopy(raw), root)) == picture(colloquy.CodeIndex(odd, root))


def bad_edge(at, how):
    def change(raw):
        edge = raw["edges"][len(raw["edges"]) * at // 4]
        edge.update({"extra": object()} if how == "object" else {7: "int key"})
    return change


def bad_entry(table, first, how):
    def change(raw):
        key = entry_keys(raw[table])[0 if first else 1]
        if table == "defs":
            scope = raw[table][key]
            target = next(iter(scope.values()))[0]
        else:
            target = raw[table][key][0]
        target.update({"extra": object()} if how == "object" else {7: "int key"})
    return change


def flow_line(first, how):
    # The outlines' read of the flow table (the index keeps no rows of it).
    def change(raw):
        line = raw["flow"][entry_keys(raw["flow"])[0 if first else 1]][0]
        if how == "no text":
            del line["text"]
        else:
            line["line"] = "7"
    return change


OBJECT, INT_KEY = (TypeError, "cannot convert a value of type object"), (TypeError, "keys must be str, not int")
NO_TEXT, STR_LINE = (KeyError, "'text'"), (TypeError, "line must be an integer, not str")


@pytest.mark.parametrize("first, second, failure", [
    (bad_edge(1, "object"), bad_edge(3, "key"), OBJECT),
    (bad_edge(1, "key"), bad_edge(3, "object"), INT_KEY),
    (bad_entry("external_calls", True, "object"), bad_entry("external_calls", False, "key"), OBJECT),
    (bad_entry("external_calls", True, "key"), bad_entry("external_calls", False, "object"), INT_KEY),
    (bad_entry("defs", True, "key"), bad_entry("defs", False, "object"), INT_KEY),
    (bad_entry("defs", True, "object"), bad_entry("defs", False, "key"), OBJECT),
    (flow_line(True, "no text"), flow_line(False, "str line"), NO_TEXT),
    (flow_line(True, "str line"), flow_line(False, "no text"), STR_LINE),
])
def test_the_first_failing_record_in_table_order_is_the_one_reported(project, first, second, failure):
    root, raw = project
    bad = copy.deepcopy(raw)
    first(bad)
    second(bad)
    with pytest.raises(failure[0]) as failed:
        colloquy.CodeIndex(bad, root)
    assert str(failed.value) == failure[1]


def test_an_index_kept_for_the_next_takes_rows_made_ahead(project, monkeypatch, tmp_path):
    # The restore keeps the rows it makes for the next index; a map of new
    # records (nothing shared) has every row made ahead.
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    root, raw = project
    import types
    s = types.SimpleNamespace(index=colloquy.CodeIndex(copy.deepcopy(raw), root), edit_config={"root": root},
                              exec_config=None, on_fly_shell=False, edit_snapshots=[], edited_originals={},
                              turn_committed_write=False, _touched_scopes=[], _scope_card_shown=True,
                              _record_narration=lambda text: None)
    fresh = picture(colloquy.CodeIndex(copy.deepcopy(raw), root))
    restored = colloquy._restore_index(s, root, copy.deepcopy(raw))
    assert picture(restored) == fresh
    again = colloquy._restore_index(s, root, copy.deepcopy(raw))
    assert picture(again) == fresh
