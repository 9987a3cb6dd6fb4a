import types

import pytest

import colloquy
import terrain2

VEHICLE = "class Door:\n    def tint(self):\n        return 1\n\n\ndef open_door():\n    return Door().tint()\n"
APP = "".join(f"x{i} = {i}\n" for i in range(1, 38)) + "def run():\n" + "    y = 1\n" * 10 + "    return y\n"


@pytest.fixture(scope="module")
def idx(tmp_path_factory):
    root = tmp_path_factory.mktemp("proj")
    (root / "src").mkdir()
    (root / "src" / "vehicle.py").write_text(VEHICLE)
    (root / "src" / "app.py").write_text(APP)
    return colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))


def session():
    return types.SimpleNamespace(live_activity=[], _activity_seq=0)


@pytest.mark.parametrize("raw, crumb", [
    ("src/vehicle.py::Door.tint", "vehicle.py \u203a Door \u203a tint"),
    ("lib/a.cpp::ns::Cls::run", "a.cpp \u203a ns \u203a Cls \u203a run"),
    ("src\\app\\main.py::main", "main.py \u203a main"),
    ("util.py::", "util.py"),
    ("  src/a.py:40 ", "src/a.py:40"),
    ("a.py::W#Class.run#Method", "a.py \u203a W#Class \u203a run#Method"),
    (None, ""), (0, ""), (False, ""), ("", ""),
])
def test_readable_id(raw, crumb):
    assert colloquy._readable_id(raw) == crumb


ARGS = {"name_or_id": "src/x.py::A.b"}


@pytest.mark.parametrize("tool, args, label", [
    ("get_definition", ARGS, "what is x.py \u203a A \u203a b?"),
    ("profile", ARGS, "diving into x.py \u203a A \u203a b a little..."),
    ("get_hierarchy", ARGS, "I know what x.py \u203a A \u203a b looks like..."),
    ("list_external_calls", ARGS, "checking library calls in x.py \u203a A \u203a b..."),
    ("list_external_calls", {}, "checking library calls across the repo..."),
    ("external_calls", {}, "checking library calls in ..."),
    ("get_callers", ARGS, "checking callflow for x.py \u203a A \u203a b..."),
    ("call_tree", {"name_or_id": "f"}, "checking forward calls from f..."),
    ("call_tree", {"name_or_id": "f", "direction": "reverse"}, "checking reverse calls from f..."),
    ("skim_source", ARGS, "skimming through x.py \u203a A \u203a b..."),
    ("read_source", {"name_or_id": "a.py"}, "what's in a.py?"),
    ("backflow", {"name_or_id": "f"}, "tracing f..."),
    ("forwardflow", {"name_or_id": "f"}, "tracing f..."),
    ("trace_path", {"from_name_or_id": "f", "to_name_or_id": "g"}, "connecting f to g..."),
    ("edit_lines", {"path": "src/a.py"}, "editing src/a.py..."),
    ("create_file", {"path": "n.py"}, "creating n.py..."),
    ("rollback_edit", {"steps": 3}, "rolling back the last edit..."),
    ("search_symbols", {"query": ["Door", "tint"]}, "where is Door, tint?"),
    ("search_symbols", {}, "where is ?"),
    ("search_symbols", {"query": ["Door", 7, None]}, "where is Door, 7, ?"),
    ("orvane_grep", {"pattern": "1\\.5"}, "orvaning 1\\.5..."),
    ("shell", {"command": "x" * 100}, "running: " + "x" * 70),
    ("execute_generated_testcase", {}, "writing a quick testcase..."),
    ("list_files", {}, "checking what's here..."),
    ("list_dependencies", ARGS, "checking dependencies for x.py \u203a A \u203a b..."),
    ("list_dependencies", {"name_or_id": ""}, "checking dependencies..."),
    ("list_unlisted_files", {}, "checking unindexed files..."),
    ("list_unresolved_calls", {"name_or_id": "f"}, "checking unresolved calls in f..."),
    ("list_unresolved_calls", {}, "checking unresolved call sites across the repo..."),
    ("list_codeindex_unlisted", ARGS, "checking unresolved call sites..."),
    ("execute_from", {}, "running the program with the tracer..."),
    ("execute_from", {"path": "main.py"}, "running main.py with the tracer..."),
    ("check_last_execution", {}, "checking the last run's recorded values..."),
    ("markup_list_files", {}, "looking up what I can work with..."),
    ("markup_find_anchor", {"query": "#save"}, "pinning down #save..."),
    ("markup_get_definition", ARGS, "what is x.py \u203a A \u203a b?"),
    ("read_reference", {"topic": "uids"}, "checking notes, one moment..."),
    ("remember", {}, "meditating..."), ("recall", {}, "meditating..."), ("forget", {}, "meditating..."),
    ("edit_lines", {"path": ["a", 1]}, "editing ['a', 1]..."),
    ("read_source", {"name_or_id": 12}, "what's in 12?"),
])
def test_labels(tool, args, label):
    assert colloquy._ACTIVITY_LABELS[tool](args) == label


