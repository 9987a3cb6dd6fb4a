import pytest

import colloquy
import terrain2

E = ("several edits in THIS batch cover overlapping lines of {} -- overlapping edits can't be auto-ordered. "
     "Make them one per turn (fresh line numbers land between edits) or use `anchor`.")


@pytest.fixture(scope="module")
def proj(tmp_path_factory):
    root = tmp_path_factory.mktemp("proj")
    (root / "pkg").mkdir()
    (root / "a.py").write_text("".join(f"v{i} = {i}\n" for i in range(1, 31)))
    (root / "b.py").write_text("x = 1\n" * 10)
    (root / "pkg" / "Mod.py").write_text("y = 1\n" * 10)
    anchor_lines = ["z = 0\n"] * 11 + ["def f():\n", "    return 1\n", "\n"] + ["w = 2\n"] * 10
    (root / "c.py").write_text("".join(anchor_lines))
    idx = colloquy.CodeIndex(terrain2.analyze_directory(str(root)), str(root))
    return idx, str(root)


def edit(path, start=None, end=None, **kw):
    args = {"path": path}
    if start is not None:
        args["start_line"] = start
    if end is not None:
        args["end_line"] = end
    args.update(kw)
    return ("edit_lines", args)


def order(proj, calls, root=True):
    idx, r = proj
    return colloquy._bottom_up_edit_order(idx, r if root else None, calls)


def test_the_five_call_example(proj):
    calls = [edit("a.py", 3, 4), ("read_source", {"name_or_id": "a.py"}), edit("a.py", 10, 12), edit("b.py", 5),
             edit("a.py", 20, mode="insert_after")]
    assert order(proj, calls) == ([4, 1, 2, 3, 0], {})
    calls[2] = edit("a.py", 4, 12)
    exec_order, errors = order(proj, calls)
    assert exec_order == [0, 1, 2, 3, 4]
    assert errors == {0: {"error": E.format("a.py")}, 2: {"error": E.format("a.py")}, 4: {"error": E.format("a.py")}}
    assert errors[0] is not errors[2]


def test_no_root_reads_nothing(proj):
    calls = [edit("a.py", 3), edit("a.py", 40), edit("missing.py", anchor="x")]
    assert order(proj, calls, root=False) == ([0, 1, 2], {})


@pytest.mark.parametrize("calls, expected", [
    ([edit("a.py", 3), edit("a.py", 40)], ([1, 0], {})),
    ([edit("a.py", 3)], ([0], {})),
    ([edit("a.py", 3), edit("b.py", 5)], ([0, 1], {})),
    ([edit("a.py", 5, 7), edit("a.py", 8, 9)], ([1, 0], {})),
    ([edit("a.py", 10, 4), edit("a.py", 11)], ([1, 0], {})),
    ([edit("a.py", 5, 9, mode="insert_before"), edit("a.py", 6)], ([1, 0], {})),
    ([edit("a.py", "3"), edit("a.py", " 40 ")], ([1, 0], {})),
    ([edit("a.py", 3.9), edit("a.py", True)], ([0, 1], {})),
])
def test_orders(proj, calls, expected):
    assert order(proj, calls) == expected


def test_overlaps_refuse_the_whole_file(proj):
    exec_order, errors = order(proj, [edit("a.py", 5, 7), edit("a.py", 7, 9)])
    assert exec_order == [0, 1] and set(errors) == {0, 1}
    calls = [edit("a.py", 1, 2), edit("b.py", 2), edit("a.py", 10, 12), edit("b.py", 8), edit("a.py", 12, 14)]
    exec_order, errors = order(proj, calls)
    assert set(errors) == {0, 2, 4} and exec_order == [0, 3, 2, 1, 4]


def test_anchor_placement(proj):
    anchor = "def f():\n    return 1\n"  # lines 12-13, its trailing break reaching line 14
    assert order(proj, [edit("c.py", anchor=anchor), edit("c.py", 20)]) == ([1, 0], {})
    assert order(proj, [edit("c.py", 14), edit("c.py", anchor=anchor, mode="insert_after")])[1]
    assert order(proj, [edit("c.py", 13), edit("c.py", anchor=anchor, mode="insert_before")]) == ([0, 1], {})
    assert order(proj, [edit("c.py", 2, start_line=30, anchor=anchor), edit("c.py", 20)]) == ([1, 0], {})
    # found twice, or in a missing file: unplaceable, slot kept
    assert order(proj, [edit("c.py", anchor="z = 0\n"), edit("c.py", 3), edit("c.py", 9)]) == ([0, 2, 1], {})
    assert order(proj, [edit("new.py", anchor="x"), edit("new.py", 3), edit("new.py", 9)]) == ([0, 2, 1], {})


def test_two_spellings_share_a_key(proj):
    exec_order, errors = order(proj, [edit("pkg/mod.py", 2, 5), edit("PKG\\MOD.PY", 4)])
    assert errors == {0: {"error": E.format("pkg/mod.py")}, 1: {"error": E.format("PKG\\MOD.PY")}}
    assert order(proj, [edit("Mod.py", 2), edit("pkg/Mod.py", 8)]) == ([1, 0], {})


@pytest.mark.parametrize("bad", [
    ("edit_lines", "not a map"), edit("a.py", "abc"), edit("a.py", [1]), edit("a.py", 3, anchor=7),
    edit("a.py", 3, mode=None), ("edit_lines",), 42, edit("a.py", 5, end_line=None),
])
def test_unplaceable_input_never_raises(proj, bad):
    exec_order, errors = order(proj, [bad, edit("a.py", 3), edit("a.py", 40)])
    assert exec_order == [0, 2, 1] and errors == {}
