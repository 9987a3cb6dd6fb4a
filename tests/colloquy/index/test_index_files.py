import pytest

import colloquy


def _index(data, monkeypatch=None):
    if monkeypatch is not None:
        # rows with no line cannot be outlined; these tests read only the rows
        monkeypatch.setattr(colloquy, "build_skims", lambda *a, **k: {})
    return colloquy.CodeIndex(data)


def test_unresolved_rows_per_file(shop_map, same):
    ix = _index(shop_map)
    same(ix.unlisted_calls, {
        "a.py": [
            {"supposed": "os::path::join", "in": "a.py::run#Function", "line": 15, "reason": "unrecorded"},
            {"supposed": None, "in": "a.py::run#Function", "line": 17, "reason": "opaque_receiver",
             "candidates": ["a.py::run#Function", "main.py::<module>"]},
        ],
        "main.py": [{"supposed": "w", "in": "main.py::<module>", "line": 2, "reason": "untyped_local"}],
    })


def test_a_row_without_line_reads_null(monkeypatch):
    data = {"files": [], "edges": [], "external_calls": {
        "a.py::main#Function": [{"name": "os.path.join", "kind": "unresolved"}],
        "lonely": [{"name": "f", "kind": "unknown", "line": 3}]}}
    ix = _index(data, monkeypatch)
    assert ix.unlisted_calls == {
        "a.py": [{"supposed": "os::path::join", "in": "a.py::main#Function", "line": None, "reason": "unrecorded"}],
        "lonely": [{"supposed": "f", "in": "lonely", "line": 3, "reason": "unrecorded"}],
    }


def _text(*parts):
    return "".join(parts)  # made at run time: no constant of the test shares it


def test_unresolved_rows_hold_their_entries_supposed_names_and_lines(monkeypatch):
    scope = "a.py::run#Function"
    entries = [
        {"name": "a.b", "kind": "library", "line": 1000, "supposed": _text("a::", "b")},
        {"name": "os.path.join", "kind": "unresolved", "line": 1001, "supposed": _text("os::path::", "join")},
        {"name": "w.f", "kind": "unknown", "line": 1002},
        {"name": "q", "kind": "unresolved", "line": 1003, "supposed": _text("q", ""), "candidates": ["a.py::x"]},
        {"name": "r", "kind": "unresolved", "line": 1004, "supposed": _text("r", "")},
        {"name": "s", "kind": "unresolved", "line": 1005, "supposed": _text("s", "")},
    ]
    ix = _index({"files": [], "edges": [], "external_calls": {scope: entries}}, monkeypatch)
    held = ix.external_calls[scope]
    # a value changed after the index was made: its row keeps the value the index read
    held[4]["supposed"] = _text("changed", "")
    held[5]["line"] = 7777
    rows = ix.unlisted_calls["a.py"]
    assert rows == [
        {"supposed": "os::path::join", "in": scope, "line": 1001, "reason": "unrecorded"},
        {"supposed": "w::f", "in": scope, "line": 1002, "reason": "unrecorded"},
        {"supposed": "q", "in": scope, "line": 1003, "reason": "unrecorded", "candidates": ["a.py::x"]},
        {"supposed": "r", "in": scope, "line": 1004, "reason": "unrecorded"},
        {"supposed": "s", "in": scope, "line": 1005, "reason": "unrecorded"},
    ]
    assert [list(row) for row in rows][:3] == [["supposed", "in", "line", "reason"]] * 2 + [
        ["supposed", "in", "line", "reason", "candidates"]]
    for row, entry, shares_supposed, shares_line in [
        (rows[0], held[1], True, True), (rows[1], held[2], False, True), (rows[2], held[3], True, True),
        (rows[3], held[4], False, True), (rows[4], held[5], True, False),
    ]:
        assert (row["supposed"] is entry.get("supposed")) is shares_supposed, row
        assert (row["line"] is entry["line"]) is shares_line, row
    # a list is never shared: the row's candidates are its own
    assert rows[2]["candidates"] is not held[3]["candidates"]


@pytest.mark.parametrize("kind, listed", [
    ("unresolved", True), ("unknown", True), ("library", False), (None, False),
])
def test_only_unresolved_and_unknown_calls_are_listed(monkeypatch, kind, listed):
    entry = {"name": "a.b", "line": 1}
    if kind is not None:
        entry["kind"] = kind
    ix = _index({"files": [], "edges": [], "external_calls": {"m.py::<module>": [entry]}}, monkeypatch)
    assert bool(ix.unlisted_calls) is listed


def test_file_lines_and_language(shop_map):
    ix = _index(shop_map)
    assert ix.file_lines == {"a.py": 5502, "pkg/util.py": None, "lib/util.py": 3, "tools/run.py": 7, "main.py": 2}
    assert ix.file_language == {"a.py": "python", "pkg/util.py": "python", "tools/run.py": "python",
                                "main.py": "python"}


def test_files_meta(shop_map, same):
    ix = _index(shop_map)
    same(ix.files_meta, [
        {"path": "a.py", "language": "python", "line_count": 5502, "docstring": "The shop's entry module.",
         "symbols": [{"id": "a.py::run#Function", "symbolKind": "Function", "line_span": "10-25"},
                     {"id": "a.py::Widget#Class", "symbolKind": "Class", "line_span": "184-"},
                     {"id": "a.py::LIMIT", "symbolKind": "Constant", "line_span": "3-"}],
         "constants": ["LIMIT", "MAX", "run", "x"]},
        {"path": "pkg/util.py", "language": "python", "line_count": None},
        {"path": "lib/util.py", "language": "", "line_count": 3},
        {"path": "tools/run.py", "language": "python", "line_count": 7},
        {"path": "main.py", "language": "python", "line_count": 2},
    ])


def test_a_file_record_without_language_or_count(monkeypatch):
    ix = _index({"files": [{"path": "x.txt", "structure": []}], "edges": []}, monkeypatch)
    assert ix.files_meta == [{"path": "x.txt", "language": None, "line_count": None}]
    assert ix.file_lines == {"x.txt": None} and ix.file_language == {}


def test_module_ids_by_path_forms(shop_map):
    ix = _index(shop_map)
    table = ix.module_id_by_path
    assert table["pkg/util.py"] == "pkg/util.py::<module>"
    assert table["pkg\\util.py"] == "pkg/util.py::<module>"
    assert table["lib/util.py"] == "lib/util.py::<module>"
    assert "util.py" not in table
    assert table["run.py"] == "tools/run.py::<module>"
    assert table["main.py"] == "main.py::<module>"
    assert list(table).index("run.py") > list(table).index("main.py")


def test_a_file_name_never_replaces_a_path_key(monkeypatch):
    files = [{"path": "run.py", "structure": []}, {"path": "tools/b.py", "structure": []},
             {"path": "x/run.py", "structure": []}]
    ix = _index({"files": files, "edges": []}, monkeypatch)
    assert ix.module_id_by_path["run.py"] == "run.py::<module>"
    assert ix.module_id_by_path["b.py"] == "tools/b.py::<module>"


def test_a_backslash_path_gets_its_slash_form(monkeypatch):
    ix = _index({"files": [{"path": "win\\app.py", "structure": []}], "edges": []}, monkeypatch)
    module = "win\\app.py::<module>"
    # the file name (after the last "/") is the whole path, already a key
    assert ix.module_id_by_path == {"win\\app.py": module, "win/app.py": module}
