"""The activity event of a write names what its locator meant on the index the call was given."""
import os

import pytest

import colloquy
from writes_kit import namespace_session, project, run, state_home  # noqa: F401

# Three lines of a new function put in above main (line 5): on the index after
# the write, line 5 is the new function; on the one before, main.
NEW_FIRST = "def first():\n    return 0\n\n"


def targets(session):
    return [event["targets"] for event in session.live_activity]


@pytest.mark.parametrize("path, line, mode, expected", [
    ("a.py", 5, "insert_before", ["a.py::main#Function"]),
    ("a.py", 6, "replace", ["a.py::main#Function"]),
    (None, 11, "replace", ["a.py::other#Function"]),  # the absolute path, taken as the index's own
    ("a.py", 4, "insert_after", ["a.py::<module>"]),
])
def test_the_event_resolves_on_the_index_before_the_write(project, path, line, mode, expected):
    s = namespace_session(project, live_activity=[], _activity_seq=0)
    before = s.index
    path = path or os.path.join(project, "a.py")
    content = NEW_FIRST if mode != "replace" else "    pass\n"
    run(s, "edit_lines", path=path, content=content, start_line=line, mode=mode)
    assert s.index is not before
    assert targets(s) == [expected]
    assert s.live_activity[0]["path"] == path and s.live_activity[0]["line"] == line
    # The same event made afresh over the index before the write.
    assert colloquy._activity_event(before, "edit_lines", {"path": path, "start_line": line})["targets"] == expected


class CountingIndex(colloquy.CodeIndex):
    def _resolve(self, name):
        self.asked = getattr(self, "asked", []) + [name]
        return ["asked::" + name]


def counting_class(root):
    return CountingIndex(colloquy.terrain2.analyze_directory(root), root)


def counting_instance(root):
    index = colloquy.CodeIndex(colloquy.terrain2.analyze_directory(root), root)
    index.asked = []
    index._resolve = lambda name: (index.asked.append(name), ["asked::" + name])[1]
    return index


@pytest.mark.parametrize("make", [counting_class, counting_instance])
def test_a_replaced_resolve_answers_the_event(project, make):
    index = make(project)
    s = namespace_session(project, index=index, live_activity=[], _activity_seq=0)
    run(s, "edit_lines", path="a.py", content="    pass\n", start_line=6)
    assert targets(s) == [["asked::a.py:6"]]
    assert index.asked == ["a.py:6"]


def test_a_replaced_record_is_called_as_it_is(project, monkeypatch):
    s = namespace_session(project, live_activity=[], _activity_seq=0)
    seen = []
    monkeypatch.setattr(colloquy, "_record_activity", lambda *args: seen.append(args[2:]))
    run(s, "edit_lines", path="a.py", content="    pass\n", start_line=6)
    assert seen == [("edit_lines", {"path": "a.py", "content": "    pass\n", "start_line": 6})]
    assert s.live_activity == []


def test_an_input_the_tool_changed_is_resolved_as_it_reads_then(project, monkeypatch):
    s = namespace_session(project, live_activity=[], _activity_seq=0)
    real = colloquy._run_index_tool

    def moving(index, name, tool_input, session):
        out = real(index, name, tool_input, session)
        tool_input["start_line"] = 11
        return out

    monkeypatch.setattr(colloquy, "_run_index_tool", moving)
    run(s, "edit_lines", path="a.py", content="    pass\n", start_line=6)
    assert targets(s) == [["a.py::other#Function"]]


def under_address_sanitizer():
    with open("/proc/self/maps") as f:
        return "libasan" in f.read()


# The sanitizer's allocator takes no lock around fork: a child forked while another thread allocates can
# wait on that lock forever (seen as a hung child under it), which the plain allocator does not do.
@pytest.mark.skipif(under_address_sanitizer(), reason="the sanitizer's allocator is not fork-safe with threads")
def test_a_call_forked_midway_ends_in_both_processes(project, monkeypatch):
    s = namespace_session(project, live_activity=[], _activity_seq=0)
    real = colloquy._reindex_after_write
    children = []

    def forking(*args):
        children.append(os.fork())
        return real(*args)

    monkeypatch.setattr(colloquy, "_reindex_after_write", forking)
    parent = os.getpid()
    try:
        run(s, "edit_lines", path="a.py", content="    pass\n", start_line=6)
        ok = targets(s) == [["a.py::main#Function"]]
    except BaseException:
        ok = False
        if os.getpid() == parent:
            raise
    if os.getpid() != parent:
        os._exit(0 if ok else 1)
    _, status = os.waitpid(children[0], 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert ok
