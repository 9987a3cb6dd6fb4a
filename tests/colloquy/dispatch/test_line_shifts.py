"""The receipts' line-shift texts: how far a block write moved the lines below it, and undoing it would."""
import pytest

import colloquy

NOTHING = "0 (nothing moved)"


@pytest.mark.parametrize("at, removed, added, mode, shift, undo", [
    (10, 3, 5, "replace", "+2 (every line below 12)", "-2 (every line below 14)"),
    (10, 3, 3, "replace", NOTHING, NOTHING),
    (1, 5, 2, "replace", "-3 (every line below 5)", "+3 (every line below 2)"),
    (1, 0, 3, "insert_before", "+3 (every line)", "-3 (every line below 3)"),
    (20, 0, 4, "insert_after", "+4 (every line below 20)", "-4 (every line below 24)"),
    (7, 0, 0, "insert_before", NOTHING, NOTHING),
    (7, 0, 0, "insert_after", NOTHING, NOTHING),
    (5, 1, 0, "replace", "-1 (every line below 5)", "+1 (every line below 4)"),
    (1, 1, 0, "replace", "-1 (every line below 1)", "+1 (every line)"),
    (0, 0, 2, "insert_after", "+2 (every line)", "-2 (every line below 2)"),
    (10, 3, 5, "upsert", "+2 (every line below 12)", "-2 (every line below 14)"),
    (10, 3, 5, None, "+2 (every line below 12)", "-2 (every line below 14)"),
    (10, 3, 5, "INSERT_BEFORE", "+2 (every line below 12)", "-2 (every line below 14)"),
    (3, 0, 2**40, "insert_before", "+1099511627776 (every line below 2)", "-1099511627776 (every line below 1099511627778)"),
], ids=["replace grows", "replace same size", "replace from line 1", "insert above line 1", "insert after",
        "empty insert before", "empty insert after", "delete a line", "delete line 1", "insert after line 0",
        "unknown mode", "mode None", "mode case", "large counts"])
def test_line_shifts(at, removed, added, mode, shift, undo):
    got = colloquy._line_shifts(at, removed, added, mode)
    assert type(got) is tuple
    assert got == (shift, undo)


def test_keyword_arguments_and_bad_types():
    assert colloquy._line_shifts(at=4, removed=0, added=1, mode="insert_after") == (
        "+1 (every line below 4)", "-1 (every line below 5)")
    with pytest.raises(TypeError):
        colloquy._line_shifts("4", 0, 1, "insert_after")
    with pytest.raises(OverflowError):
        colloquy._line_shifts(2**63 - 1, 0, 5, "insert_after")
