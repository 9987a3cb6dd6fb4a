import types

import pytest

import colloquy
import terrain2

SRC = "class Door:\n    def tint(self):\n        return 1\n\n\ndef tint_all():\n    return 2\n\n\ndef paint():\n    return 3\n"


@pytest.fixture(scope="module")
def idx(tmp_path_factory):
    root = tmp_path_factory.mktemp("proj")
    (root / "car.py").write_text(SRC)
    (root / "boat.py").write_text("def paint():\n    return 4\n")
    return colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))


def session():
    shown = []
    return types.SimpleNamespace(pending_selection=["old"], plan=[{"step": "old", "status": "done"}],
                                 _record_narration=shown.append, shown=shown)


def call(idx, name, tool_input, s=None):
    return colloquy.run_index_tool(idx, name, tool_input, s)


def test_selection(idx):
    s = session()
    [door] = idx._resolve("Door")
    [tint] = idx._resolve("tint")
    result = call(idx, "set_selection", {"names": ["Door", "paint", "nosuch", "tint", "Door", 7]}, s)
    assert result == {"selected": [door, tint], "unresolved": ["paint", "nosuch", "Door", 7],
                      "note": "unresolved names were skipped (no single match); the rest are now selected for the user"}
    assert s.pending_selection is result["selected"]


def test_selection_uses_thirty_names_and_clears(idx):
    s = session()
    result = call(idx, "set_selection", {"names": ["nosuch"] * 29 + ["Door"] + ["tint"] * 5}, s)
    assert len(result["selected"]) == 1 and len(result["unresolved"]) == 29
    assert call(idx, "set_selection", {"names": []}, s) == {"selected": []}
    assert s.pending_selection == []
    assert call(idx, "set_selection", {}, None) == {"selected": []}


def test_plan(idx):
    s = session()
    steps = [{"step": " read ", "status": "done"}, {"step": "edit"}, {"step": "   "}, "a string",
             {"step": "check", "status": "Done"}, {"step": "ship", "status": "done "}, {"step": 5, "status": "in_progress"}]
    result = call(idx, "update_plan", {"steps": steps}, s)
    assert result["plan"] == [{"step": "read", "status": "done"}, {"step": "edit", "status": "pending"},
                              {"step": "check", "status": "pending"}, {"step": "ship", "status": "pending"},
                              {"step": "5", "status": "in_progress"}]
    assert result["note"] == "1/5 done -- checklist updated and shown to the user live"
    assert s.plan is result["plan"] and list(result["plan"][0]) == ["step", "status"]


def test_plan_caps_and_counts(idx):
    steps = ["x"] * 3 + [{"step": f"s{i}", "status": "done"} for i in range(42)]
    result = call(idx, "update_plan", {"steps": steps})
    assert len(result["plan"]) == 37 and result["note"].startswith("37/37 done")
    s = session()
    assert call(idx, "update_plan", {"steps": None}, s)["note"].startswith("0/0 done")
    assert s.plan == []


@pytest.mark.parametrize("name, tool_input, error", [
    ("set_selection", {"names": "Door"}, "names must be a list -- nothing changed"),
    ("update_plan", {"steps": {"step": "x"}}, "steps must be a list -- nothing changed"),
])
def test_non_list_values_change_nothing(idx, name, tool_input, error):
    s = session()
    assert call(idx, name, tool_input, s) == {"error": error}
    assert s.pending_selection == ["old"] and s.plan == [{"step": "old", "status": "done"}]


def test_in_flight_message(idx):
    s = session()
    assert call(idx, "in_flight_message", {"message": "  found it  "}, s) == {"note": "shown to the user"}
    assert s.shown == ["found it"]
    assert call(idx, "in_flight_message", {"message": " \n "}, s) == {"error": "empty message -- nothing shown"}
    assert call(idx, "in_flight_message", {}, s) == {"error": "empty message -- nothing shown"}
    assert call(idx, "in_flight_message", {"message": 42}, None) == {"note": "shown to the user"}
    assert s.shown == ["found it"]