def test_tables():
    assert len(colloquy._ACTIVITY_LABELS) == 33
    assert list(colloquy._ACTIVITY_LABELS)[:3] == ["get_definition", "profile", "get_hierarchy"]
    assert list(colloquy._ACTIVITY_LABELS)[-3:] == ["remember", "recall", "forget"]
    assert colloquy._ACTIVITY_READ_TOOLS["trace_path"] == ["from_name_or_id", "to_name_or_id"]
    assert len(colloquy._ACTIVITY_READ_TOOLS) == 12
    assert colloquy._ACTIVITY_EDIT_TOOLS == {"create_file", "edit_lines"}
    assert colloquy._activity_query_text(["a", "b"]) == "a, b"
    assert colloquy._activity_query_text(None) == ""


def test_a_query_whose_truth_fails_raises():
    class Vague:
        def __bool__(self):
            raise ZeroDivisionError("no truth")
    with pytest.raises(ZeroDivisionError):
        colloquy._activity_query_text(Vague())
    with pytest.raises(ZeroDivisionError):
        colloquy._ACTIVITY_LABELS["search_symbols"]({"query": Vague()})


def test_read_event_targets(idx):
    s = session()
    raw = "src/vehicle.py::Door.tint"
    colloquy._record_activity(s, idx, "get_definition", {"name_or_id": raw})
    [event] = s.live_activity
    assert list(event) == ["seq", "label", "kind", "targets"]
    assert event["seq"] == 1 and event["kind"] == "read"
    assert event["label"] == "what is vehicle.py \u203a Door \u203a tint?"
    assert event["targets"] == idx._resolve(raw)[:5]
    assert len(event["targets"]) <= 5


def test_resolve_targets_reads_each_raw_as_its_text(idx):
    # Any raw value is looked up by its str() (None as ""); an id two raws share comes once.
    want = idx._resolve("Door")[:5]
    assert want and colloquy._resolve_targets(idx, ("Door", "Door")) == want
    calls = []
    index = types.SimpleNamespace(_resolve=lambda raw: calls.append(raw) or [raw + "::x"])
    assert colloquy._resolve_targets(index, [7, None, "a"]) == ["7::x", "::x", "a::x"]
    assert calls == ["7", "", "a"]


def test_trace_path_targets_each_once(idx):
    event = colloquy._activity_event(idx, "trace_path", {"from_name_or_id": "tint", "to_name_or_id": "Door"})
    both = idx._resolve("tint")[:5] + [i for i in idx._resolve("Door")[:5] if i not in idx._resolve("tint")[:5]]
    assert event["targets"] == both and len(both) == len(set(both)) and both


@pytest.mark.parametrize("args, locator, line", [
    ({"path": "src/app.py", "start_line": 40}, "src/app.py:40", 40),
    ({"path": "src/app.py"}, "src/app.py", None),
    ({"path": "src/app.py", "start_line": 0}, "src/app.py", 0),
])
def test_edit_event(idx, args, locator, line):
    event = colloquy._activity_event(idx, "edit_lines", args)
    assert event == {"label": "editing src/app.py...", "kind": "edit", "targets": idx._resolve(locator)[:5],
                     "path": "src/app.py", "line": line}
    assert event["targets"]


def test_edit_at_a_line_names_the_symbol_there(idx):
    [target] = colloquy._activity_event(idx, "edit_lines", {"path": "src/app.py", "start_line": 40})["targets"]
    assert target.startswith("src/app.py::run")
    [module] = colloquy._activity_event(idx, "create_file", {"path": "src/app.py"})["targets"]
    assert module == "src/app.py::<module>"


@pytest.mark.parametrize("args", [{}, {"path": ""}, {"path": None}])
def test_edit_without_a_path(idx, args):
    assert colloquy._activity_event(idx, "edit_lines", args) == {"label": "editing " + (
        "" if args.get("path") is None else args["path"]) + "...", "kind": "edit", "targets": []}


@pytest.mark.parametrize("tool", ["update_plan", "set_selection", "in_flight_message", "upgrade_to_pro",
                                  "delete_file", "nosuch"])
def test_unlabelled_tools_keep_the_counter(idx, tool):
    s = session()
    colloquy._record_activity(s, idx, tool, {"path": "a.py"})
    assert s.live_activity == [] and s._activity_seq == 0
    colloquy._record_activity(None, idx, "list_files", {})


def test_the_list_keeps_the_last_twelve(idx):
    s = session()
    kept = s.live_activity
    for _ in range(13):
        colloquy._record_activity(s, idx, "list_files", {})
    assert s.live_activity is kept
    assert [e["seq"] for e in s.live_activity] == list(range(2, 14))
    assert s._activity_seq == 13


def test_odd_values_never_raise(idx):
    for args in ({"name_or_id": [1, 2]}, {"name_or_id": 5}, {"query": {"a": 1}}, "not a map", None):
        for tool in ("get_definition", "search_symbols", "edit_lines", "trace_path"):
            colloquy._activity_event(idx, tool, args)
