"""An absolute path inside the project root is taken by every tool as its root-relative path; outside, refused."""
import os

import pytest

import colloquy
import terrain2

APP = "def main():\n    return helper()\n\n\ndef helper():\n    return 1\n"


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    base = tmp_path_factory.mktemp("abs")
    root = base / "real"
    (root / "pkg").mkdir(parents=True)
    (root / "pkg" / "app.py").write_text(APP)
    (root / "notes.txt").write_text("a note\n")
    (base / "outside.py").write_text(APP)
    os.symlink(root, base / "link")
    ix = colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))
    return ix, root, base


def tool(ix, name, **kwargs):
    return colloquy.run_index_tool(ix, name, kwargs, None)


@pytest.mark.parametrize("name, key, rel", [
    ("read_source", "name_or_id", "pkg/app.py"),
    ("read_source", "name_or_id", "notes.txt"),
    ("read_source", "name_or_id", "pkg/app.py:5"),
    ("skim_source", "name_or_id", "pkg/app.py"),
    ("get_definition", "name_or_id", "pkg/app.py"),
    ("profile", "name_or_id", "pkg/app.py:2"),
    ("get_callers", "name_or_id", "pkg/app.py:5"),
    ("list_external_calls", "name_or_id", "pkg/app.py"),
    ("list_dependencies", "name_or_id", "pkg/app.py"),
    ("list_files", "path", "pkg"),
    ("list_files", "path", ""),
])
def test_an_absolute_path_inside_the_root_answers_as_the_relative_one(project, name, key, rel):
    ix, root, base = project
    want = tool(ix, name, **{key: rel})
    assert "error" not in want
    for spelled in (str(root), str(base / "link")):  # the root as given, and through a link to it
        absolute = spelled + ("/" + rel if rel else "")
        assert tool(ix, name, **{key: absolute}) == want, absolute


def test_trace_path_and_grep_take_absolute_paths(project):
    ix, root, _ = project
    assert tool(ix, "trace_path", from_name_or_id=f"{root}/pkg/app.py:2", to_name_or_id=f"{root}/pkg/app.py:5") == \
        tool(ix, "trace_path", from_name_or_id="pkg/app.py:2", to_name_or_id="pkg/app.py:5")
    hits = tool(ix, "orvane_grep", pattern="helper", path=f"{root}/pkg")
    assert hits["count"] == 2 and hits == tool(ix, "orvane_grep", pattern="helper", path="pkg")


@pytest.mark.parametrize("name, key", [("read_source", "name_or_id"), ("skim_source", "name_or_id"),
                                       ("get_definition", "name_or_id")])
def test_an_absolute_path_outside_the_root_is_refused(project, name, key):
    ix, root, base = project
    for outside in (str(base / "outside.py"), f"{root}/../outside.py"):
        assert "no symbol" in tool(ix, name, **{key: outside})["error"]


@pytest.mark.parametrize("name, key, given, message", [
    ("get_definition", "name_or_id", 5, "no symbol matching 5"),
    ("backflow", "name_or_id", 5.5, "no symbol matching 5.5"),
    ("read_source", "name_or_id", 7, "no symbol or file matching 7"),
    ("skim_source", "name_or_id", 12, "no symbol matching 12"),
    ("trace_path", "to_name_or_id", 9, "no symbol matching 9"),
    ("get_definition", "name_or_id", "5", "no symbol matching '5'"),  # a text stays quoted
])
def test_a_number_given_as_a_name_is_printed_plainly(project, name, key, given, message):
    ix, _, _ = project
    tool_input = {key: given}
    if name == "trace_path":
        tool_input["from_name_or_id"] = "main"
    assert tool(ix, name, **tool_input) == {"error": message}
